#include "platform/ui/print_output.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QByteArray>
#include <QPdfWriter>

#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/folder_sync.h"
#include "platform/base/last_error.h"
#include "platform/base/own_descriptors.h"
#include "platform/base/own_folders.h"
#include "platform/base/process.h"
#include "platform/base/system_info.h"
#include "platform/ui/staged_pdf.h"

namespace platform::ui {

namespace {

// Queue names are UTF-8 on the server and code page 932 above the layer.
std::string shownName(const char* queue) {
  std::string cp932;
  return platform::utf8ToCp932(queue, cp932) ? cp932 : std::string(queue);
}
std::string queueName(const std::string& cp932) {
  std::string utf8;
  return platform::cp932ToUtf8(cp932, utf8) ? utf8 : cp932;
}

}  // namespace

std::vector<std::string> printerNames() {
  std::vector<std::string> names;
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < count; ++i)
    if (!dests[i].instance) names.push_back(shownName(dests[i].name));
  cupsFreeDests(count, dests);
  return names;
}

namespace {

std::string optionOf(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  return value ? value : "";
}

PrinterEntry entryOf(const cups_dest_t& dest) {
  PrinterEntry entry;
  entry.name = shownName(dest.name);
  entry.driver = optionOf(dest, "printer-make-and-model");
  entry.port = optionOf(dest, "device-uri");
  if (entry.port.empty()) entry.port = optionOf(dest, "printer-uri-supported");
  const std::string type = optionOf(dest, "printer-type");
  const long bits = type.empty() ? 0 : std::strtol(type.c_str(), nullptr, 10);
  entry.remote = (bits & CUPS_PRINTER_REMOTE) != 0;
  entry.isDefault = dest.is_default != 0;
  return entry;
}

}  // namespace

std::vector<PrinterEntry> printerEntries() {
  std::vector<PrinterEntry> entries;
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < count; ++i)
    if (!dests[i].instance) entries.push_back(entryOf(dests[i]));
  cupsFreeDests(count, dests);
  return entries;
}

bool printerEntry(const std::string& name, PrinterEntry& entry) {
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  cups_dest_t* dest = name.empty() ? nullptr : cupsGetDest(queueName(name).c_str(), nullptr, count, dests);
  if (dest) entry = entryOf(*dest);
  cupsFreeDests(count, dests);
  if (!dest) setLastError(kErrorInvalidPrinterName);
  return dest != nullptr;
}

void usePrintServer(const std::string& server) { cupsSetServer(server.empty() ? nullptr : server.c_str()); }

std::string printQueueFor(const std::string& printer, bool defaultWhenUnnamed) {
  if (printer.empty() && !defaultWhenUnnamed) return {};
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::string found;
  const std::string queue = queueName(printer);
  cups_dest_t* dest = cupsGetDest(printer.empty() ? nullptr : queue.c_str(), nullptr, count, dests);
  if (dest) found = dest->name;
  cupsFreeDests(count, dests);
  return found;
}

// The print folder (the receipts among its files) as the data folder's
// folders are: the shop's user and group only, the folders made on the way
// to it too. A folder of ours made more open before is closed again.
static void makePrivateFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path missing = fs::path(folder).lexically_normal();
  std::vector<fs::path> made;
  for (; !missing.empty() && !fs::exists(missing, ec); missing = missing.parent_path()) {
    made.push_back(missing);
    if (missing == missing.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  made.push_back(folder);
  for (const fs::path& path : made) {
    fs::permissions(path, fs::perms::others_all, fs::perm_options::remove, ec);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::add, ec);
  }
}

// Opens (made when missing) a file of the print folder for writing with the
// data files' mode, 0660, whatever the umask; the PDF writer later writes
// into the file it finds, which keeps that mode. The file is the program's
// own: opened through the files' door, never through a link, a pipe or a
// second name in its place. -1 when it cannot.
static int openPrivateFile(const std::string& path, int flags) {
  const int fd = openOwnFile(path, flags | O_WRONLY | O_CREAT, 0660);
  if (fd >= 0) ::fchmod(fd, 0660);
  return fd;
}

// The probe's names tried before the folder is taken to refuse files.
constexpr int kProbeNames = 16;

bool printFolderTakesFiles(const std::string& folder) {
  if (folder.empty()) {
    setLastError(kErrorPathNotFound);
    return false;
  }
  std::error_code ec;
  makePrivateFolder(folder);
  // The probe is the program's own file wherever the folder is: made anew
  // through the files' door, so that nothing behind a link, a pipe or a
  // second name left at its name is touched. A name something already
  // takes is passed over for the next one, so that what another left there
  // never stops the receipts; only a probe this call made is removed again.
  const std::string first = (std::filesystem::path(folder) / ".varnex-probe").string();
  for (int n = 0; n < kProbeNames; ++n) {
    const std::string probe = n == 0 ? first : first + "." + std::to_string(n);
    File made = File::open(probe, kFileWrite, kShareNone, kCreateNew, kFileNameAsWritten | kFileOwnFile);
    if (made.isOpen()) {
      made.close();
      std::filesystem::remove(probe, ec);
      return true;
    }
    if (lastError() != kErrorFileExists && lastError() != kErrorLinkInPlace) break;
  }
  setLastError(kErrorPathNotFound);
  return false;
}

void PrintOutput::useQueue(const std::string& queue) {
  closeStaging();
  queue_ = queue;
  pdfPath_.clear();
  binPath_.clear();
}

bool PrintOutput::usePdf(const std::string& folder, const std::string& baseName, bool keepOlder) {
  queue_.clear();
  std::error_code ec;
  makePrivateFolder(folder);
  std::string base = (std::filesystem::path(folder) / baseName).string();
  if (keepOlder) {
    const std::string first = base;
    for (int n = 2; std::filesystem::exists(base + ".pdf", ec) || std::filesystem::exists(base + ".bin", ec); ++n)
      base = first + " (" + std::to_string(n) + ")";
  }
  pdfPath_ = base + ".pdf";
  binPath_ = base + ".bin";
  const int probe = openPrivateFile(pdfPath_, O_TRUNC);
  if (probe < 0) {
    setLastError(kErrorPathNotFound);
    return false;
  }
  closeOwn(probe);
  std::filesystem::remove(binPath_, ec);  // an older job's bytes are not this job's
  return true;
}

bool PrintOutput::useStagedPdf(const std::string& folder, const std::string& baseName) {
  queue_.clear();
  std::error_code ec;
  makePrivateFolder(folder);
  const std::filesystem::path base = std::filesystem::path(folder) / baseName;
  binPath_ = base.string() + ".bin";
  shopMode_ = true;
  if (!stage(base.string() + ".pdf")) return false;
  std::filesystem::remove(binPath_, ec);  // an older job's bytes are not this job's
  return true;
}

bool PrintOutput::useStagedPdfAt(const std::string& pdfPath) {
  queue_.clear();
  binPath_.clear();
  shopMode_ = false;
  return stage(pdfPath);
}

namespace {

// The staged name of a PDF file: hidden and named for the machine and the
// process that write it, ".<name>.pdf.<host>.<process id>.part". A receipts
// folder may be shared by several machines, and a process id says nothing
// of another machine's processes.
std::string stagedName(const std::string& pdfName, const std::string& host, long processId) {
  return "." + pdfName + "." + host + "." + std::to_string(processId) + ".part";
}

// A staged name taken apart: the machine ("" in the form without it,
// ".<name>.pdf.<process id>.part", that older programs wrote) and the
// process; a process of 0 for any other name.
struct StagedWriter {
  std::string host;
  long processId = 0;
};

StagedWriter stagingWriter(const std::string& name) {
  constexpr char kEnd[] = ".part", kPdf[] = ".pdf.";
  const size_t endLength = sizeof kEnd - 1, pdfLength = sizeof kPdf - 1;
  if (name.size() <= 1 + pdfLength + endLength || name[0] != '.' ||
      name.compare(name.size() - endLength, endLength, kEnd) != 0)
    return {};
  const size_t digitsEnd = name.size() - endLength;
  size_t digits = digitsEnd;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == digitsEnd || digitsEnd - digits > 9 || digits < 1 + pdfLength) return {};
  // The last ".pdf." before the process: a host name holds no such part.
  const size_t pdf = name.rfind(kPdf, digits - pdfLength);
  if (pdf == std::string::npos || pdf < 1) return {};
  const size_t hostStart = pdf + pdfLength;
  if (hostStart != digits && name[digits - 1] != '.') return {};
  StagedWriter writer;
  writer.host = hostStart == digits ? std::string() : name.substr(hostStart, digits - 1 - hostStart);
  writer.processId = std::stol(name.substr(digits, digitsEnd - digits));
  return writer;
}

// A print killed while it wrote leaves its staged file, which nobody puts in
// place any more. Such a file is known by its machine, this one, and its
// process, which no longer runs here. A staged file of a process that runs
// (another register printing into the folder now), of another machine, or
// of the older form that names no machine stays, whatever its age: nothing
// here can tell whether its writer still writes it.
void removeStagedFilesOfEndedProcesses(const std::filesystem::path& folder, const std::string& host) {
  if (host.empty()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const StagedWriter writer = stagingWriter(entry->path().filename().string());
    if (writer.processId <= 0 || writer.host != host || writer.processId == static_cast<long>(::getpid())) continue;
    if (!platform::processRuns(static_cast<int32_t>(writer.processId))) ::unlink(entry->path().c_str());
  }
}

}  // namespace

PrintOutput::~PrintOutput() { closeStaging(); }

void PrintOutput::closeStaging() {
  if (stagingFd_ >= 0) closeOwn(stagingFd_);
  stagingFd_ = -1;
}

bool PrintOutput::stage(const std::string& pdfPath) {
  closeStaging();
  const std::filesystem::path path(pdfPath);
  pdfPath_ = pdfPath;
  const std::string host = platform::hostName();
  removeStagedFilesOfEndedProcesses(path.parent_path(), host);
  // Hidden and named for this machine and process: two programs printing
  // the same receipt at once never write into one file. Made through the
  // files' door and kept open: a link, a pipe or a second name in its place
  // is refused (never written through, never waited on), and the pages go
  // into the file the door opened.
  stagingPath_ = (path.parent_path() / stagedName(path.filename().string(), host, ::getpid())).string();
  stagingFd_ = openOwnFile(stagingPath_, O_RDWR | O_CREAT | O_TRUNC, shopMode_ ? 0660 : 0666);
  if (stagingFd_ < 0) {
    // Something in the staged file's place is told as the door tells it; a
    // full disk, or a folder that is missing, is a file, or refuses files,
    // as before.
    const uint32_t code = lastError();
    const bool inPlace = refusedInPlace() == stagingPath_;
    // Nothing staged: a job dropped now leaves the file under the name
    // (an earlier print of the receipt) as it is.
    stagingPath_.clear();
    pdfPath_.clear();
    setLastError(inPlace || code == kErrorDiskFull ? code : kErrorPathNotFound);
    return false;
  }
  if (shopMode_) ::fchmod(stagingFd_, 0660);  // the data folder's own mode, whatever the umask
  return true;
}

bool PrintOutput::commitPdf() {
  if (stagingPath_.empty()) return true;
  bool ok = stagingFd_ >= 0;
  if (!ok) setLastError(kErrorInvalidHandle);
  if (ok && shopMode_ && ::fchmod(stagingFd_, 0660) != 0) ok = false, setLastErrorFromErrno();
  // The name must still lead to the file written, and that file have no
  // other name: otherwise the rename would put another's file in the
  // receipt's place, or make the receipt another's file too.
  struct stat written {};
  OwnFilePlace place;
  if (ok && ::fstat(stagingFd_, &written) != 0) ok = false, setLastErrorFromErrno();
  if (ok) place = {true, static_cast<uint64_t>(written.st_dev), static_cast<uint64_t>(written.st_ino)};
  const bool stillOurs = ok && ownFileReplaced(stagingPath_, place) == 0;
  ok = stillOurs;
  if (ok) interposeAt("<PDF name> " + pdfPath_);
  if (ok && ::rename(stagingPath_.c_str(), pdfPath_.c_str()) != 0) {
    ok = false;
    // A folder in the receipt's place is told as the door tells one.
    const int err = errno;
    if (!((err == EISDIR || err == ENOTEMPTY || err == EEXIST) && ownFileRefused(pdfPath_) != 0)) {
      errno = err;
      setLastErrorFromErrno();
    }
  }
  closeStaging();
  // Only the file written is taken away (given a second name too, its
  // staged name goes): whatever else stands at the staged name now is left
  // for whoever put it there.
  struct stat named {};
  if (!ok && place.present && ::lstat(stagingPath_.c_str(), &named) == 0 &&
      static_cast<uint64_t>(named.st_dev) == place.device && static_cast<uint64_t>(named.st_ino) == place.inode) {
    const uint32_t code = lastError();
    ::unlink(stagingPath_.c_str());
    setLastError(code);
  }
  stagingPath_.clear();
  // The new name on the disk too: after a power cut the receipt is there
  // whole, or the name still has what it had.
  const std::string folder = std::filesystem::path(pdfPath_).parent_path().string();
  if (ok && !syncFolder(folder.empty() ? "." : folder)) ok = false;
  return ok;
}

bool writeStagedPdf(PrintOutput& output, const std::function<bool(QPdfWriter&)>& draw) {
  const std::string staging = output.stagingPath();
  if (staging.empty() || staging == output.pdfPath()) {  // not staged: nothing to put in place
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // The pages are made in memory first: the writer does not tell of a write
  // that failed, and a receipt is small. The bytes then go to the file,
  // each write checked.
  QByteArray bytes;
  bool drawn;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Varnex"));
    drawn = draw(writer);
  }
  if (!drawn || bytes.isEmpty()) {
    output.dropPdf();
    setLastError(kErrorWriteFault);
    return false;
  }
  // The file's data and its new name are the two steps a crash can come
  // between; a crash test kills at each (file.h).
  interposeAt("<PDF data> " + staging);
  const int fd = output.stagingDescriptor();
  uint32_t failure = fd < 0 ? uint32_t{kErrorInvalidHandle} : 0;
  if (!failure && ::ftruncate(fd, 0) != 0) failure = errorFromErrno(errno);
  for (qsizetype done = 0; !failure && done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errorFromErrno(errno);
    else if (n == 0) failure = kErrorDiskFull;
    else done += n;
  }
  // The data on the disk before the file takes the name.
  if (!failure && !syncMayGoAhead(staging)) failure = lastError();
  if (!failure && ::fsync(fd) != 0) failure = errorFromErrno(errno);
  if (failure) {
    output.dropPdf();
    setLastError(failure);
    return false;
  }
  return output.commitPdf();
}

bool PrintOutput::passThrough(const std::string& bytes) {
  if (!isPdf()) {
    kept_ += bytes;
    return true;
  }
  const int bin = openPrivateFile(binPath_, O_APPEND);
  bool written = bin >= 0;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(bin, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  if (bin >= 0) closeOwn(bin);
  if (!written) {
    setLastError(kErrorWriteFault);
    return false;
  }
  return true;
}

bool PrintOutput::sendPassThrough() {
  if (isPdf() || kept_.empty()) return true;
  int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue_.c_str(), "raw", 0, nullptr);
  bool ok = id > 0 &&
            cupsStartDocument(CUPS_HTTP_DEFAULT, queue_.c_str(), id, "raw", CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE &&
            cupsWriteRequestData(CUPS_HTTP_DEFAULT, kept_.data(), kept_.size()) == HTTP_STATUS_CONTINUE &&
            cupsFinishDocument(CUPS_HTTP_DEFAULT, queue_.c_str()) == IPP_STATUS_OK;
  kept_.clear();
  if (!ok) setLastError(kErrorWriteFault);
  return ok;
}

void PrintOutput::dropPdf() {
  closeStaging();
  if (pdfPath_.empty()) return;
  std::error_code ec;
  // A staged job never made the file under its final name: a PDF of that
  // name from before stays.
  std::filesystem::remove(stagingPath(), ec);
  stagingPath_.clear();
  pdfPath_.clear();
}

void PrintOutput::discard() {
  kept_.clear();
  closeStaging();
  if (!isPdf()) return;
  std::error_code ec;
  if (!pdfPath_.empty()) std::filesystem::remove(stagingPath(), ec);
  stagingPath_.clear();
  if (!binPath_.empty()) std::filesystem::remove(binPath_, ec);
}

}  // namespace platform::ui
