// The Tools and File commands that keep the project safe and reach outside
// the register: backup, restore and index check of the project database,
// the import of pictures as thumbnails, and the start of the sales-slip
// program for the manager signed on.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/main_frame.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/draw.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/fileproj_upkeep.h"
#include "zemta/system.h"
#include "zemta/winhelp.h"

namespace varnex::shell {

namespace ui = platform::ui;

namespace {

// What stood in the place of a file a command made beside `near` (a
// backup's scratch file, a restore's note), as the files' door refused it:
// its words and its path, a line each; empty when the failure was another,
// or when the library's own box has named it already.
std::string inPlaceCause(uint32_t code, const std::string& near) {
  const std::string& refused = platform::refusedInPlace();
  const std::string folder = platform::folderOf(near);
  if (!reg::noPlainFile(code) || refused.empty() || refused.rfind(folder.empty() ? near : folder, 0) != 0 ||
      !platform::firstTellingInPlace(refused, code))
    return {};
  return std::string(reg::SystemErrorText(code)) + "\n" + refused + "\n";
}

constexpr const char* kSection = "Settings";
constexpr uint32_t kErrorNoProject = 0x200000FFu;

platform::Profile& Profile() { return platform::Profile::of(platform::ProfileScope::User); }

int Box(HWND owner, const std::string& text, uint32_t style) { return ui::messageBox(owner, text, "", style); }

// A DOS date and time (date << 16 | time) as the messages write it; empty
// for none.
std::string BackupTimeText(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  if (date == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u", (date >> 9) + 1980u, (date >> 5) & 0x0Fu, date & 0x1Fu,
                time >> 11, (time >> 5) & 0x3Fu);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HWND CREGApp::MainWindow() const { return m_pMainFrame ? m_pMainFrame->GetSafeHwnd() : nullptr; }

// ---- backup, restore, index check ---------------------------------------------------

void CREGApp::OnBackupDatabase() {
  if (!m_pRegCom || !m_pRegCom->IsOpen()) {
    if (m_pRegCom) m_pRegCom->ReportError("CRegCom", kErrorNoProject);
    return;
  }
  const platform::LocalTime now = platform::localTime();
  char name[32];
  std::snprintf(name, sizeof name, "Varnex%02u%02u%02u", static_cast<unsigned>(now.year % 100),
                static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  ui::FileDialogRequest request;
  request.kind = ui::FileDialogKind::Save;
  request.fileName = std::string(name) + ".dbk";
  request.defaultExtension = "dbk";
  request.filters = ui::parseFileFilter("Backup Files (*.dbk)|*.dbk|All Files (*.*)|*.*||");
  // Where the last backup went, else the data folder: never the folder the
  // program happened to be started from.
  const std::string last = Profile().getString(kSection, "Last Backup Path", "");
  const size_t cut = platform::lastSeparator(last, true);
  request.folder = cut != std::string::npos && platform::isDirectory(last.substr(0, cut)) ? last.substr(0, cut)
                                                                                           : m_strWorkFolderInUse;
  std::string path;
  CMainFrame::DialogOpen open(m_pMainFrame);
  if (!ui::saveFileDialog(MainWindow(), request, path)) return;
  // The backup carries which sales its totals count (weighed at its restore).
  if (m_pRegCom->DayFiles().MarkTablesForBackup() != 0 || FileProjBackup(m_pRegCom->Project(), path.c_str()) != 0) {
    Box(MainWindow(), "ファイルを作成できません\n" + inPlaceCause(platform::lastError(), platform::mapPath(path)) +
                          "データベースのバックアップに失敗しました",
        platform::kMbIconWarning);
    return;
  }
  Profile().setString(kSection, "Last Backup Path", path);
  Box(MainWindow(), "データベースのバックアップが終了しました\n" + path, platform::kMbIconInformation);
}

void CREGApp::OnRestoreDatabase() {
  reg::CRegCom* engine = m_pRegCom;
  if (!engine) return;
  if (!engine->IsOpen()) {
    engine->ReportError("CRegCom", kErrorNoProject);
    return;
  }
  // The engine shows the rights message (設定, or 設定の更新保存).
  if (!engine->Preferences().CheckPermission(reg::kModeProgram, reg::kSaveUpdate)) return;
  CMainFrame::DialogOpen open(m_pMainFrame);
  const uint8_t level = engine->Preferences().Manager()[reg::clerk::kConfirmLevel.offset];
  if (level < 2) {
    uint32_t style = platform::kMbOkCancel | platform::kMbIconWarning;
    if (level == 0) style |= platform::kMbDefButton2;
    if (Box(MainWindow(),
            "データベースのリストアを行うと、\n現在の設定や精算データが失われます\nデータベースのリストアを行いますか?"
            "\n\n※レシートファイルやイメージファイルは変更されません",
            style) != platform::kIdOk)
      return;
  }
  // The file is chosen here, as the library's dialog would offer it, so that
  // the backup can be weighed against the day's receipt files first.
  const std::string last = Profile().getString(kSection, "Last Backup Path", "");
  ui::FileDialogRequest request;
  request.kind = ui::FileDialogKind::Open;
  request.caption = "リストアを行うファイルを選択して下さい";
  request.filters = ui::parseFileFilter("Backup Files (*.dbk)|*.dbk|All Files (*.*)|*.*||");
  const size_t cut = platform::lastSeparator(last, true);
  if (cut != std::string::npos) {
    request.folder = last.substr(0, cut);
    request.fileName = last.substr(cut + 1);
  } else {
    request.folder = m_strWorkFolderInUse;
  }
  std::string chosen;
  if (!ui::openFileDialog(MainWindow(), request, chosen)) return;  // cancelled: nothing changed
  // Tables saved before sales that the receipt files already hold would
  // count those sales nowhere while the receipt file and its numbers go on:
  // such a restore is refused, and the message says which sale stands in
  // the way. What the backup's totals count is read from the backup itself.
  // A file that is no backup, or a damaged one, gets the one clear message
  // below, not the library's disk messages before it.
  const int32_t messages = ZemtaEnableLastErrorMessage(0);
  reg::BackupMark mark;
  const int32_t marked = engine->DayFiles().ReadBackupMark(chosen, &mark);
  if (marked == 0) {
    // A backup made before backups carried their mark (or one whose receipt
    // files could not be read): its file's time is all there is to go by.
    const int64_t saved = platform::fileWriteTime(platform::mapPath(chosen));
    if (saved >= 0) {
      const platform::LocalTime t = platform::localTimeOf(saved);
      const uint32_t date = static_cast<uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
      const uint32_t time = static_cast<uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
      mark.known = true;
      mark.lastClosing = (date << 16) | time;
      mark.lastReceipt = 0;
      if (!mark.savedAt) mark.savedAt = mark.lastClosing;
    }
  }
  std::string first;
  const int32_t later = marked < 0 ? 0 : engine->DayFiles().TransactionsAfter(mark, &first);
  ZemtaEnableLastErrorMessage(messages);
  const std::string savedText = BackupTimeText(mark.savedAt);
  if (later != 0) {
    std::string text = "データベースのリストアを中止しました\n";
    if (later > 0) {
      text += "バックアップ" + (savedText.empty() ? std::string() : "(" + savedText + ")") + "の後の取引が" +
              std::to_string(later) + "件レシートファイルにあります(" + first + "から)\n" +
              "リストアすると集計とレシートファイルが一致しなくなります\n\n現在のデータは変更されていません";
    } else {
      text += "レシートファイルを読むことができません\n\n現在のデータは変更されていません";
    }
    Box(MainWindow(), text, platform::kMbIconWarning);
    return;
  }
  // Every table is put back outside the commits: the sales go to the disk
  // first, so that no replay writes one of them over what came back.
  if (engine->Journals().CheckpointBeforeChange(reg::kTableCount, "データベースのリストア") != 0) return;
  ZemtaEnableLastErrorMessage(0);
  // The upkeep below is part of the restore: the restore's note stays until
  // it is done, so that a kill before then is told at the next start.
  const int32_t leftBefore = FileProjRestoreLeaveNote(1);
  const int32_t restored = FileProjRestore(engine->Project(), chosen.c_str(), 0,
                                           static_cast<FileProjRestoreFunc>(&CREGApp::UpgradeBaseDataFile));
  const uint32_t restoreError = platform::lastError();
  FileProjRestoreLeaveNote(leftBefore);
  ZemtaEnableLastErrorMessage(messages);
  if (restored == 0) return;
  char member[260] = {};
  const int32_t refusal = restored < 0 ? FileProjRestoreRefusal(member, sizeof member) : 0;
  if (refusal == FILEPROJ_RESTORE_NOT_TAKEN_UP) {
    // The backup's files are in place, but the open project could not
    // take them up: the register does not go on with what it holds.
    Box(MainWindow(),
        "データベースのリストアに失敗しました\nバックアップのファイルは戻しましたが、読み込むことができませんでした\n" +
            chosen + "\nアプリケーションを再起動して下さい",
        platform::kMbIconError);
    if (MainWindow()) ui::postMessage(MainWindow(), ui::kWmClose, 0, 0);
  } else if (restored < 0) {
    // The restore checks the whole backup before it replaces a file: a
    // refused one has left the project as it was, and the register goes
    // on. The box names what in the backup refused it.
    std::string cause;
    switch (refusal) {
      case FILEPROJ_RESTORE_MEMBER_TWICE:
        cause = std::string("バックアップに同じファイルが２つ入っています: ") + member;
        break;
      case FILEPROJ_RESTORE_TABLE_CUT:
        cause = std::string("バックアップのファイルが途中までしかありません: ") + member;
        break;
      case FILEPROJ_RESTORE_FOREIGN_MEMBER:
        cause = std::string("バックアップにプロジェクトのものではないファイルが入っています: ") + member;
        break;
      case FILEPROJ_RESTORE_MEMBER_MISSING:
        cause = std::string("バックアップにファイルが足りません: ") + member;
        break;
      case FILEPROJ_RESTORE_DAMAGED:
        cause = "バックアップファイルが壊れているか、バックアップファイルではありません";
        break;
      default:
        if (restoreError == ZEMTA_ERR_FILE_FORMAT || restoreError == ZEMTA_ERR_FILE_SIZE)
          cause = "バックアップファイルが壊れているか、バックアップファイルではありません";
        // Something in the place of a file the restore makes in the data
        // folder (its note, its unpacked files).
        else if (const std::string inPlace = inPlaceCause(restoreError, platform::mapPath(m_strWorkFolderInUse));
                 !inPlace.empty())
          cause = inPlace.substr(0, inPlace.size() - 1);
        break;
    }
    Box(MainWindow(),
        "データベースのリストアに失敗しました\n" + (cause.empty() ? std::string() : cause + "\n") + chosen +
            "\n\n現在のデータは変更されていません",
        platform::kMbIconWarning);
  } else {
    // The restored project is brought up to this program's keys and link
    // records, as at start-up, and the layout and link read again.
    const bool upkept = engine->AddPointAndTaxKeys() == 1 && engine->AddPaymentKeys() == 1 &&
                        engine->Link().CheckOdbcLinkRecords() == 0;
    const bool ready = upkept && (!m_fnBuildAccelerators || m_fnBuildAccelerators()) && ODBCUpdate(nullptr) != 0;
    if (!ready) {
      // A write the disk refused is told as such, not as damage.
      const std::string refused = upkept ? std::string() : engine->UpkeepRefusal();
      Box(MainWindow(),
          refused.empty() ? "プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました" : refused,
          platform::kMbIconError);
      if (MainWindow()) ui::postMessage(MainWindow(), ui::kWmClose, 0, 0);
    } else {
      // The restore is whole, the upkeep too: its note goes (a note left by
      // a failure here is told at the next start).
      FileProjRestoreNoteDone(engine->Project());
      // What came back, and from when.
      Box(MainWindow(),
          "データベースをリストアしました\n" + chosen + (savedText.empty() ? "" : "\n(" + savedText + " のバックアップ)"),
          platform::kMbIconInformation);
    }
  }
  // A manager signs on again to the data now in place.
  m_bManagerSelected = 0;
  if (m_pMainFrame) {
    m_pMainFrame->ResetIdleTicks();
    ui::postMessage(MainWindow(), WM_TENKEY_PAD, 0, 0);
  }
}

void CREGApp::OnCheckIndexes() {
  if (!m_pRegCom || !m_pRegCom->IsOpen()) {
    if (m_pRegCom) m_pRegCom->ReportError("CRegCom", kErrorNoProject);
    return;
  }
  CMainFrame::DialogOpen open(m_pMainFrame);
  // The manager chose the check from the menu: the question goes on to it
  // unless cancelled.
  if (Box(MainWindow(), "インデックスファイルの検査と修復には時間がかかります\n実行しますか？",
          platform::kMbOkCancel | platform::kMbIconWarning) != platform::kIdOk)
    return;
  const int32_t repaired = FileProjIdxCheck(m_pRegCom->Project(), 0, FILEIDX_CHECK_REBUILD);
  if (repaired < 0) return;  // the library has said why
  if (repaired == 0) {
    Box(MainWindow(), "インデックスファイルの検査は正常に終了しました", platform::kMbIconWarning);
    return;
  }
  // Each index built again is named, in the box and in the error log, so
  // the manager knows which table to look at.
  std::string named;
  char path[300] = {};
  for (int32_t n = 0; FileProjGetRebuiltOnCheck(n, path) == 0 && path[0]; ++n) {
    const std::string index = platform::mapPath(path);
    named += "\n" + index;
    m_pRegCom->Journals().NoteInErrorLog("FileProjIdxCheck: " + index +
                                         " disagreed with the records of its table, built again from them "
                                         "at the manager's index check");
  }
  char text[96];
  std::snprintf(text, sizeof text, "%d個のインデックスファイルを修復しました", static_cast<int>(repaired));
  Box(MainWindow(), text + named, platform::kMbIconWarning);
}

// ---- image import -------------------------------------------------------------------

ImportResult CREGApp::ImportImages(const std::string& folder) {
  ImportResult result;
  static const char* const kTypes[] = {"gif", "jpeg", "png", "tiff", "emf", "jpg", "tif"};
  // Pictures that share a file title would all become one "<title>.jpg":
  // the newest of them is imported, the others are skipped.
  struct Candidate {
    std::string path;
    int64_t time = 0;
  };
  std::map<std::string, Candidate> newest;
  for (const std::string& name : platform::listFolder(folder, "*")) {
    const std::string path = platform::joinPath(folder, name);
    if (name.empty() || name[0] == '.' || platform::isDirectory(platform::mapPath(path))) continue;  // hidden or a folder
    ++result.candidates;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
    const bool known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                    [&](const char* t) { return extension == t; }) != std::end(kTypes);
    if (!known || path.size() >= 260) continue;
    const std::string title = name.substr(0, dot);
    const int64_t time = platform::fileWriteTime(platform::mapPath(path));
    auto it = newest.find(Lower(title));
    if (it == newest.end() || time > it->second.time) newest[Lower(title)] = {path, time};
  }
  for (const auto& [key, candidate] : newest) {
    ui::Image picture;
    if (!picture.load(platform::mapPath(candidate.path))) continue;
    const std::string name = platform::fileNameOf(candidate.path);
    const std::string title = name.substr(0, name.rfind('.'));
    const std::string target = platform::mapPath(Settings().picturePath + title + ".jpg");
    // Customer-display pictures keep their size; the buttons' are shrunk.
    const bool display = title.size() >= 2 && Lower(title.substr(0, 2)) == "cd";
    const ui::Image out = display ? picture : picture.scaled(m_nBmpWidth, m_nBmpHeight, false);
    if (out.saveJpeg(target)) ++result.imported;
    else if (result.refused.empty() && reg::noPlainFile(platform::lastError())) {
      result.refused = target;
      result.refusedError = platform::lastError();
    }
  }
  return result;
}

void CREGApp::OnImportImages() {
  {
    CMainFrame::DialogOpen open(m_pMainFrame);
    char folder[260] = {};
    std::snprintf(folder, sizeof folder, "%s", Profile().getString(kSection, "Image Folder", "").c_str());
    if (GetPathDlg(MainWindow(), "インポートするイメージファイルの場所を選択して下さい", folder, sizeof folder) != 1)
      return;
    Profile().setString(kSection, "Image Folder", folder);
    if (platform::listFolder(folder, "*").empty()) {
      Box(MainWindow(), "ファイルが見つかりません\nイメージファイルのインポートに失敗しました",
          platform::kMbIconWarning);
      return;
    }
    PushCursor(reinterpret_cast<const char*>(uintptr_t{32514}));  // IDC_WAIT
    const ImportResult result = ImportImages(folder);
    PopCursor();
    char text[160];
    int n = std::snprintf(text, sizeof text, "%ld 個のイメージファイルを正常にインポートしました",
                          static_cast<long>(result.imported));
    if (result.candidates != result.imported)
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "が、%ld 個のファイルは除外されました",
                    static_cast<long>(result.candidates - result.imported));
    if (!result.refused.empty())
      Box(MainWindow(), std::string(text) + "\n" + reg::SystemErrorText(result.refusedError) + "\n" + result.refused,
          platform::kMbIconWarning);
    else
      Box(MainWindow(), text, platform::kMbIconInformation);
  }
  // The picture buttons and the customer display read the folder again.
  if (HWND main = MainWindow()) {
    std::vector<HWND> pending{main};
    while (!pending.empty()) {
      HWND w = pending.back();
      pending.pop_back();
      for (HWND child : ui::childWindows(w)) {
        ui::sendMessage(child, WM_DPT_REFRESH, 0, 0);
        pending.push_back(child);
      }
    }
  }
  OpenCustomerDisplay(0, 0, 0);
}

// ---- sales-slip program -------------------------------------------------------------

std::string CREGApp::SalesSlipToken(uint16_t managerNumber, uint16_t pin) {
  const uint32_t v = ~((static_cast<uint32_t>(managerNumber) << 16) | pin);
  const uint32_t w = v + 0x3E7B5D21u;
  std::string token;
  for (int i = 0; i < 8; ++i) token += static_cast<char>('A' + ((w >> (4 * i)) & 0xF) + (i % 2 ? 10 : 0));
  return token;
}

std::string CREGApp::SalesSlipCommandLine(const std::string& link, const std::string& action) const {
  // The program's file name: after the last separator, else after the
  // first colon (a drive), else the whole text; quotes are not part of it.
  std::string unquoted;
  for (char c : link)
    if (c != '"') unquoted += c;
  const size_t slash = unquoted.find_last_of("\\/");
  const size_t colon = unquoted.find(':');
  const std::string name = slash != std::string::npos   ? unquoted.substr(slash + 1)
                           : colon != std::string::npos ? unquoted.substr(colon + 1)
                                                        : unquoted;
  std::string line = link;
  if (Lower(name) == "orvane.exe" && m_pRegCom) {
    const uint8_t* manager = m_pRegCom->Preferences().Manager();
    line += " " + SalesSlipToken(reg::getU16(manager, reg::clerk::kNumber.offset),
                                 reg::getU16(manager, reg::clerk::kPin.offset));
  }
  if (!action.empty()) line += " " + action;
  return line;
}

void CREGApp::OnSalesSlipProcessing() {
  const std::string link = Profile().getString(kSection, "Smp Link", "");
  const std::string work = Profile().getString(kSection, "Smp Work", "");
  const std::string action = Profile().getString(kSection, "Smp Action", "");
  const std::string text = "売上伝票処理を実行することができません\n売上伝票処理リンクの設定を確認して下さい";
  if (link.empty()) {
    Box(MainWindow(), text, platform::kMbIconWarning);
    return;
  }
  const std::string line = SalesSlipCommandLine(link, action);
  ZemtaProcessInfo info{};
  if (ExecProcess(line.c_str(), 0x20, work.c_str(), &info) == 0) Box(MainWindow(), text, platform::kMbIconWarning);
}

}  // namespace varnex::shell
