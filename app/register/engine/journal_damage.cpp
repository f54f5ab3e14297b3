// The telling of what the start's replay found in the commit journal that
// is no sound entry (journal_damage.h).
#include "app/register/engine/journal_damage.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/outside_posting.h"
#include "app/register/engine/records.h"
#include "platform/base/path.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

namespace {

// The receipt numbers of the sales held outside that are none of the day's
// file (by number and check sum): sales this register lacks, or another
// writer's under its numbers. A sale of the file (this register's, or one
// before the day's numbers ran past 9999) is no number held.
std::vector<int32_t> numbersNotInDay(const std::vector<PostedSale>& posted, const DayFileContents& day) {
  std::vector<int32_t> numbers;
  for (const PostedSale& sale : posted)
    if (!day.HoldsSale(sale.receipt, sale.closing)) numbers.push_back(sale.receipt);
  return numbers;
}

// A file's first `size` bytes; false when a read failed.
bool readWhole(DataFile& file, int64_t size, std::string& bytes) {
  bytes.assign(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  return size == 0 || (file.readAt(0, bytes.data(), static_cast<uint32_t>(size), &done) && done == size);
}

// A copy of the journal at path beside it under a name no other copy took
// ("Commit.jnl.damagedN"), read through `held` when the engine holds it
// open, synced with its folder entry; its path, or empty (the last error
// set).
std::string keepDamagedJournal(const std::string& path, DataFile* held) {
  DataFile journal;
  if (!held)
    journal = DataFile::open(path, platform::kFileRead,
                             platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                             platform::kOpenExisting);
  DataFile* from = held ? held : &journal;
  const int64_t size = from->isOpen() ? from->size() : -1;
  if (size < 0) return {};
  // A name of its own, never one an earlier copy took; a copy of the same
  // bytes an earlier start kept is kept once.
  std::string bytes;
  for (int n = 1; n < 1000; ++n) {
    const std::string copy = path + ".damaged" + std::to_string(n);
    if (dataFileExists(copy)) {
      if (bytes.empty() && !readWhole(*from, size, bytes)) return {};
      std::string earlier;
      DataFile other = DataFile::open(copy, platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
      const int64_t otherSize = other.isOpen() ? other.size() : -1;
      if (otherSize == size && readWhole(other, otherSize, earlier) && earlier == bytes) return copy;
      continue;
    }
    DataFile kept = DataFile::open(copy, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                                   platform::kCreateNew);
    if (!kept.isOpen()) {
      if (platform::lastError() == platform::kErrorFileExists || platform::lastError() == platform::kErrorAlreadyExists)
        continue;
      return {};
    }
    std::vector<uint8_t> piece(256 * 1024);
    bool copied = true;
    for (int64_t at = 0; at < size && copied;) {
      const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(piece.size())));
      uint32_t done = 0;
      copied = from->readAt(at, piece.data(), count, &done) && done == count &&
               kept.writeAt(at, piece.data(), count, &done) && done == count;
      at += count;
    }
    if (copied && kept.syncData() && syncFolderOf(copy)) return copy;
    const uint32_t error = platform::lastError();
    kept.close();
    deleteDataFile(copy);
    platform::setLastError(error);
    return {};
  }
  platform::setLastError(platform::kErrorFileExists);
  return {};
}

}  // namespace

std::string receiptList(const std::vector<int32_t>& receipts) {
  std::string numbers;
  for (size_t i = 0; i < receipts.size();) {
    size_t run = i + 1;
    while (receipts.size() > 10 && run < receipts.size() && receipts[run] == ReceiptAfter(receipts[run - 1])) ++run;
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(receipts[i]);
    if (run - i > 2) {
      numbers += "～" + std::to_string(receipts[run - 1]);
      i = run;
    } else {
      ++i;
    }
  }
  return numbers;
}

namespace {

// The line of a box that names the last sales, which may not have been
// recorded.
std::string mayBeLostText(const std::vector<int32_t>& receipts) {
  return "レジが止まる前の最後の取引が記録されていない可能性があります:\nレシート番号 " + receiptList(receipts) +
         "\nこれらの番号は本日のレシートファイルになく、次の取引には使いません";
}

}  // namespace

bool JournalDamage::Tell(const JournalFindings& found) {
  if (found.lost != JournalFindings::Lost::kNo) {
    tellLost(found);
    return false;
  }
  found_ = found.damage();
  countLost(found.damaged);
  // A sale whose records the journal sent outside the folder is not put back.
  receipts_.insert(receipts_.end(), found.refusedReceipts.begin(), found.refusedReceipts.end());
  // Damage is told once its journal is kept, before the checkpoint writes
  // over it.
  if ((found_ || found.pastEnd) && !takeNumbers(found)) return false;
  if (found_ && !tellDamage(found)) return false;
  if (!found_ && !mayBeLost_.empty()) tellMayBeLost(found);
  return true;
}

void JournalDamage::LeaveOutTold(std::vector<std::pair<uint16_t, uint16_t>>& lost) const {
  // Sales the journal's damage took, or that a power cut may have taken at
  // its end, which the replay told already, are no second fault of the
  // day's file.
  if ((!found_ && mayBeLost_.empty()) || lost.empty()) return;
  std::vector<std::pair<uint16_t, uint16_t>> untold;
  for (const auto& [from, to] : lost) {
    for (uint16_t n = from;; n = ReceiptAfter(n)) {
      const bool told = std::find(receipts_.begin(), receipts_.end(), n) != receipts_.end() ||
                        std::find(mayBeLost_.begin(), mayBeLost_.end(), n) != mayBeLost_.end();
      if (!told) {
        if (!untold.empty() && ReceiptAfter(untold.back().second) == n)
          untold.back().second = n;
        else
          untold.push_back({n, n});
      }
      if (n == to) break;
    }
  }
  lost = untold;
}

bool JournalDamage::tellDamage(const JournalFindings& found) {
  const std::string& path = found.journalPath;
  const std::string kept = keepDamagedJournal(path, found.journal);
  if (kept.empty()) return false;
  const std::string numbers = receiptList(receipts_);
  std::string lost;
  if (!numbers.empty()) lost += "レシート番号 " + numbers;
  if (unknown_ > 0)
    lost += (lost.empty() ? "" : "\n") + std::string("番号の読めない取引 (") + std::to_string(unknown_) + " か所)";
  // Paths leading outside the data folder, each named.
  std::string refused;
  for (const std::string& stored : found.refusedPaths) refused += "\n" + ShownPath(stored);
  if (!refused.empty())
    refused = "\nデータフォルダの外を指すパスがあり、使いませんでした:" + refused;
  engine_->NoteInErrorLog("RecoverCommits: damaged entries in " + path + ", the sound entries after them replayed; not put back: " +
                 (numbers.empty() ? std::string(unknown_ > 0 ? "receipts unknown" : "none") : "receipts " + numbers) + "; the journal kept as " +
                 kept);
  if (!mayBeLost_.empty())
    engine_->NoteInErrorLog("RecoverCommits: receipts " + receiptList(mayBeLost_) +
                   ", the last ones before the register stopped, are not in today's file and may not have been recorded");
  engine_->ShowMessage("コミットジャーナルの一部が壊れていました\n" + path +
                          (lost.empty() ? std::string() : "\n次の取引は元に戻せませんでした:\n" + lost) + refused +
                          (mayBeLost_.empty() ? std::string() : "\n" + mayBeLostText(mayBeLost_)) +
                          "\n壊れたジャーナルは次の名前で残しました\n" + kept + "\nシステム管理者にご相談下さい",
                      platform::kMbIconError);
  return true;
}

void JournalDamage::tellMayBeLost(const JournalFindings& found) {
  const std::string& path = found.journalPath;
  engine_->NoteInErrorLog("RecoverCommits: receipts " + receiptList(mayBeLost_) +
                 ", the last ones before the register stopped, are not in today's file and may not have been "
                 "recorded (nothing of them in " + path + " past its last whole entry); no later sale takes them");
  engine_->ShowMessage(mayBeLostText(mayBeLost_) + "\n" + path, platform::kMbIconWarning);
}

void JournalDamage::countLost(const std::vector<DamagedStretch>& stretches) {
  for (const DamagedStretch& stretch : stretches) {
    const int32_t before = stretch.receiptBefore;
    std::vector<int32_t> lost;
    if (stretch.cut) {
      // The sale whose entry runs past the end, where its closing record
      // still reads; else the sales lost there are not known, nor their
      // numbers.
      if (stretch.receiptRead < 0) {
        ++unknown_;
        cutUnnumbered_ = true;
        continue;
      }
      atEndTarget_ = stretch.target;
      atEnd_.push_back(stretch.receiptRead);
      receipts_.push_back(stretch.receiptRead);
      continue;
    }
    if (stretch.atEnd) {
      // The last sales committed: they took the numbers after the last one
      // kept, one an entry. Numbers unknown are found once the replay is
      // done (takeNumbers).
      atEndTarget_ = stretch.target;
      // The last one's seal gives the last number itself (within a day's
      // run of sales after the one before: a sale of the next day's file
      // begins its numbers again).
      const bool sealed = before >= 0 && stretch.receiptLast >= 0 && ReceiptAhead(before, stretch.receiptLast);
      if (sealed) {
        lost = ReceiptsBetween(before, stretch.receiptLast);
        lost.push_back(stretch.receiptLast);
      } else if (before >= 0)
        for (int32_t i = 0, n = before; i < std::max(stretch.entries, 1); ++i) lost.push_back(n = ReceiptAfter(n));
      if (lost.empty() && stretch.receiptRead >= 0) lost.push_back(stretch.receiptRead);
      if (stretch.receiptLast >= 0 && std::find(lost.begin(), lost.end(), stretch.receiptLast) == lost.end())
        lost.push_back(stretch.receiptLast);
      if ((stretch.entries < 0 && !sealed) || lost.empty()) ++unknown_;
      if (lost.empty()) atEndUnnumbered_ = true;
      atEnd_.insert(atEnd_.end(), lost.begin(), lost.end());
      receipts_.insert(receipts_.end(), lost.begin(), lost.end());
      continue;
    }
    if (before >= 0 && stretch.receiptAfter >= 0) lost = ReceiptsBetween(before, stretch.receiptAfter);
    if (lost.empty() && stretch.receiptRead >= 0) lost.push_back(stretch.receiptRead);
    if (lost.empty()) ++unknown_;
    receipts_.insert(receipts_.end(), lost.begin(), lost.end());
  }
}

bool JournalDamage::takeNumbers(const JournalFindings& found) {
  const uint16_t today = found.today;
  const std::string& daily = found.daily;
  if (daily.empty()) return true;
  auto ofToday = [&](const std::string& target) { return target.empty() || sameFile(engine_->DataNative(target), daily); };
  // Sales of another day's file took numbers of that day alone.
  const bool endOfToday = (!atEnd_.empty() || atEndUnnumbered_) && ofToday(atEndTarget_);
  FileDBHandle settings = engine_->Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  if (length < settings::kDayMarkEnd) return true;
  std::vector<uint8_t> record(static_cast<size_t>(length));
  if (FileDBRecRead(settings, 0, record.data()) != 0) return false;
  DayNumbers numbers(record.data(), record.size(), today);
  const DayFileContents day = ReadDayFile(daily);
  if (!day.read) return false;
  const uint16_t last = numbers.LastGiven(day.lastReceipt);
  auto inDay = [&](int32_t n) { return IsReceiptNumber(n) && day.receipts.count(static_cast<uint16_t>(n)) != 0; };
  auto named = [](const std::vector<int32_t>& list, int32_t n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  std::vector<int32_t> taken;
  if (endOfToday) {
    if (atEndUnnumbered_) {
      const uint16_t next = ReceiptAfter(last);
      atEnd_.push_back(next);
      receipts_.push_back(next);
      atEndUnnumbered_ = false;
      if (unknown_ > 0) --unknown_;
    }
    taken = atEnd_;
  }
  // A sale whose records the journal sent outside the folder took its number.
  taken.insert(taken.end(), found.refusedReceipts.begin(), found.refusedReceipts.end());
  // A sale whose closing record the day's file holds is no lost sale.
  receipts_.erase(std::remove_if(receipts_.begin(), receipts_.end(), inDay),
                         receipts_.end());
  // A number a sale may have taken that the day's file lacks: no later sale
  // takes it, and it is named, with the sales the damage lost or among
  // those that may not have been recorded.
  bool toldNow = false;
  auto mayHaveTaken = [&](int32_t n) {
    taken.push_back(n);
    if (inDay(n) || named(receipts_, n) || named(mayBeLost_, n)) return;
    mayBeLost_.push_back(n);
    toldNow = true;
  };
  // A linked shop posts each sale outside in its commit: the numbers the
  // outside database holds of today past the day file's last are sales
  // lost here, some whose entries gave no number (a journal cut short).
  // The store and machine text, as each sale's closing record copies it,
  // finds this register's.
  const std::string shop = getText(record.data(), settings::kStoreText.offset, settings::kStoreTextCopied);
  std::vector<PostedSale> posted;
  const int32_t asked = engine_->Outside().OdbcPostedSales(shop, today, &posted);
  // The start weighs the outside database's numbers again once the link is
  // up (WeighNumbersHeldOutside): this answer serves it, asked once.
  if (asked >= 0) {
    outsideAsked_ = true;
    outsideDay_ = today;
    outsideSales_ = posted;
  }
  if (asked < 0)
    engine_->NoteInErrorLog("RecoverCommits: the outside database could not be asked for today's receipt numbers; "
                   "the last sale the journal's header names counts alone");
  for (int32_t n : DayNumbers::HeldPast(numbersNotInDay(posted, day), day.lastReceipt)) mayHaveTaken(n);
  // Past the end of the entries: the numbers up to the last one a seal or
  // a head there names (within a day's run after the day's last: a sale of
  // the next day's file begins its numbers again), one an entry a tail or
  // a cut shows there where none is named, and up to the last sale the
  // header names. A slot's sale behind the day's last (the newer slot
  // damaged) reads as nearly the whole day ahead: only half of it counts.
  int32_t endAhead = 0;
  if (found.pastEnd && ofToday(found.endTarget)) {
    for (int32_t n : found.endNamed)
      if (ReceiptAhead(day.lastReceipt, n)) endAhead = std::max(endAhead, ReceiptsFrom(day.lastReceipt, n));
    endAhead = std::max(endAhead, found.endEntries);
  }
  if (found.givenReceipt >= 0 && !found.givenTarget.empty() && sameFile(engine_->DataNative(found.givenTarget), daily) &&
      ReceiptAhead(day.lastReceipt, found.givenReceipt))
    endAhead = std::max(endAhead, ReceiptsFrom(day.lastReceipt, found.givenReceipt));
  for (int32_t i = 1, n = day.lastReceipt; i <= endAhead; ++i) mayHaveTaken(n = ReceiptAfter(static_cast<uint16_t>(n)));
  // The sales past a cut that gave no number have theirs now.
  if (toldNow && cutUnnumbered_ && unknown_ > 0) {
    --unknown_;
    cutUnnumbered_ = false;
  }
  // The numbers the last sales took that neither the day's file nor the
  // tables hold (no sound entry followed theirs) are passed over: this
  // start tells them, and later starts know them for skipped, not for
  // sales the day's file lost, which the totals hold. The mark goes past
  // every number taken ahead of the last one the day knows (a start again
  // after a kill finds them behind it: the mark went past them already).
  std::vector<int32_t> skipped = mayBeLost_;
  if (endOfToday)
    for (int32_t n : atEnd_)
      if (!inDay(n)) skipped.push_back(n);
  const DayMark before = numbers.Mark();
  if (!numbers.PassOver(taken, skipped, last, day.closings)) return true;
  numbers.Put(record.data(), record.size());
  if (FileDBRecWrite(settings, 0, record.data()) != 0) return false;
  const DayMark& mark = numbers.Mark();
  if (mark.lastReceipt != before.lastReceipt || mark.date != before.date || !before.known)
    engine_->NoteInErrorLog("RecoverCommits: the day's mark goes past receipt " + std::to_string(mark.lastReceipt) +
                            ", taken by a sale lost at the end of the journal");
  return true;
}

int32_t JournalDamage::WeighNumbersHeldOutside(bool inCommit) {
  if (!numbersDue_) return 1;
  if (!engine_->Project() || !engine_->Outside().OdbcIsOpen()) return 0;
  FileDBHandle settings = engine_->Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  // A settings record of an older project keeps no day's mark: the day's
  // file alone numbers the sales, as ever.
  if (length < static_cast<int32_t>(settings::kDayMarkEnd)) {
    numbersDue_ = false;
    return 1;
  }
  const platform::LocalTime now = platform::localTime();
  const uint16_t today = dosDate(now.year, now.month, now.day);
  std::vector<uint8_t> record(static_cast<size_t>(length));
  if (FileDBRecRead(settings, 0, record.data()) != 0) return 0;
  // Asked before the day's file and its mark are read: a register beside
  // this one posts a sale outside only once its number is in the mark.
  if (!outsideAsked_ || outsideDay_ != today) {
    const std::string shop = getText(record.data(), settings::kStoreText.offset, settings::kStoreTextCopied);
    std::vector<PostedSale> posted;
    if (engine_->Outside().OdbcPostedSales(shop, today, &posted) < 0) {
      engine_->NoteInErrorLog("RecoverCommits: the outside database could not be asked for today's receipt "
                              "numbers; asked again before the waiting sales go out");
      return -1;
    }
    outsideAsked_ = true;
    outsideDay_ = today;
    outsideSales_ = std::move(posted);
  }
  // Outside a commit the settings table is held while its mark is weighed
  // and moved: a commit beside this one reads and writes the mark inside
  // its own hold.
  const bool hold = !inCommit && FileDBOpenEx(settings, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WAIT) == 0;
  if (!inCommit && !hold) return 0;
  struct Release {
    FileDBHandle table;
    bool held;
    ~Release() {
      if (held) FileDBCloseEx(table);
    }
  } release{settings, hold};
  if (FileDBRecRead(settings, 0, record.data()) != 0) return 0;
  DayNumbers numbers(record.data(), record.size(), today);
  // The day's file tells this register's sales from the others held under
  // their numbers (a commit holds it open for writing, and lets it be read).
  char code[300] = {};
  if (FileProjGetPathName(engine_->Project(), code, 3, ReceiptFileName(today).c_str()) != 0) return 0;
  const DayFileContents day = ReadDayFile(platform::mapPath(code));
  if (!day.read) return 0;
  const uint16_t last = numbers.LastGiven(day.lastReceipt);
  // The sales held outside that are none of the day's file, past the last
  // number given: sales this register lacks, which neither its day's file
  // nor its totals hold (or another writer's under its numbers). The mark
  // goes past them and they are passed over at every later start. (A number
  // at or before it that the day's file lacks was named as lost when the
  // mark went past it.)
  const std::vector<int32_t> lacked = DayNumbers::HeldPast(numbersNotInDay(outsideSales_, day), last);
  if (lacked.empty()) {
    numbersDue_ = false;
    return 1;
  }
  numbers.PassOver(lacked, lacked, last, day.closings);
  numbers.Put(record.data(), record.size());
  if (FileDBRecWrite(settings, 0, record.data()) != 0) return 0;
  // The engine's own buffer of the record follows (the commit's next sale
  // reads its mark there).
  if (uint8_t* buffer = engine_->Preferences().Record()) numbers.Put(buffer, record.size());
  numbersDue_ = false;
  const DayMark& mark = numbers.Mark();
  const std::string list = receiptList(lacked);
  engine_->NoteInErrorLog("RecoverCommits: the outside database holds receipts " + list +
                          " of today that this register lacks (its journal and day's file lost their last "
                          "syncs); the day's mark goes past receipt " + std::to_string(mark.lastReceipt) +
                          ", no later sale takes them");
  engine_->ShowMessage("外部データベースには、このレジに記録されていない取引があります:\nレシート番号 " + list +
                           "\nレジが止まる前の最後の取引が、このレジのディスクから失われた可能性があります"
                           "\nこれらの番号は次の取引には使いません"
                           "\n外部データベースの取引を、このレジの取引と照らし合わせて下さい",
                       platform::kMbIconWarning);
  return 1;
}

bool JournalDamage::TellNumbersClash(const std::vector<NumberClash>& clashes) {
  std::vector<int32_t> numbers;
  std::string lines;
  for (const NumberClash& clash : clashes) {
    const uint32_t crc = JournalCrc32(clash.closing, line::kSize);
    if (std::find(clashesTold_.begin(), clashesTold_.end(), crc) != clashesTold_.end()) continue;
    clashesTold_.push_back(crc);
    const int32_t receipt = static_cast<int32_t>(getU32(clash.closing, line::kPrice) & 0xFFFF);
    numbers.push_back(receipt);
    // Both sales of the number, each by its time: this register's as its
    // closing record has it, the other as the outside database's row.
    const uint16_t time = static_cast<uint16_t>(getU32(clash.closing, line::kUnitPrice));
    char text[160];
    std::snprintf(text, sizeof text, "\nレシート番号 %04d: このレジの取引 %02u:%02u:%02u", receipt,
                  static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
    lines += text;
    for (const PostedSale& other : clash.others) {
      std::snprintf(text, sizeof text, "\n　外部データベースの取引 %02d:%02d:%02d", other.time / 10000,
                    other.time / 100 % 100, other.time % 100);
      lines += text;
    }
  }
  if (numbers.empty()) return false;
  const std::string list = receiptList(numbers);
  engine_->NoteInErrorLog("OutsideQueue: receipts " + list +
                          " of sales committed here are held in the outside database by other sales (a sale lost "
                          "here before, or another writer under this register's numbers); not posted over them, "
                          "they wait");
  engine_->ShowMessage("外部データベースには、同じレシート番号の別の取引があります:" + lines +
                           "\nこのレジのこれらの取引は外部データベースへ送らずに残しました"
                           "\n外部データベースの取引を、このレジの取引と照らし合わせて下さい"
                           "\nシステム管理者にご相談下さい",
                       platform::kMbIconWarning);
  return true;
}

void JournalDamage::tellLost(const JournalFindings& found) {
  const std::string& path = found.journalPath;
  const bool present = found.lost == JournalFindings::Lost::kNoSoundHeader;
  std::string kept;
  if (found.journal && found.journal->size() > 0) {
    kept = keepDamagedJournal(path, found.journal);
    if (kept.empty()) return;
  }
  engine_->NoteInErrorLog("RecoverCommits: the journal " + path + (present ? " has no sound header" : " is missing") +
                 " while sales since the last checkpoint may be in it alone; the register stays shut" +
                 (kept.empty() ? std::string() : "; the journal kept as " + kept));
  lostText_ = "コミットジャーナルが見つからないか、壊れています\n" + path +
              "\n前回のチェックポイントの後の取引を元に戻せません" +
              (kept.empty() ? std::string() : "\n壊れたジャーナルは次の名前で残しました\n" + kept) +
              "\nアプリケーションの起動に失敗しました";
}


}  // namespace varnex::reg
