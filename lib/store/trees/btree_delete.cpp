// Deletion from a B-tree index file (format in btree.cpp): the shared core's
// deletion with its borrowing and merging. A node that falls free is filled
// at once with the file's last node and the file is cut, so the file never
// holds a free node.
#include "lib/store/trees/btree_internal.h"

namespace zemta::btree {

bool deleteEntry(Tree& tree, uint32_t record, const void* key) {
  Nodes nodes{tree};
  const bool found = treecore::deleteEntry(nodes, key, record, [&](int32_t at, uint32_t index) {
    // The cursor stays where the entry stood; the current buffer no longer
    // holds its node.
    tree.cursorNode = at;
    tree.cursorPos = static_cast<uint16_t>(index);
    tree.currentOffset = kNone;
  });
  if (!found) tree.clearCursor();
  return found;
}

}  // namespace zemta::btree

using namespace zemta::btree;

ZEMTA_API int32_t BtreeDel(int32_t handle, uint32_t recordNumber, const void* key) {
  if (findTree(handle) && !key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  return runCall(handle, kFlagRead | kFlagWrite, [&](Tree& tree) {
    deleteEntry(tree, recordNumber, key);
    return 0;
  });
}
