// Insertion into a B-tree index file (format in btree.cpp): the shared core's
// insertion with its splits; new nodes are appended at the end of the file.
#include "lib/store/trees/btree_internal.h"

namespace zemta::btree {

void insertEntry(Tree& tree, uint32_t record, const void* key) {
  uint8_t* carry = tree.carry.data();
  put_u32le(carry, record);
  std::memcpy(carry + 4, key, tree.keyLen);
  tree.clearCursor();
  Nodes nodes{tree};
  treecore::insertEntry(nodes, carry);
}

}  // namespace zemta::btree

using namespace zemta::btree;

ZEMTA_API int32_t BtreeIns(int32_t handle, uint32_t recordNumber, const void* key) {
  if (findTree(handle) && !key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  return runCall(handle, kFlagRead | kFlagWrite, [&](Tree& tree) {
    insertEntry(tree, recordNumber, key);
    return 0;
  });
}
