// Where the register keeps its shop: the one rule the program and the
// tools that make a shop for it (mkdemo) both follow, so that a shop made
// by a tool is the one the program opens.
#pragma once

#include <string>

namespace varnex::reg {

// Machine-wide profile key of the program and its value naming the data folder.
inline constexpr const char* kMachineKey = "SOFTWARE\\ZEMTA\\Varnex";
inline constexpr const char* kTargetValue = "Target";

// The data folder (ending in a separator): the machine-wide value "Target"
// when set, else the machine-wide data folder (/var/lib/ZEMTA/Varnex) when
// it exists and this user may write there, else the user's data folder
// (~/.local/share/ZEMTA/Varnex). Empty when none.
std::string DefaultDataFolder();
// Whether a file can be made in the folder right now.
bool folderWritable(const std::string& folder);

}  // namespace varnex::reg
