// Index files of tables: one B-tree file per index (zemta/btree.h) with a
// 48-byte header of its own (described in lib/store/tables/index_keys.cpp), over a
// field of the records or up to three fields joined into one composite key.
// Index entries point at records by file offset: header length + n x record
// length for record n.
#pragma once

#include "zemta/btree.h"
#include "zemta/export.h"
#include "zemta/filedb.h"

// One part of a composite key. Types 0 and 1 contribute the field's bytes;
// type 2 and above the field's unsigned value as 2 x length upper-case
// hexadecimal digits, so that numbers sort by value under a byte compare.
typedef struct FileIndexKeyPart {
  uint16_t type;
  uint16_t offset;
  uint16_t length;
} FileIndexKeyPart;

#define FILEIDX_MAX_PARTS 3
#define FILEIDX_RECORD_ORDER 9999

// Adds an index to the table and makes sure its file is sound: created when
// missing, rebuilt from the records when broken or left dirty. keyDesc is the
// key's record offset, or for a composite key minus the number of parts (then
// parts holds them and keyLen is the sum of their contributions). A null
// compare chooses one by keyType (an item type).
ZEMTA_API int32_t FileAddIndex(FileDBHandle table, const char* path, uint32_t order, uint32_t keyType,
                               int32_t keyDesc, uint32_t keyLen, uint32_t fieldWord, BtreeCompareFunc compare,
                               const FileIndexKeyPart* parts, const char* progressTitle);
// Builds the composite key of a record image for index index.
ZEMTA_API int32_t FileMakeCplIndexKey(FileDBHandle table, int32_t index, void* key, const void* record);
// The first own index over a key at that offset and of that length; offset -1
// gives FILEIDX_RECORD_ORDER. -1 when none (reported unless quiet).
ZEMTA_API int32_t FileGetIndexPos(FileDBHandle table, int32_t keyOffset, int32_t keyLen, int32_t quiet);
// Copies the path of the table's own index file n (0 on, in the order they
// were added; up to 260 bytes with its zero), as FileDBGetPathName does for
// the table file: its length; 0 (out empty) past the last own index.
ZEMTA_API int32_t FileGetIndexPathName(FileDBHandle table, int32_t n, char* out);
// 0 no record has the key, 1 one record, 2 several; recordNumber receives the
// first in index order (-1 when none).
ZEMTA_API int32_t FileIdxEqu(FileDBHandle table, int32_t index, int32_t* recordNumber, const void* key);
// Whether index index is out of step with the count records whose images
// are records[n], at recordNumbers[n], as those images would leave it: an
// entry of an image's key points at or past the table's end, or at that
// record while the table holds it with another key; or the index is not
// marked whole. 1 out of step, 0 not, -1 failure. It opens the table and
// the index once, and reads the entries of those keys and at most those
// records: a check in step with the records a caller is about to write,
// not with the size of the table.
ZEMTA_API int32_t FileIdxOutOfStep(FileDBHandle table, int32_t index, int32_t count, const int32_t* recordNumbers,
                                   const void* const* records);
// Whether two record images of length bytes each give index index different
// keys: 1 they do (or the images are shorter than the table's records), 0
// not, -1 failure.
ZEMTA_API int32_t FileIdxKeysDiffer(FileDBHandle table, int32_t index, const void* a, const void* b,
                                    uint32_t length);
// Whether a record image's key for index index is the key given, as the
// index compares keys (the entry a look-up found, checked against the
// record it points at): 1 it is, 0 not, -1 failure.
ZEMTA_API int32_t FileIdxRecordHasKey(FileDBHandle table, int32_t index, const void* record, const void* key);
// Whether the file of index index carries the mark of an index whose every
// change was finished: 1 it does, 0 not (a writer stopped inside a change,
// or the header is not sound), -1 failure.
ZEMTA_API int32_t FileIdxMarkedWhole(FileDBHandle table, int32_t index);
// An index of the table that a call met with no tree in its file (missing,
// empty, cut, or a build killed before it wrote its header) while no other
// register marked it as being built, and so built again from the table's
// records on its way, for the caller to tell: the oldest not taken yet, its
// path copied to out (260 bytes). 1 one was taken, 0 none is left, -1
// failure.
ZEMTA_API int32_t FileIdxTakeBuiltOnUse(FileDBHandle table, char* out);
