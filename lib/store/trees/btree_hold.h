// What the tables ask of a B-tree beyond the library's exports: a hold let
// go between uses (btree.cpp).
#pragma once

#include <cstdint>

namespace zemta {

// A tree held by BtreeOpenEx let go between uses: its changed nodes and
// root written as at BtreeCloseEx, its nodes forgotten, its file kept open
// with its sharing given up (platform::File::letGo), so that others may
// open it while the next BtreeOpenEx in the same mode takes it up again with
// no open, only the sharing taken back and the size and root read again.
// False, with the file closed, when the hold's writes failed (reported); a
// file that cannot be let go (on the server) is closed, as at BtreeCloseEx.
bool BtreeLetGo(int32_t handle);

}  // namespace zemta
