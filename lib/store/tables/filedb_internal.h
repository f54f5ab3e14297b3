// The inside of the table layer, shared by filedb.cpp (tables and records),
// index_keys.cpp (index files and keys) and the project database, which holds
// tables open, walks their indexes and keeps record-buffer rows in step.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/store/tables/remote_table.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"

namespace zemta::filedb {

constexpr uint32_t kTableCheckWord = 0x25340000;
constexpr size_t kMaxTables = 128;
constexpr size_t kMaxIndexes = 32;
constexpr size_t kMaxCallerBuffers = 8;
constexpr size_t kMaxPath = 259;
constexpr size_t kDisplayNameSize = 128;
constexpr uint32_t kCountUnknown = 0xFFFFFFFFu;

// Table open-state bits beside the open mode.
constexpr uint32_t kModeNoWait = 0x100;
constexpr uint32_t kModeOpenAlways = 0x8000;
constexpr uint32_t kModeNoWriteThrough = 0x100000;

// Index entry state bits beside the B-tree open mode.
constexpr uint32_t kIndexDirty = 0x1000;
constexpr uint32_t kIndexHeldEx = 0x10000;
constexpr uint32_t kIndexNoWriteThrough = 0x100000;

// The index file header and its two magics.
constexpr uint32_t kIndexHeaderLen = 48;
constexpr uint32_t kMagicLen = 12;
extern const char kCleanMagic[kMagicLen + 1];  // "ZEMTA BTRX\r\n"
extern const char kDirtyMagic[kMagicLen + 1];  // "RXBTA MTZE\r\n"

struct IndexEntry {
  int32_t check = 0;   // ~handle while the entry is sound
  int32_t handle = -1; // B-tree handle; -1 none
  uint32_t state = 0;  // 0 closed; B-tree mode | kIndexDirty | kIndexHeldEx | kIndexNoWriteThrough
  uint16_t order = 0;
  uint16_t keyType = 0;
  int16_t keyDesc = 0;  // simple key: record offset; composite: -(number of parts)
  uint16_t keyLen = 0;
  uint16_t fieldWord = 0;
  BtreeCompareFunc compare = nullptr;
  std::string path;
  std::array<FileIndexKeyPart, FILEIDX_MAX_PARTS> parts{};
  int32_t sourceTable = 0;  // 0: the table's own index
  int32_t sourceIndex = -1, linkIndex = -1, ownIndex = -1;
  int32_t remoteIndex = 0;
  // A close dropped records the file refused while their keys were in the
  // tree, or the disk refused a change of the tree itself (a full disk): its
  // dirty magic stays, and the next keyed write or search builds it anew.
  bool leftDirty = false;

  bool own() const { return sourceTable == 0; }
  bool composite() const { return keyDesc < 0; }
  int partCount() const { return keyDesc < 0 ? -keyDesc : 0; }
  bool sound() const { return check == ~handle; }
};

struct Table {
  FileDBHandle handle = 0;
  int32_t check = 0;  // id - kTableCheckWord
  uint16_t id = 0;
  std::string path;
  uint16_t headerLen = 0;
  uint16_t recordLen = 0;
  ZemtaFileHandle file = 0;
  uint32_t mode = 0;    // current open mode, 0 closed
  bool held = false;    // internal hold
  bool heldEx = false;  // FileDBOpenEx
  bool lingerHold = false;  // the FileDBOpenEx hold lingers after its close
  bool lingers = false;     // closed by FileDBCloseEx, still held open
  // A lingering hold let go (FileDBLetGoLinger): the file still open, its
  // sharing given up, for a FileDBOpenEx in the same mode (letGoMode) to
  // take up again; 0 when none.
  ZemtaFileHandle letGo = 0;
  uint32_t letGoMode = 0;
  int32_t cached = -1;
  uint32_t count = kCountUnknown;
  // The record count while FileDBOpenEx holds the local file open: no other
  // open may write it then (a write open shares nothing, a read open shares
  // reading only), so it changes only through this table and is not asked of
  // the system before every record. kCountUnknown otherwise, and after any
  // change of the file this table did not count itself.
  uint32_t heldCount = kCountUnknown;
  // Records appended while FileDBOpenEx holds the local file for writing
  // without write-through wait here, in record order from waitingFirst,
  // and reach the file in one write (flushWaiting) before anything reads,
  // writes, counts or closes the file: the hold keeps every other open out
  // meanwhile, and its indexes stay marked dirty until the records are in.
  std::vector<uint8_t> waiting;
  uint32_t waitingFirst = 0;
  // Records that waited so were dropped, their file refusing them (a full
  // disk), since FileDBRecordsDropped last asked: whoever let them wait
  // learns it even when the hold ended by another's call.
  bool recordsDropped = false;
  // Index files met with no tree in them by a call that needed one, and
  // built again from the records on its way (mendNoTree), oldest first,
  // until FileIdxTakeBuiltOnUse hands them over to be told.
  std::vector<std::string> builtOnUse;
  // While FileDBOpenEx holds the local file for writing, no other open can
  // change it either: its records are read into memory whole at the hold's
  // first record read (up to kHeldImageLimit bytes) and read from there, and
  // every write of the file through this table is copied into the image.
  // heldImageFile is the open file the image belongs to (0: no image).
  std::vector<uint8_t> heldImage;
  ZemtaFileHandle heldImageFile = 0;
  // While FileDBOpenEx holds the local file for reading only, nothing can
  // change it either: a scan's records are read in blocks (kReadAheadBytes),
  // so that it costs one system call a block, not one a record.
  // readAheadFile is the open file the block belongs to (0: no block), and
  // readAheadFirst the number of its first record.
  std::vector<uint8_t> readAhead;
  uint32_t readAheadFirst = 0;
  uint32_t readAheadNext = 0;  // the record after the last one read
  ZemtaFileHandle readAheadFile = 0;
  // Records written without write-through since the file was last synced:
  // they go to the disk before an index is marked clean over them.
  bool recordsUnsynced = false;
  std::vector<uint8_t> header;
  std::vector<uint8_t> images;  // cached record image, then a scratch image
  // A write's keys before and after, and which indexes it changes (kept
  // between writes so that a run of appends allocates nothing).
  std::vector<uint8_t> oldKey, newKey;
  std::vector<char> keysChanging;
  std::vector<IndexEntry> indexes;
  std::vector<std::unique_ptr<uint8_t[]>> callerBuffers;
  std::string displayName;
  HWND owner = nullptr;
  bool notifySuppressed = false;
  bool notifyPending = false;
  bool appended = false;
  bool lastRead = false;
  uint32_t storageKind = 0;  // kRemoteRecordStore: records kept by the remote file service
  std::vector<RemoteColumn> remoteColumns;

  bool remote() const { return storageKind == kRemoteRecordStore; }

  uint8_t* cachedImage() { return images.data(); }
  uint8_t* scratchImage() { return images.data() + recordLen; }
  uint32_t recordOffset(uint32_t n) const { return headerLen + n * static_cast<uint32_t>(recordLen); }
};

// The table of a handle whose check word holds; null otherwise (unreported).
Table* findTable(FileDBHandle handle);
// findTable, reporting a bad handle (0x20000102) when there is none.
Table* checkedTable(FileDBHandle handle);

// Per-call open in a mode (nothing when held or already open so), with the
// records waiting in memory written first; reports.
bool openTable(Table& table, uint32_t mode);
// Writes the records waiting in memory to the file in one write. False, with
// the failure reported, when it failed: they wait on for the next try.
bool flushWaiting(Table& table);
// Closes the file and the indexes opened for the call, unless held. False
// when a close failed (reported). With letGo the files are let go instead
// of closed where their writes went in (Table::letGo, BtreeLetGo).
bool closeTable(Table& table, bool letGo = false);
// Internal hold: open in the mode and keep open until releaseHold.
bool holdTable(Table& table, uint32_t mode);
void releaseHold(Table& table);
// Ends a lingering hold: the files close as at FileDBCloseEx. True when the
// table did not linger or closed cleanly.
bool endLinger(Table& table);
// Ends a lingering hold as endLinger does, its files let go instead of
// closed unless letGo is false (FileDBLetGoLinger).
bool letGoLinger(Table& table, bool letGo = true);
// A lingering hold's waiting records written while it goes on; let go
// (letGoLinger) when an index it changed must be marked clean first, or
// when the write failed. False when a write or close failed.
bool settleLinger(Table& table);
// Ends every lingering hold of the calling thread's tables: true when one
// was ended (so that an open refused for sharing may be tried again).
bool endLingeringHolds();
// The record count from the file size (0x20000002 when malformed).
bool fileRecordCount(Table& table, uint32_t& count);

// A temporary index of the table (temp_index.cpp) at that address; null
// when there is none (unreported).
IndexEntry* findTempIndex(const Table& table, const void* entry);

// Index layer (index_keys.cpp).
void buildKey(const IndexEntry& entry, const uint8_t* record, uint8_t* key);
// Deletes the file of index i and builds it anew in the same place, from the
// table's records (the entry keeps its links).
int32_t rebuildIndex(Table& t, size_t i, const char* title);
// Index i built anew first when it was left dirty (IndexEntry::leftDirty),
// so that a search never walks a tree the disk took half of: false when the
// build failed (reported). A table that holds records waiting for the disk
// keeps its index until they are in.
bool mendLeftDirty(Table& t, size_t i);

// Index i of the table marked as being built by this engine while one lives
// (platform::FileWorkMark on the table's file, in the slot of the index's
// number), from before its file is removed until its header is written.
// Another register that meets the index with no tree in its file (removed,
// made anew, half built) sees the mark and waits for the build instead of
// building over it; a build a kill stopped leaves no mark, so whoever meets
// the index next builds it. A build nested in another of the same table and
// index (FileAddIndex under rebuildIndex) shares its mark. A table whose
// file is not on the local disk is marked nowhere.
class IndexBuildMark {
 public:
  IndexBuildMark(const Table& t, size_t i);
  ~IndexBuildMark();
  IndexBuildMark(const IndexBuildMark&) = delete;
  IndexBuildMark& operator=(const IndexBuildMark&) = delete;
  // False, with 32 as the last error, while another open holds the mark.
  bool taken() const { return taken_; }

 private:
  FileDBHandle table_ = 0;
  size_t index_ = 0;
  bool taken_ = false;
  bool counted_ = false;
};
// Whether index e's file holds no tree a call could use: missing, shorter
// than its header, root offset and one node, not a whole number of nodes
// after them, or its header never written (a build stopped before its end).
// False, with error set, when the file could not be looked at (32: another
// open holds it); error 0 otherwise.
bool holdsNoTree(const IndexEntry& e, uint32_t& error);
// Own index i of a table that is not open for the call (or is held), whose
// tree a call could not open (failedWith: why), built again from the
// table's records when its file holds no tree and no other engine marks it
// as being built: true when the tree is to be opened again (built here and
// noted in Table::builtOnUse, or built by the other meanwhile). False with
// 32 while another open builds it or holds its file; else false with
// failedWith (its file holds a tree: the open failed for another cause), or
// the build's own failure.
bool mendNoTree(Table& t, size_t i, uint32_t failedWith);
// Opens own index i's tree for one call (BtreeOpen) in mode, an index met
// with no tree in its file mended on the way (mendNoTree) and opened again;
// nothing is told of a tree that does not open until it is known not to be
// one of those. False when it does not open (reported, unless another open
// holds it). The entry may be another one after it: callers look it up
// again by its number.
bool openIndexTree(Table& t, size_t i, uint32_t mode);
// Opens a tree for one call, or held (BtreeOpenEx), with the library's
// boxes quiet, and looks that a build wrote its header: false with error
// (ZEMTA_ERR_FILE_FORMAT for a header never written, the tree closed again)
// and nothing told, since the caller may build it again. One another open
// holds is opened again aloud where the boxes are on, so that the wait
// dialog waits for it as ever.
bool openTreeQuietly(int32_t handle, uint32_t mode, bool hold, uint32_t& error);
// Whether a build wrote the header of an open tree (indexHeaderNeverWritten
// of what it holds): true when the header cannot be read (its read tells).
bool treeHeaderWritten(int32_t handle);
BtreeCompareFunc chooseCompare(uint32_t keyType, uint32_t keyLen);
// The compare for a field of the project's tables: its flags, type code and
// item type decide (signed item types compare signed, floats as floats).
BtreeCompareFunc projectIndexCompare(uint32_t fieldFlags, uint32_t typeCode, uint32_t itemType, uint32_t keyLen);
int32_t compareBytes(const void* stored, const void* given, uint32_t keyLen);
int32_t compareSigned(const void* stored, const void* given, uint32_t keyLen);
int32_t compareUnsigned(const void* stored, const void* given, uint32_t keyLen);
int32_t compareFloat(const void* stored, const void* given, uint32_t keyLen);
int32_t compareAlphaNumeric(const void* stored, const void* given, uint32_t keyLen);
int32_t compareKeyword(const void* stored, const void* given, uint32_t keyLen);

// The 48-byte index header: fields and check word (words add up to 0).
struct IndexHeader {
  uint16_t tableId = 0;
  uint16_t order = 0;
  uint16_t recordLen = 0;
  int16_t keyDesc = 0;
  uint16_t keyLen = 0;
};
void writeIndexHeader(uint8_t* out, const IndexHeader& fields, bool clean);
uint16_t indexHeaderSum(const uint8_t* header);
// Whether an index file's first bytes (`done` of them read, at most a
// header's length) are those of a header never written whole: none, or its
// first half at most with zeros after it, as a build a kill stopped leaves
// them. Such a file is built again from its table without a word: a kill is
// no damage.
bool indexHeaderNeverWritten(const uint8_t* header, uint32_t done);
uint32_t indexNodeSize(uint32_t order, uint32_t keyLen);

// The progress of an index build (the window framework shows the dialog).
struct IndexBuildProgress {
  std::function<void(const std::string& caption, uint32_t steps)> begin;
  std::function<void()> step;
  std::function<void()> end;
};
IndexBuildProgress setIndexBuildProgress(IndexBuildProgress progress);

// The local data path of FileSetLocPath.
std::string localDataPath();

}  // namespace zemta::filedb
