// The names and texts every part of the engine shares (engine_core.h).
#include "app/register/engine/engine_core.h"

#include <cstdio>

#include "app/register/engine/data_file.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "platform/base/message_box.h"
#include "platform/base/own_folders.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"

namespace varnex::reg {

// Each row names one field for the EngineField enum, so the rows must stay in the enum's order,
// one for one: the start looks up each row's name in its table's type and stores the result in
// fields_ at that same index. A new field needs both an enum entry before kEngineFieldCount and a
// row at the same position here.
const EngineFieldName kEngineFields[kEngineFieldCount] = {
    {kKeyLayoutTable, "キーの位置"},   {kKeyLayoutTable, "キーコード"},
    {kSettingsTable, "ｽﾄｱｰ/ﾏｼﾝ№"},    {kSettingsTable, "ﾚｼｰﾄﾒｯｾｰｼﾞ"},
    {kSettingsTable, "２段値札の設定"}, {kSettingsTable, "レポート種別1"},
    {kCustomerTable, "コード"},        {kCustomerTable, "名称"},
    {kCustomerTable, "ポイント残高"},  {kCustomerTable, "付与ポイント"},
    {kDepartmentTable, "部門名"},      {kDepartmentTable, "部門番号"},
    {kDepartmentTable, "一覧選択"},    {kPluTable, "商品名"},
    {kPluTable, "コード"},             {kPluTable, "部門番号"},
    {kPluTable, "一覧表示順"},         {kGroupTable, "グループ名"},
    {kGroupTable, "グループ番号"},     {kClerkTable, "名前"},
    {kClerkTable, "担当者番号"},       {kTrans1Table, "取引名"},
    {kTrans2Table, "取引名"},          {kTrans3Table, "取引名"},
    {kFixedTotalTable, "合計器名"},    {kOdbcLinkTable, "受注売上コード"},
};

// Two disk-full codes share one text, and so do the two memory codes. replayJournal tests the
// result for null to tell whether a failure carried a code of its own; any code not listed here
// counts as one with no text.
const char* SystemErrorText(uint32_t code) {
  switch (code) {
    case platform::kErrorFileNotFound: return "指定されたファイルが見つかりません。";
    case platform::kErrorPathNotFound: return "指定されたパスが見つかりません。";
    case platform::kErrorAccessDenied: return "アクセスが拒否されました。";
    case platform::kErrorWriteProtect: return "メディアは書き込み禁止になっています。";
    case platform::kErrorWriteFault: return "指定されたデバイスに書き込めません。";
    case platform::kErrorReadFault: return "指定されたデバイスから読み取れません。";
    case platform::kErrorGenFailure: return "システムに接続されたデバイスが機能していません。";
    case platform::kErrorSharingViolation:
      return "別のプロセスが使用中のため、プロセスはファイルにアクセスできません。";
    case platform::kErrorLockViolation:
      return "プロセスはファイルにアクセスできません。別のプロセスがファイルの一部をロックしています。";
    case platform::kErrorFileExists: return "ファイルが存在します。";
    case platform::kErrorDiskFull:
    case platform::kErrorHandleDiskFull: return "ディスクに十分な空き領域がありません。";
    case platform::kErrorAlreadyExists: return "既に存在するファイルを作成することはできません。";
    case platform::kErrorFolderInPlace: return "ファイルのある場所にフォルダーがあり、ファイルとして開けません。";
    case platform::kErrorPipeInPlace: return "ファイルのある場所に名前付きパイプ (FIFO) があり、ファイルとして開けません。";
    case platform::kErrorDeviceInPlace: return "ファイルのある場所にデバイスがあり、ファイルとして開けません。";
    case platform::kErrorLinkLoop: return "シンボリック リンクが輪になっていて、ファイルにたどり着けません。";
    case platform::kErrorLinkInPlace:
      return "ファイルのある場所にシンボリック リンクがあり、ファイルとして開けません。";
    case platform::kErrorFileInvalid:
      return "ファイルのボリュームが外部から変更されたため、開かれているファイルは無効になりました。";
    case platform::kErrorSecondNameInPlace: return "ファイルに別の名前（ハードリンク）があり、ファイルとして開けません。";
    case platform::kErrorNotEnoughMemory:
    case platform::kErrorOutOfMemory: return "このコマンドを実行するのに十分な記憶域がありません。";
    default: return nullptr;
  }
}

std::string DataFolderRefusedText(const std::string& folder) {
  return "データフォルダ " + folder + " を使用できません\nアプリケーションの起動に失敗しました";
}

// `named` is placed straight after a line break and before the closing sentence, so each of its
// entries must end in "\n". TellIndexesBuiltAgain and checkIndexes build it that way.
std::string IndexesDisagreedText(const std::string& named) {
  return "プロジェクトデータベースのインデックスがテーブルのレコードと食い違っていました\n" + named +
         "インデックスはテーブルのレコードから作り直しました。レコードが壊れていることも考えられますので、"
         "このテーブルの内容を確かめてください";
}

std::string IndexesBuiltAgainText(const std::string& named) {
  return "プロジェクトデータベースのインデックスファイルが空か、見つからないか、途中で切れていました\n" + named +
         "インデックスはテーブルのレコードから作り直しました";
}

std::string DataFolderInUseText(const std::string& folder) {
  return "データフォルダ " + folder + " は他のレジで使用中です\nアプリケーションの起動に失敗しました";
}

// Ends with kSaleNotRecordedText, so every refused-sale box closes with the same line.
std::string SaleRefusedInUseText() {
  return std::string("データフォルダは他のレジで使用中です\n") + kSaleNotRecordedText;
}

std::string SaleRefusedHeldByText(const std::string& file, const std::string& programs) {
  return "データフォルダのファイル " + file + " は " + programs + " が使用中です\n" + kSaleNotRecordedText;
}

// The fast path compares the two paths as plain prefixes. If the folder comes out as "/srv/shop/"
// and the file as "/srv/shop/LocDat/a.csv", the result is "LocDat/a.csv". When there is no match,
// it returns the input unchanged.
std::string EngineCore::DataRelative(const std::string& nativePath) const {
  const std::string folder = pathFromRoot(platform::mapPath(DataFolder()));
  const std::string path = pathFromRoot(nativePath);
  if (!folder.empty() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  // The project opens its files by the folder's real path, which the data
  // folder as given may spell otherwise (through a link, with ".."): the
  // real paths of both tell whether the file lies in it.
  if (folder.empty() || ZemtaIsRemotePath(folder.c_str())) return nativePath;
  const std::string realFolder = platform::realPath(folder);
  const std::string realFile = platform::realPath(path);
  // If either real path cannot be had (a file that does not exist, say), the input comes back
  // unchanged.
  if (realFolder.empty() || realFile.empty()) return nativePath;
  // The closing "/" keeps a sibling out: folder "/srv/shop" must not match "/srv/shop2/x".
  const std::string prefix = realFolder.back() == '/' ? realFolder : realFolder + "/";
  return realFile.compare(0, prefix.size(), prefix) == 0 ? realFile.substr(prefix.size()) : nativePath;
}

std::string EngineCore::DataNative(const std::string& stored) const {
  const std::string folder = platform::mapPath(DataFolder());
  // A path the register writes fits its field with room for the zero after
  // it, holds no control byte, and never climbs: anything else is no path
  // of this register's own.
  if (stored.empty() || folder.empty() || stored.size() >= kStoredPathLimit) return {};
  for (unsigned char c : stored)
    if (c < 0x20 || c == 0x7F) return {};
  // The loop runs to at == size so that the part after the last separator is checked too. Both '/'
  // and '\' split parts, so "a\..\b" is refused like "a/../b". Only a part that is exactly ".." is
  // refused.
  for (size_t at = 0; at <= stored.size();) {
    const size_t end = stored.find_first_of("/\\", at);
    const size_t stop = end == std::string::npos ? stored.size() : end;
    if (stored.compare(at, stop - at, "..") == 0) return {};
    at = stop + 1;
  }
  // A relative path is joined to the mapped data folder, so "LocDat/a.csv" becomes the folder
  // followed by "LocDat/a.csv".
  if (stored[0] != '/') return folder + stored;
  // Rooted, as earlier releases wrote every path: followed only when it
  // lies in the data folder, where the folder's real path says so (a
  // spelling of the folder's own may differ from the one given).
  const std::string relative = DataRelative(stored);
  // An empty result (the folder itself) or a result that is still rooted (outside the folder)
  // yields an empty path.
  return relative.empty() || relative[0] == '/' ? std::string() : folder + relative;
}

void EngineCore::TellIndexesBuiltAgain() {
  std::string named;
  char index[300] = {};
  // Starts after kMenuTable, the same range Table() accepts, so the menu table is never asked.
  for (int t = kMenuTable + 1; t < kTableCount; ++t) {
    if (!tables_[t]) continue;
    std::string indexes;
    // This drains every index the library built since the last call, until the call no longer
    // answers 1.
    while (FileIdxTakeBuiltOnUse(tables_[t], index) == 1) {
      // An index built twice since the last telling is named once.
      const std::string file = platform::mapPath(index);
      if (indexes.find(file + "\n") == std::string::npos) indexes += file + "\n";
    }
    if (indexes.empty()) continue;
    char path[300] = {};
    FileDBGetPathName(tables_[t], path);
    const std::string table = platform::mapPath(path);
    std::string each = indexes;
    for (size_t at = 0, end; (end = each.find('\n', at)) != std::string::npos; at = end + 1)
      NoteInErrorLog("FileIdxEqu: " + each.substr(at, end - at) +
                     " held no tree (missing, empty, cut or left half built), built again from the records of " +
                     table);
    // Each table adds its mapped path followed by its indexes, one line each. For example, index X
    // rebuilt twice gives "table\nX\n" once.
    named += table + "\n" + indexes;
  }
  if (!named.empty()) ShowMessage(IndexesBuiltAgainText(named), platform::kMbIconWarning);
}

void EngineCore::NoteInErrorLog(const std::string& text) const {
  if (DataFolder().empty()) return;
  // kOpenAlways creates the log on its first use, and kShareRead leaves it readable while it is
  // open. An open that fails drops the line without a word.
  DataFile log = DataFile::open(platform::mapPath(DataFolder() + "Error.log"), platform::kFileWrite,
                                platform::kShareRead, platform::kOpenAlways);
  if (!log.isOpen()) return;
  const platform::LocalTime t = platform::localTime();
  char stamp[40];
  // The stamp is a four-digit year and two-digit fields, followed by a space; 40 bytes holds it.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string line = stamp + text + "\r\n";
  uint32_t done = 0;
  // Whatever append answers is not looked at.
  log.append(line.data(), static_cast<uint32_t>(line.size()), &done);
}

}  // namespace varnex::reg
