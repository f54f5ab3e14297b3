/*
 * Keeps a process-wide registry of view and print-job handles, each tied to a project, and gives
 * the record views a replaceable backend of calls. The first call to registry() installs a store
 * listener. It forwards table resizes to tellTableSize, destroys a closing project's views and
 * print jobs, and refreshes views whose buffer set changed. Every lookup and edit of the lists
 * runs under one recursive mutex, but calls into views run only after the lock is released. The
 * exported View* calls forward to whatever backend is bound at the moment of the call.
 */
#include "lib/views/view/view_registry.h"

#include <algorithm>
#include <mutex>

#include "lib/core/guarded_slot.h"
#include "lib/store/change_listener.h"

namespace zemta::views {
namespace {

// One registered view; tables never holds a duplicate because bindTable checks first.
struct ViewEntry {
  ZemtaView handle = 0;
  uint32_t project = 0;
  int32_t editItem = 0;
  std::vector<uint32_t> tables;
};

struct PrintEntry {
  ZemtaPrintJob handle = 0;
  uint32_t project = 0;
};

// The mutex guards views and printJobs only; backend sits in its own slot and is read and swapped
// without it.
struct Registry {
  std::recursive_mutex mutex;
  GuardedSlot<ViewBackend> backend;
  std::vector<ViewEntry> views;
  std::vector<PrintEntry> printJobs;
};

// Declared early so that the listener's lambdas below can reach the backend.
ViewBackend backend();

// The views and print jobs that are bound to the store's tables and projects.
store::ChangeListener storeListener() {
  store::ChangeListener listener;
  listener.tableResized = [](uint32_t table, int32_t timer) { tellTableSize(table, timer); };
  // Each view and job of the project is destroyed even after one fails; the answer is false if any
  // destroy returned nonzero. The handle lists are copies, so a view that unregisters itself while
  // being destroyed does not disturb the loop.
  listener.projectClosing = [](uint32_t project) {
    bool ok = true;
    auto b = backend();
    for (ZemtaView view : viewsOfProject(project)) {
      // destroyWithProject is used when bound, otherwise the ordinary ViewDestroy.
      const int32_t done = b.destroyWithProject ? b.destroyWithProject(view) : ViewDestroy(view);
      if (done != 0) ok = false;
    }
    for (ZemtaPrintJob job : printJobsOfProject(project))
      if (PrintDestroy(job) != 0) ok = false;
    return ok;
  };
  // The owner's pending edit (only that item) is dropped first; a view that
  // refuses to drop it keeps its rows as they are.
  listener.bufferSetChanged = [](uint32_t owner) { refreshChangedView(owner, false); };
  return listener;
}

// The store hears of the registry the first time it is used: before that no
// view or print job can be bound to anything.
Registry& registry() {
  static Registry r;
  // A function-local static runs its initialiser once, so the comma expression installs the
  // listener exactly once and yields true.
  static const bool listening = (store::setChangeListener(storeListener()), true);
  (void)listening;
  return r;
}

// The pointer refers into the views vector and stays valid only while the vector is unchanged, so
// callers use it under the mutex.
ViewEntry* findView(Registry& r, ZemtaView view) {
  for (auto& entry : r.views)
    if (entry.handle == view) return &entry;
  return nullptr;
}

// Copies the backend out so that a call into a view never runs under a lock
// (a view may register or unregister from inside it).
ViewBackend backend() { return registry().backend.copy(); }

}  // namespace

// Binding an empty ViewBackend makes every forwarded call return 0; the previous backend is handed
// back to the caller.
ViewBackend bindBackend(ViewBackend backend) { return registry().backend.exchange(std::move(backend)); }

void registerView(ZemtaView view, uint32_t project) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  // Registering an existing handle again only moves it to the new project; its edit item and
  // tables stay.
  if (ViewEntry* entry = findView(r, view)) {
    entry->project = project;
    return;
  }
  r.views.push_back(ViewEntry{view, project, 0, {}});
}

void unregisterView(ZemtaView view) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  std::erase_if(r.views, [view](const ViewEntry& e) { return e.handle == view; });
}

bool isRegisteredView(ZemtaView view) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  // Handle 0 never counts as registered, even though registerView does not refuse it.
  return view != 0 && findView(r, view) != nullptr;
}

void setEditItem(ZemtaView view, int32_t itemPlusOne) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  if (ViewEntry* entry = findView(r, view)) entry->editItem = itemPlusOne;
}

int32_t editItem(ZemtaView view) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  ViewEntry* entry = findView(r, view);
  // An unknown view answers 0, the same as having no pending edit.
  return entry ? entry->editItem : 0;
}

void bindTable(ZemtaView view, uint32_t table) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  ViewEntry* entry = findView(r, view);
  if (entry && std::find(entry->tables.begin(), entry->tables.end(), table) == entry->tables.end())
    entry->tables.push_back(table);
}

// Returns a copy so that callers can destroy views without holding the lock.
std::vector<ZemtaView> viewsOfProject(uint32_t project) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  std::vector<ZemtaView> found;
  for (const auto& entry : r.views)
    if (entry.project == project) found.push_back(entry.handle);
  return found;
}

void registerPrintJob(ZemtaPrintJob job, uint32_t project) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  for (auto& entry : r.printJobs)
    if (entry.handle == job) {
      entry.project = project;
      return;
    }
  r.printJobs.push_back(PrintEntry{job, project});
}

void unregisterPrintJob(ZemtaPrintJob job) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  std::erase_if(r.printJobs, [job](const PrintEntry& e) { return e.handle == job; });
}

std::vector<ZemtaPrintJob> printJobsOfProject(uint32_t project) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> guard(r.mutex);
  std::vector<ZemtaPrintJob> found;
  for (const auto& entry : r.printJobs)
    if (entry.project == project) found.push_back(entry.handle);
  return found;
}

void tellTableSize(uint32_t table, int32_t timer) {
  // The handles are collected under the lock and the views are called after it is released. For
  // example, if A is bound to tables 3 and 5 and B to table 5, tellTableSize(5, t) calls both.
  std::vector<ZemtaView> bound;
  {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.mutex);
    for (const auto& entry : r.views)
      if (std::find(entry.tables.begin(), entry.tables.end(), table) != entry.tables.end())
        bound.push_back(entry.handle);
  }
  for (ZemtaView view : bound) ViewFileUpdateSize(view, table, timer);
}

void refreshChangedView(ZemtaView view, bool appended) {
  if (!isRegisteredView(view)) return;
  int32_t item = editItem(view);
  // The stored value is item+1, so an editItem of 3 deletes item 2 with drop 1. With no deleteItem
  // bound, the call answers 0 and the view is not reloaded.
  if (item != 0 && ViewDeleteItem(view, item - 1, 1) == 0) return;
  if (!appended) ViewProjRefresh(view);
}

}  // namespace zemta::views

using zemta::views::backend;

// The backend is fetched on each call, so a bindBackend between calls takes effect on the next
// one.
ZEMTA_API int32_t ViewFileUpdateSize(ZemtaView view, uint32_t table, int32_t timer) {
  auto b = backend();
  return b.updateSize ? b.updateSize(view, table, timer) : 0;
}

ZEMTA_API int32_t ViewDeleteItem(ZemtaView view, int32_t item, int32_t drop) {
  auto b = backend();
  return b.deleteItem ? b.deleteItem(view, item, drop) : 0;
}

ZEMTA_API int32_t ViewProjRefresh(ZemtaView view) {
  auto b = backend();
  return b.projRefresh ? b.projRefresh(view) : 0;
}

ZEMTA_API int32_t ViewItemAdjustRows(ZemtaView view, int32_t item) {
  auto b = backend();
  return b.adjustRows ? b.adjustRows(view, item) : 0;
}

ZEMTA_API int32_t ViewDestroy(ZemtaView view) {
  auto b = backend();
  return b.destroy ? b.destroy(view) : 0;
}
