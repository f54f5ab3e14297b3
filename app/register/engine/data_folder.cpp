#include "app/register/engine/data_folder.h"

#include "platform/base/file.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"

namespace varnex::reg {

bool folderWritable(const std::string& folder) {
  if (!platform::isDirectory(folder)) return false;
  platform::File probe = platform::File::open(platform::joinPath(folder, ".varnex-write-probe"),
                                              platform::kFileWrite, platform::kShareNone,
                                              platform::kCreateAlways, platform::kFileDeleteOnClose);
  return probe.isOpen();
}

std::string DefaultDataFolder() {
  auto target = platform::Profile::of(platform::ProfileScope::Machine).getString(kMachineKey, kTargetValue);
  if (target && !target->empty()) return platform::withSeparator(*target, '/');
  // The machine-wide data folder serves every user of the counter PC; it is
  // used only when it was set up and this user may write there.
  std::string machine = platform::commonDataFolder("ZEMTA/Varnex");
  if (folderWritable(machine)) return platform::withSeparator(machine, '/');
  std::string user = platform::dataFolder("ZEMTA/Varnex");
  return user.empty() ? std::string() : platform::withSeparator(user, '/');
}

}  // namespace varnex::reg
