// What a killed process must never bring at the next start: a box that
// tells a file is damaged (壊れ…) or lost (失われ…), or sends the shop to a
// disk check (スキャンディスク), and a file kept aside as damaged. A kill at
// any write is no damage: the start finishes or undoes the work quietly, or
// tells what a clerk must do, and such a false box sends a shop to a disk
// check for nothing.
//
//   ASSERT_TRUE(varnex_test::killedAt(at, doIt));
//   boxes->clear();
//   reopen();
//   EXPECT_EQ(varnex_test::damageTold(*boxes), "");
//   EXPECT_EQ(varnex_test::keptAsDamaged(folder), "");
#pragma once

#include <filesystem>
#include <string>

#include "support/scripted_message_box.h"

namespace varnex_test {

// Whether a box's text (code page 932) tells damage or loss.
bool tellsDamage(const std::string& text);
// The boxes shown that tell damage or loss, their texts one after another;
// empty when none did.
std::string damageTold(const testing_support::ScriptedMessageBox& boxes);
// The files under a folder, at any depth, whose names are those of a file
// kept aside as damaged ("...Damaged001.jnl", "Commit.jnl.damaged1", a log
// disk's "..._Err<time>.ifs"), one a line; empty when none is there.
std::string keptAsDamaged(const std::filesystem::path& folder);

}  // namespace varnex_test
