// The view's file operations: saving, flushing, checking, deleting and
// blanking the records of its main table, and the record list through which
// it moves (a filter's result, or a list its owner hands in).
#include <cassert>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/core/item_types.h"
#include "lib/core/library_locks.h"
#include "lib/core/report.h"
#include "lib/store/project/fileproj_internal.h"
#include "lib/views/edit/edit_object.h"
#include "lib/views/view/view_bind.h"
#include "lib/views/view/view_file_internal.h"
#include "lib/views/view/view_object.h"
#include "lib/views/view/view_registry.h"
#include "platform/base/message_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/filebuf.h"
#include "zemta/view.h"

namespace ui = platform::ui;

namespace zemta::views {

// Returns 0 when the view has no project or no main table, otherwise the project's handle for that
// table; every caller here treats 0 as no table.
FileDBHandle mainTableHandle(const ViewObject& view) {
  if (!view.project || !view.mainTable) return 0;
  return FileProjGetFdb(view.project, view.mainTable);
}

namespace {
// A record list holds count record numbers in an array of capacity.
[[maybe_unused]] bool listSound(const FileRecList& list) {
  // A list with no array passes with any non-negative count; positionCount ignores that count, so
  // it never reaches a caller.
  return list.count >= 0 && (list.items == nullptr || list.count <= list.capacity);
}
// Only a list with an array and at least one entry counts here; an allocated empty list, as an
// empty filter leaves, does not.
bool hasList(const ViewObject& view) {
  assert(listSound(view.recordList));
  return view.recordList.items != nullptr && view.recordList.count > 0;
}
}  // namespace

// With an array, positions are the list's entries, even when there are none, so an empty filter
// shows nothing; without one, every record of the table is a position. List {7,2,9} gives 3.
int32_t positionCount(const ViewObject& view) {
  assert(listSound(view.recordList));
  if (view.recordList.items != nullptr) return view.recordList.count;
  return static_cast<int32_t>(view.recordCount);
}

// Maps a position to a table record number: list {7,2,9}, position 1 gives record 2; with no list,
// position 1 is record 1. The append position, equal to the count, gives -1.
int32_t recordAtPosition(const ViewObject& view, int32_t position) {
  if (position < 0 || position >= positionCount(view)) return -1;
  if (view.recordList.items != nullptr) return static_cast<int32_t>(view.recordList.items[position]);
  return position;
}

// tempItemPlusOne holds the open cell edit's item index plus one, with 0 meaning none. Success is
// only a result above 0 from ViewDeleteItem, so a commit that fails also counts as failure.
bool endCellEdit(ViewObject& view, bool drop) {
  if (view.edit.tempItemPlusOne == 0) return true;
  return ViewDeleteItem(view.handle, view.edit.tempItemPlusOne - 1, drop ? 1 : 0) > 0;
}

// Three sources count as modified: bit 4 of any field's changed flags, the project's buffers for
// this view, and, if asked, the open cell edit's own flag. The unsigned compare also rejects a
// stale item index.
bool viewIsModified(ViewObject& view, bool withEdit) {
  for (const ViewItem& item : view.items)
    for (uint8_t flag : item.changed)
      if (flag & 4) return true;
  if (view.project && FileProjBufIsModify(view.project, view.handle)) return true;
  if (withEdit && view.edit.tempItemPlusOne != 0 && view.edit.tempItemPlusOne - 1u < view.items.size()) {
    EditObject* e = edit::checked(view.items[view.edit.tempItemPlusOne - 1].edit);
    if (e && e->modified) return true;
  }
  return false;
}

// The open cell edit goes first, dropped rather than committed, so nothing it held reaches the
// buffers that are then dropped. A failure of endCellEdit is ignored here.
void discardChanges(ViewObject& view) {
  endCellEdit(view, true);
  for (ViewItem& item : view.items)
    for (uint8_t& flag : item.changed) flag &= ~4;
  if (view.project) FileProjBufDropEdits(view.project, view.handle);
}

// Only the low 6 bits of type are used. Integers are read from a bit-packed field at position and
// size, sign-extended for signed types, and passed as 4 bytes. A 4-byte float is widened and
// passed as an 8-byte double, so 1.5f reaches ItemDataToStr as 1.5. Other types go as stored.
std::string fieldText(uint16_t type, uint16_t position, uint16_t size, const uint8_t* data, int32_t width) {
  type &= 0x3F;
  if (IsIntType(type)) {
    const uint32_t value = GetBitData(size, data, position, IsSignedIntType(type));
    uint8_t four[4];
    std::memcpy(four, &value, 4);
    return ItemDataToStr(type, width, four, 4);
  }
  if (IsFloatType(type) && size == 4) {
    float f;
    std::memcpy(&f, data, 4);
    const double wide = f;
    uint8_t eight[8];
    std::memcpy(eight, &wide, 8);
    return ItemDataToStr(type, width, eight, 8);
  }
  return ItemDataToStr(type, width, data, size);
}

// The view is always left with an empty list, which means the whole table; false means only that
// FileDeleteRecList failed, and the list is reset even then.
bool dropRecordList(ViewObject& view) {
  if (view.recordList.items == nullptr) {
    view.recordList = FileRecList{};
    return true;
  }
  const bool ok = FileDeleteRecList(&view.recordList) == 0;
  view.recordList = FileRecList{};
  return ok;
}

// The position is clamped to 0 through count, so the append position (count itself) can be
// reached: with 5 positions, 9 becomes 5 and -3 becomes 0. topRecord -1 lets the reload choose the
// top row. Only a failed reload gives -1.
int32_t seekPosition(ViewObject& view, int32_t position) {
  const int32_t count = positionCount(view);
  if (position < 0) position = 0;
  if (position > count) position = count;
  view.currentRecord = position;
  view.topRecord = -1;
  const int32_t reloaded = viewReloadRecords(view, position);
  // The bar shows where the view now stands: a new list, a save or a
  // filter moves it as a move of the bar does.
  updateRecordBar(view);
  return reloaded < 0 ? -1 : 0;
}

// Called after recordCount or the list changes, so the range follows the new size.
void refreshCount(ViewObject& view) { updateRange(view); }

// Internal callers go through the same public entry as outside callers, including its handle
// check.
int32_t viewFileSave(ViewObject& view, int32_t reseek) { return ViewFileSave(view.handle, reseek); }

namespace {

// The view is invalidated and its rows reloaded at the next position asked for.
void invalidateAll(ViewObject& view) {
  if (view.window) ui::invalidateWindow(view.window);
  view.topRecord = -1;
}

// currentRecord is -1 when no record is current; that counts as position 0.
int32_t currentPosition(const ViewObject& view) { return std::max(view.currentRecord, 0); }

// The record-buffer set that the view's main table is shown through.
bool mainSlot(ViewObject& view, fileproj::Project*& project, int32_t& setNumber, int32_t& slot) {
  // Fails when the project is not found, there is no main table, the project does not hold that
  // table, or no buffer set of this view is found for it.
  project = fileproj::findProject(view.project);
  if (!project || !view.mainTable) return false;
  const int32_t tableIndex = fileproj::tableIndexOf(*project, view.mainTable);
  if (tableIndex < 0) return false;
  return fileproj::findSlot(*project, view.handle, tableIndex, -1, setNumber, slot);
}

}  // namespace
}  // namespace zemta::views

using namespace zemta;
using namespace zemta::views;

// Order matters: the open cell edit ends first, then the field change bits are cleared, then the
// buffers are written. A failure of the cell edit stops everything before any flag is cleared.
ZEMTA_API int32_t ViewFileSave(ViewHandle handle, int32_t reseek) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!endCellEdit(*view)) return -1;
  for (ViewItem& item : view->items)
    for (uint8_t& flag : item.changed) flag &= ~4;
  if (view->project) {
    // A nonzero result from FileProjBufSaveAll is returned as it is, so callers may see codes
    // other than -1.
    const int32_t saved = FileProjBufSaveAll(view->project, view->handle, view->mainTable, 0, view->window);
    if (saved != 0) return saved;
  }
  if (ViewProjRefresh(view->handle) < 0) return -1;
  // With reseek 0 the view stays where it is after the refresh.
  if (reseek == 0) return 0;
  // Taken before the list may grow, so the view returns to the same position.
  const int32_t position = currentPosition(*view);
  if (hasList(*view)) {
    // A record saved as new is the table's last: it joins the list so that
    // it stays in sight. A list that already holds it (all the records, say)
    // keeps its size.
    const FileDBHandle table = mainTableHandle(*view);
    const int32_t records = table ? FileDBRecGetSize(table) : -1;
    if (records > 0) view->recordCount = static_cast<uint32_t>(records);
    // Example: the table now has 10 records and the list is {2,5}; record 9 is missing, so the
    // grown list becomes {2,5,9}. When the size is unknown (0 or less), present is true and the
    // list is not touched.
    const uint32_t last = records > 0 ? static_cast<uint32_t>(records - 1) : 0;
    const FileRecList& old = view->recordList;
    const bool present = records <= 0 || std::find(old.items, old.items + old.count, last) != old.items + old.count;
    if (!present) {
      FileRecList grown{};
      // Room for at least every table record, the old capacity and one more entry.
      const int32_t capacity = std::max({records, old.capacity, old.count + 1});
      grown.items = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(capacity) * sizeof(uint32_t)));
      if (!grown.items) {
        ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
        return -1;
      }
      grown.capacity = capacity;
      std::memcpy(grown.items, old.items, static_cast<size_t>(old.count) * sizeof(uint32_t));
      grown.count = old.count;
      grown.items[grown.count++] = last;
      // The grown array is a different array, so ViewFileSetRecList drops the old list and keeps
      // this one.
      if (ViewFileSetRecList(handle, &grown) != 0) return -1;
    }
  }
  // The old current record is given up; seekPosition sets the position taken above, clamped to the
  // list or table as it now stands.
  view->currentRecord = -1;
  return seekPosition(*view, position);
}

// Every row of every buffer set this view owns is written. A row still flagged edited or pending
// after its write stops the flush. The holds-record and changed bits are then cleared, so the
// reseek reads rows afresh from the table.
ZEMTA_API int32_t ViewFileFlush(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!endCellEdit(*view)) return -1;
  if (fileproj::Project* p = fileproj::findProject(view->project)) {
    for (size_t n = 0; n < p->sets.size(); ++n) {
      fileproj::BufferSet& set = *p->sets[n];
      if (set.owner != view->handle) continue;
      for (size_t k = 0; k < set.slots.size(); ++k) {
        if (FileProjBufSaveRow(view->project, static_cast<int32_t>(n), static_cast<int32_t>(k), 0, 0) != 0) return -1;
        // A row the write left edited or pending was not written.
        for (uint32_t flags : set.slots[k].flags)
          if (flags & (fileproj::kRowEdited | fileproj::kRowPending)) {
            ZEMTA_REPORT(ZEMTA_ERR_MEMORY_IN_USE);
            return -1;
          }
        for (uint32_t& flags : set.slots[k].flags) flags &= ~(fileproj::kRowHoldsRecord | fileproj::kRowChanged);
      }
    }
  }
  view->topRecord = -1;
  return seekPosition(*view, currentPosition(*view));
}

// Returns 1 when a list item grew or the main table's size changed (or force is set), 0 when
// nothing changed, and -1 on error. Example: recordCount 10 and the table now holds 12 with force
// 0: the count becomes 12, the range is refreshed and 1 is returned with no reseek.
ZEMTA_API int32_t ViewFileCheck(ViewHandle handle, int32_t force) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  // Lists of the main table grow by the records others added.
  bool grown = false;
  for (size_t i = 0; i < view->items.size(); ++i) {
    if (!(view->items[i].flags & kItemList) || !view->items[i].table) continue;
    // itemCheckSize runs for every list item, even after one has grown.
    const int32_t result = itemCheckSize(*view, i);
    if (result < 0) return -1;
    grown = grown || result > 0;
  }
  // A grown list item returns before the main table is checked.
  if (grown) return 1;
  const FileDBHandle table = mainTableHandle(*view);
  if (!table) return 0;
  const int32_t records = FileDBRecGetSize(table);
  if (records < 0) return -1;
  const bool changed = static_cast<uint32_t>(records) != view->recordCount;
  if (!force && !changed) return 0;
  const int32_t position = currentPosition(*view);
  view->recordCount = static_cast<uint32_t>(records);
  refreshCount(*view);
  // Only force reloads the rows; otherwise the range alone follows the new size.
  if (!force) return 1;
  view->currentRecord = -1;
  return seekPosition(*view, position) == 0 ? 1 : -1;
}

// The key is the first field of the table entry whose kind is 3. A missing project, main table or
// fdbId, or a table with no such field, is a bad parameter.
ZEMTA_API int32_t ViewFileReadSmall(ViewHandle handle, int32_t fdbId) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  fileproj::Project* p = fileproj::findProject(view->project);
  fileproj::TableEntry* entry = (p && view->mainTable && fdbId) ? fileproj::FileProjFindTable(view->project, fdbId)
                                                                 : nullptr;
  const fileproj::Field* key = nullptr;
  if (entry)
    for (const auto& f : entry->fields)
      if (f.kind() == 3) {
        key = &f;
        break;
      }
  if (!key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!endCellEdit(*view)) return -1;
  // The buffers are searched by that key's field id, and the view then refreshes from them.
  if (FileProjBufSearch(view->project, view->handle, fdbId, key->id()) < 0) return -1;
  return ViewProjRefresh(view->handle) < 0 ? -1 : 0;
}

// 1 when the current position is at or past the last, which is the append row; 0 when there is no
// main table.
ZEMTA_API int32_t ViewFileIsAppend(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view || !mainTableHandle(*view)) return 0;
  return view->currentRecord >= positionCount(*view) ? 1 : 0;
}

ZEMTA_API int32_t ViewFileIsDelRecPos(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return 0;
  // hasList is false for an empty list, so recordCount is the bound in that case.
  const int32_t count = hasList(*view) ? view->recordList.count : static_cast<int32_t>(view->recordCount);
  return view->currentRecord >= 0 && view->currentRecord < count ? 1 : 0;
}

// Deletes the table record at the current position. Example: list {3,7,9} at position 1 deletes
// record 7, and the list becomes {3,8}; at position 2 it deletes 9, the list becomes {3,7} and the
// position steps back to 1.
ZEMTA_API int32_t ViewFileDelRecPos(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!endCellEdit(*view)) return -1;
  const FileDBHandle table = mainTableHandle(*view);
  if (!table) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  int32_t record = -1;
  bool reseek = false;
  if (hasList(*view)) {
    FileRecList& list = view->recordList;
    const int32_t at = view->currentRecord;
    if (at < 0 || at >= list.count) {  // the append row of a filtered view: nothing to delete
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    record = static_cast<int32_t>(list.items[at]);
    std::memmove(list.items + at, list.items + at + 1, static_cast<size_t>(list.count - at - 1) * sizeof(uint32_t));
    --list.count;
    // The table closes the gap: the records behind the deleted one move down.
    for (int32_t i = 0; i < list.count; ++i)
      if (list.items[i] > static_cast<uint32_t>(record)) --list.items[i];
    // Steps back only when the deleted entry was the last, so the position stays on a list entry,
    // and never below 0.
    if (view->currentRecord >= list.count && view->currentRecord > 0) --view->currentRecord;
    assert(listSound(list) && view->currentRecord <= list.count);
  } else {
    record = view->currentRecord;
    if (record < 0 || record >= static_cast<int32_t>(view->recordCount)) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    // Deleting the last record moves the position back one: with 5 records, position 4 becomes 3.
    // Deleting the only record gives -1, which the seek below treats as 0.
    if (record + 1 >= static_cast<int32_t>(view->recordCount)) {
      --view->currentRecord;
      reseek = true;
    }
  }
  if (FileDBRecDelete(table, record, record, nullptr) != 0) return -1;
  // Guarded so that a count of 0 does not wrap.
  if (view->recordCount > 0) --view->recordCount;
  refreshCount(*view);
  if (reseek) return seekPosition(*view, std::max(view->currentRecord, 0));
  invalidateAll(*view);
  return seekPosition(*view, std::max(view->currentRecord, 0));
}

// Deletes, in table numbering, the record at the current position and every record after it, not
// just list entries. A list is dropped, so the view then shows the whole table. Example: 10
// records and first 6 delete 6 to 9, leaving 6 records and seeking to 5.
ZEMTA_API int32_t ViewFileDelRecPosAftAll(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!endCellEdit(*view)) return -1;
  const FileDBHandle table = mainTableHandle(*view);
  if (!table) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  int32_t first = view->currentRecord;
  if (hasList(*view)) {
    first = recordAtPosition(*view, view->currentRecord);
    view->currentRecord = -1;
    if (!dropRecordList(*view)) return -1;
  }
  const int32_t records = FileDBRecGetSize(table);
  // first is -1 at the append position or when no record is current.
  if (records < 0 || first < 0 || first >= records) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (FileDBRecDelete(table, first, records - 1, nullptr) != 0) return -1;
  view->recordCount = static_cast<uint32_t>(first);
  refreshCount(*view);
  invalidateAll(*view);
  return seekPosition(*view, std::max(first - 1, 0));
}

// Unlike ViewFileDelRecPos, the table record is deleted before the list is touched, no position
// steps back, and a bad position returns -1 without a report. List {3,7,9} at position 2 becomes
// {3,7}, and the seek clamps position 2 to the append row.
ZEMTA_API int32_t ViewFileRecDelete(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  const FileDBHandle table = mainTableHandle(*view);
  if (!view->project || !table) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  if (!endCellEdit(*view)) return -1;
  int32_t record = -1;
  FileRecList& list = view->recordList;
  if (list.items != nullptr) {
    if (list.count == 0 || view->currentRecord < 0 || view->currentRecord >= list.count) return -1;
    const int32_t at = view->currentRecord;
    record = static_cast<int32_t>(list.items[at]);
    if (FileDBRecDelete(table, record, record, nullptr) != 0) return -1;
    std::memmove(list.items + at, list.items + at + 1, static_cast<size_t>(list.count - at - 1) * sizeof(uint32_t));
    --list.count;
    // The table renumbers the records behind the deleted one; so does the
    // list, or it would point at their neighbours.
    for (int32_t i = 0; i < list.count; ++i)
      if (list.items[i] > static_cast<uint32_t>(record)) --list.items[i];
  } else {
    record = view->currentRecord;
    if (record < 0 || record >= static_cast<int32_t>(view->recordCount)) return -1;
    if (FileDBRecDelete(table, record, record, nullptr) != 0) return -1;
  }
  if (view->recordCount > 0) --view->recordCount;
  refreshCount(*view);
  invalidateAll(*view);
  return seekPosition(*view, view->currentRecord);
}

// Type 1 (or any type when there is no list yet) starts a fresh search. Types 2 and 3 pass the
// current list to FileIdxAndSear or FileIdxOrSear. If either key is null, the filter is removed
// and the whole table shows.
ZEMTA_API int32_t ViewFileSetFilter(ViewHandle handle, int32_t index, int32_t type, const void* fromKey,
                                    const void* toKey) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  const FileDBHandle table = mainTableHandle(*view);
  if (!view->project || !table) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  if (type < 1 || type > 3) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!endCellEdit(*view)) return -1;
  // Moving to the first record loses unsaved changes: a user who declines
  // keeps the view as it is, filter and all.
  if (viewIsModified(*view, false)) {
    const std::string caption = "警告";
    if (UnlockedMessageBox(view->window, "レコードの移動を行うと変更が失われます。実行しますか？", caption,
                           platform::kMbOkCancel | platform::kMbIconWarning | platform::kMbDefButton2) !=
        platform::kIdOk)
      return -1;
    discardChanges(*view);
  }
  // The view leaves its record before the list changes; a failed reload stops here with the list
  // as it was.
  if (seekPosition(*view, 0) != 0) return -1;
  if (fromKey && toKey) {
    int32_t result = 0;
    FileRecList& list = view->recordList;
    if (type == 1 || list.items == nullptr) {
      if (!dropRecordList(*view)) return -1;
      result = FileIdxSear(table, index, fromKey, toKey, &list, 0, 0);
    } else if (type == 2) {
      result = FileIdxAndSear(table, index, fromKey, toKey, &list, 0, 0);
    } else {
      result = FileIdxOrSear(table, index, fromKey, toKey, &list, 0, 0);
    }
    if (result < 0) return -1;
    // An empty result is a list of no records, not the whole table.
    if (list.items == nullptr && FileNewRecList(&list, 1) != 0) return -1;
  } else if (view->recordList.items != nullptr) {
    if (!dropRecordList(*view)) return -1;
  }
  refreshCount(*view);
  invalidateAll(*view);
  return seekPosition(*view, 0);
}

// 0 for an invalid handle or a view with no main table.
ZEMTA_API int32_t ViewFileGetFdbID(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  return view ? view->mainTable : 0;
}

ZEMTA_API int32_t ViewFileIsFilterVisible(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view || !view->mainTable) return 0;
  // Shown when the style asks for it, else when any field of the main table carries that index
  // flag bit.
  if (view->style & kStyleFilter) return 1;
  fileproj::Project* p = fileproj::findProject(view->project);
  if (!p) return 0;
  const int32_t index = fileproj::tableIndexOf(*p, view->mainTable);
  if (index < 0) return 0;
  for (const auto& f : p->tables[static_cast<size_t>(index)].fields)
    if (static_cast<uint32_t>(f.indexFlags()) & 0x1000000u) return 1;
  return 0;
}

// Returns the number of positions and, if asked, the table record at the current position: -1 at
// the append row under a list, and the position itself with no list.
ZEMTA_API int32_t ViewFileGetSelCount(ViewHandle handle, int32_t* position) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (view->recordList.items != nullptr) {
    if (position) *position = recordAtPosition(*view, view->currentRecord);
    return view->recordList.count;
  }
  if (position) *position = view->currentRecord;
  return static_cast<int32_t>(view->recordCount);
}

// The array pointer is shared, not copied; the view deletes it when its list is replaced or
// dropped. Returns the main table's handle, or 0 if there is none.
ZEMTA_API FileDBHandle ViewFileGetRecList(ViewHandle handle, FileRecList* out) {
  ViewObject* view = checkView(handle);
  if (!view) return 0;
  if (out) {
    out->capacity = view->recordList.capacity;
    out->count = view->recordList.count;
    out->items = view->recordList.items;
    out->remoteId = view->recordList.remoteId;
  }
  return mainTableHandle(*view);
}

// The view takes the caller's list by value, array and all, and deletes that array when it later
// drops the list.
ZEMTA_API int32_t ViewFileSetRecList(ViewHandle handle, const FileRecList* list) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!list) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  // The view leaves the record it shows: an edit of it, open or unsaved in
  // its rows, goes (its owner asked first, ViewIsRecLeave). A row kept
  // edited would hold the form's only buffer row, and no record of the new
  // list could be shown.
  discardChanges(*view);
  // The same array handed back, as from ViewFileGetRecList with a changed count, must not be
  // deleted, so only the fields are taken.
  if (list->items == view->recordList.items) {
    view->recordList = *list;
  } else {
    if (!dropRecordList(*view)) return -1;
    view->recordList = *list;
  }
  // A null array means the whole table, with a count of 0.
  if (view->recordList.items == nullptr) view->recordList.count = 0;
  refreshCount(*view);
  invalidateAll(*view);
  return seekPosition(*view, 0);
}

// 1 means the view may leave its record; 0 means the user declined or the reload failed.
ZEMTA_API int32_t ViewIsRecLeave(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return 0;
  if (viewIsModified(*view, true) &&
      UnlockedMessageBox(view->window, "レコードの移動を行うと変更が失われます。実行しますか？", "警告",
                         platform::kMbOkCancel | platform::kMbIconWarning | platform::kMbDefButton2) !=
          platform::kIdOk)
    return 0;
  // Nothing typed is entered: the form shows the record as stored again.
  const int32_t position = currentPosition(*view);
  discardChanges(*view);
  return seekPosition(*view, position) == 0 ? 1 : 0;
}

// Blanks the current record: the first mapped row of each table in the view's buffer set is zeroed
// and flagged changed and edited, so a later save writes the blank values. The buffers are then
// filled for the main table, and the view refreshes.
ZEMTA_API int32_t ViewFileClean(ViewHandle handle) {
  ViewObject* view = checkView(handle);
  if (!view) return -1;
  if (!endCellEdit(*view)) return -1;
  for (ViewItem& item : view->items)
    for (uint8_t& flag : item.changed) flag &= ~4;
  fileproj::Project* p = nullptr;
  int32_t setNumber = -1, slot = -1;
  // A view whose main table has no buffer set of its own is reported as a bad handle.
  if (!view->mainTable || !mainSlot(*view, p, setNumber, slot)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  fileproj::BufferSet& set = *p->sets[static_cast<size_t>(setNumber)];
  if (set.visible > 0) {
    // The row shown first in each table of the set: the view's current record.
    for (size_t k = 0; k < set.slots.size(); ++k) {
      // Tables with no row mapped at the first place are skipped.
      const uint16_t row = set.mapAt(k, 0);
      if (row == fileproj::kNoRow) continue;
      fileproj::BufferSlot& s = set.slots[k];
      std::memset(set.image(s, row), 0, s.size());
      s.flags[row] |= fileproj::kRowChanged | fileproj::kRowEdited;
    }
  }
  if (FileProjBufFill(view->project, view->handle, view->mainTable, 0) < 0) return -1;
  return ViewProjRefresh(view->handle) < 0 ? -1 : 0;
}
