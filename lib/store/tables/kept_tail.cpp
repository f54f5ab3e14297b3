// The copy of the bytes cut off a file's end: a table's part record a kill
// left, a daily receipt file's lines whose sale never closed. One copy of the
// logic for both, so that a kill between setting a tail aside and cutting it
// off is met the same way wherever it happens.
#include <cstdio>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/fileaccess.h"

namespace zemta {
namespace {

// Puts the entry after the copy's whole entries (unless it is the last of
// them already), drops what a kill left after them, and syncs the copy.
bool keepEntry(ZemtaFileHandle kept, const std::string& entry) {
  const int64_t size = ZemtaGetFileSize64(kept);
  if (size < 0) return false;
  if (size > 0x7FFFFFFF) {
    platform::setLastError(platform::kErrorInvalidParameter);
    return false;
  }
  std::string held(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  if (size > 0 && (!ZemtaReadFileAt(kept, 0, held.data(), static_cast<uint32_t>(size), &done) || done != held.size()))
    return false;
  // The end of the whole entries, and where the last of them begins.
  size_t end = 0, last = 0;
  for (size_t lineEnd; (lineEnd = held.find("\r\n", end)) != std::string::npos;) {
    long long at = 0, length = 0;
    if (std::sscanf(held.substr(end, lineEnd - end).c_str(), "%lld %lld", &at, &length) != 2 || length < 0 ||
        static_cast<unsigned long long>(length) > held.size() - lineEnd - 2)
      break;
    last = end;
    end = lineEnd + 2 + static_cast<size_t>(length);
  }
  const bool keptAlready = end > 0 && held.compare(last, end - last, entry) == 0;
  if (!keptAlready) {
    if (!ZemtaWriteFileAt(kept, static_cast<int64_t>(end), entry.data(), static_cast<uint32_t>(entry.size()), &done) ||
        done != entry.size())
      return false;
    end += entry.size();
  }
  if (end < held.size() && !ZemtaSetEndOfFile(kept, static_cast<int32_t>(end))) return false;
  return ZemtaFlushFile(kept) != 0;
}

}  // namespace
}  // namespace zemta

ZEMTA_API int32_t ZemtaKeepCutTail(const char* cutPath, int64_t offset, const void* tail, uint32_t length) {
  if (!cutPath || offset < 0 || (length > 0 && !tail)) {
    platform::setLastError(platform::kErrorInvalidParameter);
    return 0;
  }
  const std::string path(cutPath);
  const ZemtaFileHandle kept = ZemtaCreateFile(cutPath, ZEMTA_GENERIC_READ | ZEMTA_GENERIC_WRITE,
                                               ZEMTA_FILE_SHARE_READ, ZEMTA_OPEN_ALWAYS, ZEMTA_FILE_ATTRIBUTE_NORMAL);
  if (kept == ZEMTA_INVALID_FILE) return 0;
  std::string entry = std::to_string(offset) + " " + std::to_string(length) + "\r\n";
  if (length > 0) entry.append(static_cast<const char*>(tail), length);
  const bool done = zemta::keepEntry(kept, entry) && ZemtaFlushFolder(platform::folderOf(path).c_str());
  // A failed close keeps the error that counted; after a sound step, the
  // copy is on the disk already.
  const uint32_t error = platform::lastError();
  ZemtaCloseFile(kept);
  platform::setLastError(error);
  return done ? 1 : 0;
}
