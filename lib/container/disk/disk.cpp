// Disk handles and their lifecycle: the process-wide disk table, opening,
// holding, write-back, closing and release, creation with the system
// entries, and paths inside a disk.
//
// A disk's file is open only while somebody needs it: from FileExDiskOpen to
// FileExDiskClose (state 0x4000), for the length of one operation (held,
// 0x10000), or while entries are accessed. Every open takes the file
// unshared, so a second process waits for it (the wait dialog of the file
// layer). Each write-back ends with the file flushed and the roll-back
// journal dropped (disk_journal.cpp), so a disk that was being changed when
// its process died opens as it was at its last write-back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/container/disk/container_internal.h"
#include "lib/container/disk/disk_journal.h"
#include "lib/core/handle_table.h"
#include "lib/core/report.h"
#include "lib/store/tables/file_access.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"

namespace zemta::container {

namespace {

// Slots are added this many at a time when every slot of the disk table is taken.
constexpr size_t kTableStep = 128;
// Text paths must be shorter than this: strlen must be at most 259, both in FileExDiskCreate and
// in FileExSplitPath.
constexpr size_t kMaxPath = 260;

// A disk's handle is its address; it carries the check word while it lives.
struct DiskCheck {
  // A handle counts as a live disk only while its check word is intact. FileExDiskRelease zeroes
  // the word just before the disk leaves the table, so a handle kept past release fails this test.
  bool operator()(const Disk& disk) const { return disk.check == kDiskCheck; }
};
using DiskTable = HandleTable<Disk, AddressHandles<Disk, DiskCheck>>;

// Grows by 128 slots when all are taken and frees them when the last disk
// goes. A disk keeps its slot for life: its entries find it by the number.
DiskTable& diskTable() {
  // A function-local static, so the table is built on its first use and shared by every disk of
  // the process.
  static DiskTable table(AddressHandles<Disk, DiskCheck>(), SlotGrowth{0, kTableStep, SIZE_MAX, true, false});
  return table;
}

// Falls back to ZEMTA_ERR_FILE_ACCESS when the platform left no error, so a report never carries
// code 0.
uint32_t systemError() {
  uint32_t code = platform::lastError();
  return code != 0 ? code : static_cast<uint32_t>(ZEMTA_ERR_FILE_ACCESS);
}

// The root tree exists only after FileExDiskCreate has made it. Until then the disk opens and
// closes its file directly; afterwards every open goes through that tree.
bool rootHoldsFile(const Disk& disk) { return disk.rootTree != -1; }

}  // namespace

uint64_t fileTimeNow() { return platform::fileTimeUtcNow(); }

Disk* findDisk(const void* handle) { return diskTable().find(handle); }

Disk* diskAt(size_t slot) { return diskTable().at(slot); }

// Declared ahead because openFolderTree passes it to BtreeExCreate before its definition further
// down.
int32_t FileExGetFuncOf(void* userData, BtreeExAllocFunc* alloc, BtreeExFreeFunc* release, int32_t* shared);

// --- the file ------------------------------------------------------------------

int32_t FileExDiskOpenFile(Disk& disk, uint32_t mode, uint32_t* error) {
  if (error) *error = 0;
  // A mode with neither access bit set is refused. Mode 1, 2 and 3 pass and are then opened alike,
  // because requested always carries both bits.
  if ((mode & kStateModeBits) == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_MODE);
    return -1;
  }
  // kept preserves the open and held marks across a reopen, and they are put back at the end.
  // current leaves out the dirty mark, so a dirty header never forces a reopen.
  const uint32_t kept = disk.state & (kStateOpen | kStateHeld);
  const uint32_t requested = (mode & ~(kStateOpen | kStateHeld | kStateCreate)) | kStateModeBits;
  const uint32_t current = disk.state & ~(kStateOpen | kStateHeld | kStateDirty);
  if (disk.file != 0) {
    // Already open in the same mode: nothing to do.
    if (requested == current) return 0;
    // Modes that differ only in the no-wait bit flip that bit in place. Any other difference
    // closes the file with a write-back and opens it again.
    if ((requested ^ current) == kStateNoWait) {
      disk.state ^= kStateNoWait;
      return 0;
    }
    disk.state &= ~(kStateOpen | kStateHeld);
    if (FileExDiskCloseFile(disk, true) != 0) return -1;
  }
  // Only the access bits and no-wait reach the tree layer. A temporary disk adds the temporary
  // flag; otherwise plain access asks for no write-through.
  uint32_t treeMode = kStateModeBits | (requested & kStateNoWait);
  if (disk.temporary) treeMode |= btreeex::kFlagTemporary;
  else if (requested & kStatePlainAccess) treeMode |= btreeex::kFlagNoWriteThrough;
  ZemtaFileHandle file = 0;
  if (!rootHoldsFile(disk)) {
    uint32_t code = 0;
    // Only when creating may the file be opened even though it does not yet exist.
    if (mode & kStateCreate) treeMode |= btreeex::kFlagOpenAlways;
    file = BtreeExCreateFile(disk.path.c_str(), treeMode, &code, disk.owner, nullptr);
    if (file == 0) {
      if (error) *error = code;
      // A missing file is the caller's to judge (creation makes it).
      if (!error || code == platform::kErrorSharingViolation) ZEMTA_REPORT(code ? code : systemError());
      // The code is left as the last error, so a caller that passed error and stays silent can
      // still see why.
      platform::setLastError(code);
      return -1;
    }
  } else {
    // The temporary flag is dropped here: it is meant only for the direct creation of the file.
    if (BtreeExOpen(disk.rootTree, treeMode & ~btreeex::kFlagTemporary) != 0) {
      if (error) *error = platform::lastError();
      return -1;
    }
    file = BtreeExGetHandle(disk.rootTree);
  }
  disk.file = file;
  // The state becomes the requested mode plus whatever open and held marks were kept. The dirty
  // mark is gone because the in-memory header is reread below.
  disk.state = requested | kept;
  bool rolledBack = false;
  // Attaching may roll the file back to its last write-back; rolledBack reports whether it did.
  if (!journalAttach(file, disk.path, &rolledBack)) {
    uint32_t code = systemError();
    ZEMTA_REPORT(code);
    FileExDiskCloseFile(disk, true);
    return -1;
  }
  if (rolledBack && rootHoldsFile(disk)) {
    // The root tree read its root before the file was put back: open it
    // again on the file as it now is.
    journalDetach(file);
    BtreeExClose(disk.rootTree);
    if (BtreeExOpen(disk.rootTree, treeMode & ~btreeex::kFlagTemporary) != 0) {
      // The root tree failed to reopen and the file went with it, so the disk is marked closed
      // without calling the close routine.
      disk.file = 0;
      disk.state = 0;
      return -1;
    }
    file = disk.file = BtreeExGetHandle(disk.rootTree);
    journalAttach(file, disk.path, &rolledBack);
  }
  if (rootHoldsFile(disk)) {
    uint32_t code = 0;
    if (!diskRead(disk, 0, disk.header, kBlock, &code)) {
      ZEMTA_REPORT(code);
      FileExDiskCloseFile(disk, true);
      return -1;
    }
    // The header may have come back from the roll-back journal: check it as
    // a header read from any file.
    if (!headerIsSound(disk.header, diskSize(disk))) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      FileExDiskCloseFile(disk, true);
      return -1;
    }
    // The free-block run and pending queue in memory describe the file as it was before this open,
    // so they are emptied. Space flush (argument 1) then runs against the header just read.
    disk.state &= ~kStateDirty;
    disk.cacheCount = disk.taken = disk.queueCount = 0;
    if (BtreeExSpaceFlush(&disk, 1) < 0) {
      FileExDiskCloseFile(disk, true);
      return -1;
    }
  }
  return 0;
}

int32_t FileExDiskFlushAll(Disk& disk) {
  int32_t result = 0;
  // The log disk is written back first, even when this disk's own file is closed. A failure there
  // still lets this disk's write-back go ahead.
  if (disk.logDiskHandle && disk.logDiskHandle->file != 0 && FileExDiskFlushAll(*disk.logDiskHandle) != 0) result = -1;
  if (disk.file == 0) return result;
  if (disk.spaceTree != -1 && BtreeExSpaceFlush(&disk, 0) < 0) result = -1;
  // The loop walks a copy of the handle list, so it stays valid even if an entry's flush changes
  // disk.handles.
  for (Entry* entry : std::vector<Entry*>(disk.handles))
    if (entry) FileExEntryFlush(disk, *entry, &result);
  if (disk.headerDirty()) {
    uint32_t code = 0;
    // Only the first 488 bytes are written. Bytes 488–511 were handed to the three disk trees as
    // their root slots (see the tree layouts in FileExDiskCreate), and writing them from the
    // in-memory copy could overwrite those roots.
    if (!diskWrite(disk, 0, disk.header, kDirtyPart, &code)) {
      ZEMTA_REPORT(code);
      result = -1;
    } else {
      disk.state &= ~kStateDirty;
    }
  }
  for (int32_t tree : {disk.cachedTree, disk.currentTree, disk.idTree, disk.spaceTree, disk.rootTree})
    if (tree != -1 && BtreeExFlush(tree) != 0) result = -1;
  // The journal is committed only when every step above succeeded. Otherwise it is left
  // uncommitted.
  if (result == 0 && !journalCommit(disk.file)) {
    ZEMTA_REPORT(systemError());
    result = -1;
  }
  return result;
}

int32_t FileExDiskCloseFile(Disk& disk, bool force) {
  if (!force) {
    // A non-forced close leaves the file open while handles are accessed or any entry is open or
    // held. Forced closes skip these checks.
    if (disk.accessed > 0) return 0;
    for (Entry* entry : disk.handles)
      if (entry && (entry->state & (kStateOpen | kStateHeld))) return 0;
  }
  if (disk.file == 0) {
    disk.state = 0;
    return 0;
  }
  if (!force && (disk.state & (kStateOpen | kStateHeld))) return 0;
  // A failed write-back is reported as -1 but does not stop the close: the file is still closed
  // and the state cleared.
  int32_t result = FileExDiskFlushAll(disk) == 0 ? 0 : -1;
  const ZemtaFileHandle file = disk.file;
  journalDetach(file);
  // The else branch closes a file the root tree does not own, such as one opened directly before
  // the root tree exists.
  if (rootHoldsFile(disk) && BtreeExGetHandle(disk.rootTree) == file) {
    // Closing the root tree closes the file and every tree that borrowed it.
    if (BtreeExClose(disk.rootTree) != 0) result = -1;
  } else if (!ZemtaCloseFile(file)) {
    ZEMTA_REPORT(systemError());
    result = -1;
  }
  disk.file = 0;
  disk.state = 0;
  disk.accessed = 0;
  return result;
}

int32_t FileExDiskHold(Disk& disk) {
  // A disk opened with FileExDiskOpen is already open and needs no hold. Holds do not nest: there
  // is one held bit, and the first FileExDiskUnhold clears it.
  if (disk.state & kStateOpen) return 0;
  if (FileExDiskOpenFile(disk, kImplicitMode, nullptr) != 0) return -1;
  disk.state |= kStateHeld;
  return 0;
}

int32_t FileExDiskUnhold(Disk& disk) {
  if (disk.state & kStateOpen) return 0;
  disk.state &= ~kStateHeld;
  // The close is non-forced, so accessed or open entries keep the file open past the unhold.
  return FileExDiskCloseFile(disk, false);
}

// --- paths ---------------------------------------------------------------------

void entryKeyOf(const uint8_t name[128], uint8_t key[14]) { std::memcpy(key, name, 14); }

// The name tree's root slot is the folder block plus 496, passed as low and high 32-bit halves.
// Order 8, key type 4 and 14-byte keys match the disk's root tree. No file handle is given, and
// FileExGetFuncOf supplies the block allocator and names the root tree as the shared tree.
int32_t openFolderTree(Disk& disk, int64_t position) {
  return BtreeExCreate(nullptr, static_cast<uint32_t>(position + kFieldFirstRoot),
                       static_cast<uint32_t>(static_cast<uint64_t>(position + kFieldFirstRoot) >> 32), 8, 4, 14,
                       disk.owner, FileExCmpEntryKey, 0, &disk, 0, FileExGetFuncOf);
}

namespace {

bool treeUsedByHandle(const Disk& disk, int32_t tree) {
  for (const Entry* entry : disk.handles)
    if (entry && (entry->firstTree == tree || entry->secondTree == tree)) return true;
  return false;
}

}  // namespace

void FileExDiskDropDirTree(Disk& disk) {
  // Only one folder tree is cached at a time. It is released only when it is neither the current
  // folder's tree nor a tree of an open entry; in every case it is forgotten.
  if (disk.cachedTree == -1) return;
  if (disk.cachedTree != disk.currentTree && !treeUsedByHandle(disk, disk.cachedTree))
    BtreeExRelease(disk.cachedTree);
  disk.cachedTree = -1;
}

int64_t lookUpName(Disk& disk, int32_t tree, const uint8_t name[128], uint8_t* record) {
  uint8_t key[14];
  entryKeyOf(name, key);
  // Candidates are read aside: the caller's record gets the entry found
  // only, so that a record made after a lookup that found none starts from
  // its own bytes, not from another entry's (its tree roots among them).
  uint8_t block[kBlock];
  // The run of equal keys: from the entry after the last one less than the key.
  uint64_t position = 0;
  // found is 0 when no key is less than the searched key. The cursor is then reset so that the
  // following Next calls begin the run from the start of the tree.
  int32_t found = BtreeExLess(tree, &position, key);
  if (found < 0) return -1;
  if (found == 0 && BtreeExSetCurPos(tree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0) != 0) return -1;
  uint8_t stored[14];
  while ((found = BtreeExNext(tree, &position, stored)) == 1) {
    // Several names can share a 14-byte key, for example two names that agree in their first 14
    // bytes. So each entry in the run of equal keys is read and its full 128-byte name compared;
    // the scan stops at the first different key.
    if (FileExCmpEntryKey(stored, key, 14) != 0) break;
    uint32_t code = 0;
    if (!diskRead(disk, static_cast<int64_t>(position), block, kBlock, &code)) {
      ZEMTA_REPORT(code);
      return -1;
    }
    if (std::memcmp(block + kFieldName, name, 128) == 0) {
      if (record) std::memcpy(record, block, kBlock);
      return static_cast<int64_t>(position);
    }
  }
  // 0 when the run ended without a match or the tree had no more entries; -1 when Next failed.
  return found < 0 ? -1 : 0;
}

int32_t FileExSplitPath(const char* path, int32_t length, std::string* folder, uint8_t name[128]) {
  // The name is zeroed first, so a short leaf stays zero-padded to 128 bytes, the form lookUpName
  // compares.
  std::memset(name, 0, 128);
  if (!path) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (length < 0) {
    const size_t size = std::strlen(path);
    if (size >= kMaxPath) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    // Text form: split at the last backslash. For "\docs\a.txt" the folder is "\docs" and the name
    // "a.txt"; a path with no backslash has an empty folder.
    const char* slash = std::strrchr(path, '\\');
    const char* leaf = slash ? slash + 1 : path;
    const size_t leafSize = std::strlen(leaf);
    if (leafSize > 127) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    folder->assign(path, slash ? static_cast<size_t>(slash - path) : 0);
    std::memcpy(name, leaf, leafSize);
    return 0;
  }
  // Binary form: the last 14 bytes are an ID key, preceded by up to 256 bytes of folder path.
  // Example: length 20 gives a 6-byte folder "\docs\", which is stored as "\docs".
  if (length < 14 || length - 14 > 256) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const auto* key = reinterpret_cast<const uint8_t*>(path) + length - 14;
  const size_t folderSize = static_cast<size_t>(length - 14);
  // A non-empty folder part must end in a backslash. The key's bytes 0, 1, 12 and 13 must be zero,
  // and its 64-bit value at bytes 2–9 must be nonzero.
  if ((folderSize > 0 && path[folderSize - 1] != '\\') || key[0] || key[1] || key[12] || key[13] ||
      get_u64le(key + 2) == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  folder->assign(path, folderSize > 0 ? folderSize - 1 : 0);
  std::memcpy(name, key, 14);
  return 0;
}

int32_t FileExResolvePath(Disk& disk, const char* path, int32_t length, Resolved* out) {
  std::string folder;
  if (FileExSplitPath(path, length, &folder, out->name) != 0) return -1;
  // binary records which form was split, so that the name holds an ID key rather than text.
  out->binary = length >= 0;
  const bool absolute = path[0] == '\\';
  int32_t tree = disk.rootTree;
  uint64_t folderId = 0;
  int64_t folderPosition = 0;
  // A path not starting with a backslash is resolved from the current folder when one is set, and
  // from the root otherwise.
  if (!absolute && disk.currentSet) {
    tree = disk.currentTree;
    folderId = disk.currentId;
    folderPosition = disk.currentPosition;
  }
  size_t at = 0;
  // Components are taken between backslashes; empty ones, from a leading or doubled backslash, are
  // skipped. at passes the end only after the last component.
  while (at <= folder.size()) {
    size_t end = folder.find('\\', at);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    uint8_t name[128] = {};
    if (part.size() > 127) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    std::memcpy(name, part.data(), part.size());
    uint8_t* record = disk.blockBuffer;
    // Each component's record lands in the disk's shared block buffer, overwriting what the
    // previous lookup left there.
    const int64_t position = lookUpName(disk, tree, name, record);
    if (position < 0) return -1;
    // A missing folder is both reported and left as the last error, as file-not-found.
    if (position == 0) {
      ZEMTA_REPORT(platform::kErrorFileNotFound);
      platform::setLastError(platform::kErrorFileNotFound);
      return -1;
    }
    if (!(get_u32le(record + kFieldAttributes) & kAttrDirectory)) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
      return -1;
    }
    folderId = get_u64le(record + kFieldId);
    folderPosition = position;
    int32_t next = -1;
    // A folder's tree is reused from an open entry on that block that is not an index, then from
    // the current folder; only failing both is a new one opened.
    for (Entry* entry : disk.handles)
      if (entry && entry->position == position && entry->firstTree != -1 && !(entry->typeFlags() & kTypeIndex))
        next = entry->firstTree;
    if (next == -1) {
      if (disk.currentSet && disk.currentPosition == position) {
        next = disk.currentTree;
      } else {
        // Opening a new tree first releases the previous cached one. For "\a\b\c", a's tree is
        // opened and cached, then replaced by b's, and b's tree is returned with the name "c". A
        // tree returned here may therefore be released by the next resolve that opens a folder
        // tree.
        FileExDiskDropDirTree(disk);
        next = openFolderTree(disk, position);
        if (next == -1) return -1;
        disk.cachedTree = next;
      }
    }
    tree = next;
  }
  out->tree = tree;
  out->folderId = folderId;
  out->folderPosition = folderPosition;
  return 0;
}

}  // namespace zemta::container

namespace container = zemta::container;
using zemta::get_u16le;
using zemta::get_u32le;
using zemta::put_u16le;
using zemta::put_u32le;
using zemta::container::get_u64le;
using zemta::container::put_u64le;
using container::Disk;

namespace zemta::container {

int32_t FileExGetFuncOf(void* userData, BtreeExAllocFunc* alloc, BtreeExFreeFunc* release, int32_t* shared) {
  // userData is the disk handle each tree was created with. shared receives the root tree, whose
  // file the other trees use.
  Disk* disk = findDisk(userData);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  if (alloc) *alloc = FileExBlockAlloc;
  if (release) *release = FileExBlockFree;
  if (shared) *shared = disk->rootTree;
  return 0;
}

}  // namespace zemta::container

ZEMTA_API int32_t FileExGetFunc(FileExDiskHandle handle, void* allocate, void* release, int32_t* rootTree) {
  // Thin exported form: the untyped out-pointers are cast to the allocator and free function
  // types.
  return container::FileExGetFuncOf(handle, static_cast<BtreeExAllocFunc*>(allocate),
                                    static_cast<BtreeExFreeFunc*>(release), rootTree);
}

ZEMTA_API FileExDiskHandle FileExDiskCreate(const char* path, const char* title, void* ownerWindow, int32_t type) {
  if (!path || !*path || std::strlen(path) >= container::kMaxPath) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return nullptr;
  }
  auto& table = container::diskTable();
  size_t slot = zemta::kNoSlot;
  try {
    // A failed allocation leaves slot at kNoSlot and is reported below as no memory.
    slot = table.reserve(std::make_unique<Disk>());
  } catch (const std::bad_alloc&) {
  }
  if (slot == zemta::kNoSlot) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  Disk* disk = table.at(slot);
  // The slot is recorded before publish, so the disk is complete when it becomes visible in the
  // table.
  disk->slot = slot;
  table.publish(slot);
  disk->path = path;
  if (title) disk->title.assign(title, std::min<size_t>(std::strlen(title), 127));
  disk->owner = ownerWindow;
  disk->temporary = type == FILEEX_DISK_TEMPORARY;
  disk->logDisk = type == FILEEX_DISK_LOG;
  // From here on a failure releases the disk through the public release path. That path finds it,
  // because the check word is set from construction.
  auto fail = [&]() -> FileExDiskHandle {
    FileExDiskRelease(disk);
    return nullptr;
  };

  // A temporary disk always starts from a deleted file, so it is always made fresh.
  if (disk->temporary) platform::deleteFile(disk->path);
  uint32_t error = 0;
  bool fresh = false;
  if (container::FileExDiskOpenFile(*disk, container::kImplicitMode, &error) != 0) {
    // A file held by another process is not created over; the open has already reported the
    // sharing violation.
    if (error == platform::kErrorSharingViolation) return fail();
    if (container::FileExDiskOpenFile(*disk, container::kImplicitMode | container::kStateCreate, &error) != 0) {
      if (error != 0) ZEMTA_REPORT(error);
      return fail();
    }
    fresh = true;
  }
  // A file that is still empty (made and never written, or a creation that
  // was rolled back) is made anew.
  if (!fresh && container::diskSize(*disk) == 0) fresh = true;
  if (fresh) {
    std::memset(disk->header, 0, container::kBlock);
    put_u32le(disk->header + container::kFieldTag, container::kDiskKind);
    std::memcpy(disk->header + container::kFieldDescription, disk->title.data(), disk->title.size());
    const uint64_t now = container::fileTimeNow();
    for (uint32_t field : {container::kFieldCreated, container::kFieldAccessed, container::kFieldWritten})
      put_u64le(disk->header + field, now);
    // 0x10 is the directory attribute; a temporary disk adds 0x100. Type flags 1 mark the first
    // tree, and temporary disks add 0x80000000. The whole 512-byte block is written, tree root
    // fields included.
    put_u32le(disk->header + container::kFieldAttributes, disk->temporary ? 0x110u : 0x10u);
    put_u32le(disk->header + container::kFieldTypeFlags, disk->temporary ? 0x80000001u : 1u);
    uint32_t code = 0;
    if (!container::diskWrite(*disk, 0, disk->header, container::kBlock, &code)) {
      ZEMTA_REPORT(code);
      return fail();
    }
  } else {
    uint32_t code = 0;
    if (!container::diskRead(*disk, 0, disk->header, container::kBlock, &code)) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      container::FileExDiskCloseFile(*disk, true);
      return fail();
    }
  }
  // Every block of a disk is whole (a write-back and a roll-back alike end
  // on a block): a file with part of a block is damaged, and is refused
  // before the open writes anything into it.
  const int64_t size = container::diskSize(*disk);
  if (!container::headerIsSound(disk->header, size) || size % container::kBlock != 0) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    container::FileExDiskCloseFile(*disk, true);
    return fail();
  }
  struct TreeLayout {
    int32_t* handle;
    uint32_t slot, order, keyType, keyLen;
    BtreeExCompareFunc compare;
  } trees[] = {
      {&disk->rootTree, container::kFieldFirstRoot, 8, 4, 14, container::FileExCmpEntryKey},
      {&disk->spaceTree, container::kFieldSpaceRoot, 10, 0x42, 8, container::FileExCmpBlockID},
      {&disk->idTree, container::kFieldSecondRoot, 10, 2, 8, container::FileExCmpUnsigned},
  };
  // The root tree is created first, so FileExGetFuncOf already names it as the shared tree when
  // the other two are made.
  for (const TreeLayout& layout : trees) {
    *layout.handle = BtreeExCreate(layout.handle == &disk->rootTree ? disk->path.c_str() : nullptr, layout.slot, 0,
                                   layout.order, layout.keyType, layout.keyLen, ownerWindow, layout.compare, 0, disk,
                                   disk->file, container::FileExGetFuncOf);
    if (*layout.handle == -1) {
      container::FileExDiskCloseFile(*disk, true);
      return fail();
    }
  }
  // The trees took blocks at the end of the file; their roots are in place.
  if (container::FileExDiskFlushAll(*disk) != 0) {
    container::FileExDiskCloseFile(*disk, true);
    return fail();
  }
  // Closed as a file of its own; from now on the root tree opens it.
  const ZemtaFileHandle file = disk->file;
  container::journalDetach(file);
  ZemtaCloseFile(file);
  disk->file = 0;
  disk->state = 0;
  if (disk->temporary) return disk;
  // Temporary disks return closed without system entries. Other disks are held while the system
  // entries are made, and the unhold runs even when making them failed.
  if (container::FileExDiskHold(*disk) != 0) return fail();
  const int32_t made = container::initSystemEntries(*disk);
  if (container::FileExDiskUnhold(*disk) != 0 || made != 0) return fail();
  return disk;
}

ZEMTA_API int32_t FileExDiskOpen(FileExDiskHandle handle, uint32_t mode) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  // 0xFFEFF drops the no-wait bit and the plain-access bit before the check. For example, 0x100103
  // leaves 3, which is accepted.
  const uint32_t access = mode & 0xFFEFF;
  if (access != 1 && access != 2 && access != 3 && access != 6) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_MODE);
    return -1;
  }
  if (container::FileExDiskOpenFile(*disk, mode, nullptr) != 0) return -1;
  // The open mark keeps the file open across holds, unholds and entry closes until
  // FileExDiskClose.
  disk->state |= container::kStateOpen;
  return 0;
}

ZEMTA_API int32_t FileExDiskClose(FileExDiskHandle handle) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  // Clears explicit opening and holds and the access count; the non-forced close still keeps the
  // file open while any entry is open or held.
  disk->state &= ~(container::kStateOpen | container::kStateHeld);
  disk->accessed = 0;
  return container::FileExDiskCloseFile(*disk, false);
}

ZEMTA_API int32_t FileExDiskFlush(FileExDiskHandle handle) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  // A closed disk has nothing pending: every close writes back first.
  if (disk->file == 0) return 0;
  if (container::FileExDiskFlushAll(*disk) != 0) return -1;
  // After the write-back, the file itself is flushed through the platform.
  if (!zemta::flushFile(disk->file)) {
    ZEMTA_REPORT(container::systemError());
    return -1;
  }
  return 0;
}

ZEMTA_API int32_t FileExDiskRelease(FileExDiskHandle handle) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  int32_t result = 0;
  // The order is log table, configuration entry, then the log disk, which is released recursively.
  // A failure is recorded, but the release goes on.
  if (disk->logTable && FileExRelease(disk->logTable, nullptr) != 0) result = -1;
  disk->logTable = nullptr;
  if (disk->config && FileExRelease(disk->config, nullptr) != 0) result = -1;
  disk->config = nullptr;
  if (disk->logDiskHandle && FileExDiskRelease(disk->logDiskHandle) != 0) result = -1;
  disk->logDiskHandle = nullptr;
  // Temporary results made on tables go with the disk.
  for (container::Entry* entry : std::vector<container::Entry*>(disk->handles)) {
    if (entry && entry->table && (entry->typeFlags() & container::kTypeTemporary)) {
      if (FileExRelease(entry, nullptr) != 0) result = -1;
    }
  }
  disk->state &= ~(container::kStateOpen | container::kStateHeld);
  // The forced close writes back before the entry objects are released below.
  if (container::FileExDiskCloseFile(*disk, true) != 0) result = -1;
  for (container::Entry* entry : std::vector<container::Entry*>(disk->handles))
    if (entry) container::releaseEntryObject(*disk, entry);
  disk->handles.clear();
  // The cached tree is dropped before the tree loop so it is never released twice; when it is also
  // the current tree, it is left for the loop.
  container::FileExDiskDropDirTree(*disk);
  for (int32_t* tree : {&disk->currentTree, &disk->idTree, &disk->spaceTree, &disk->rootTree}) {
    if (*tree != -1 && BtreeExRelease(*tree) != 0) result = -1;
    *tree = -1;
  }
  // Cleared before the temporary file is deleted and the slot removed, so the handle stops
  // resolving from here on.
  disk->check = 0;
  // A temporary file already gone is not an error.
  if (disk->temporary && !platform::deleteFile(disk->path) && platform::lastError() != platform::kErrorFileNotFound) {
    ZEMTA_REPORT(container::systemError());
    result = -1;
  }
  container::diskTable().remove(disk);  // the disk goes with its slot
  return result;
}

ZEMTA_API uint64_t FileExDiskGetDelCount(FileExDiskHandle handle) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return ~0ull;
  }
  // Parked blocks (u16 at 358) plus the free count (u64 at 376), read from the in-memory header
  // without opening the file. ~0 marks a bad handle.
  return get_u16le(disk->header + container::kFieldParkedCount) +
         get_u64le(disk->header + container::kFieldFreeCount);
}

ZEMTA_API int32_t FileExDiskGetName(FileExDiskHandle handle, char* buffer, int32_t length, int32_t mode) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  if (!buffer || length < 1 || (mode != 0 && mode != 1)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // Mode 0 restarts the listing at the first name; mode 1 continues from the cursor the previous
  // call stored in the disk.
  if (mode == 0) {
    disk->nameCursorNode = -1;
    disk->nameCursorIndex = 0;
  }
  if (container::FileExDiskHold(*disk) != 0) return -1;
  int32_t result = -1;
  uint64_t position = 0;
  // The stored node is split into low and high halves. The initial -1 gives all-ones in both, the
  // same start lookUpName uses.
  if (BtreeExSetCurPos(disk->rootTree, static_cast<uint32_t>(disk->nameCursorNode),
                       static_cast<uint32_t>(static_cast<uint64_t>(disk->nameCursorNode) >> 32),
                       disk->nameCursorIndex) == 0) {
    result = BtreeExNext(disk->rootTree, &position, nullptr);
    BtreeExGetCurPos(disk->rootTree, &disk->nameCursorNode, &disk->nameCursorIndex);
    if (result == 1) {
      uint32_t code = 0;
      if (container::diskRead(*disk, static_cast<int64_t>(position), disk->blockBuffer, container::kBlock, &code)) {
        // At most 128 bytes are copied. A name shorter than the buffer ends at its zero padding; a
        // full 128-byte name copied into a buffer of 128 bytes or fewer has no terminator.
        std::memcpy(buffer, disk->blockBuffer + container::kFieldName, std::min<int32_t>(length, 128));
      } else {
        ZEMTA_REPORT(code);
        result = -1;
      }
    }
  }
  if (container::FileExDiskUnhold(*disk) != 0) result = -1;
  // 1 for each name returned; otherwise Next's result, or -1 when reading the block or the unhold
  // failed.
  return result;
}
