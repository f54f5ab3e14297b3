// The settings the register runs by: the names, the application's switches,
// the settings record with its tax rates, the manager and the order block.
#include "app/register/engine/engine_settings.h"

#include <cstring>

#include "app/register/engine/engine_core.h"
#include "platform/base/system_info.h"
#include "zemta/errors.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {
// Passed as the operation named in the error boxes of ReloadSettings.
const char kEngineName[] = "CRegCom";
}  // namespace

// Keeps at most the first 256 bytes of the name.
void EngineSettings::SetUserName(const char* name) {
  if (!name) return;
  size_t n = std::strlen(name);
  userName_.assign(name, n < 256 ? n : 256);
}

// Keeps at most 255 bytes. An empty host name leaves the previous name in place.
void EngineSettings::SetHostName() {
  std::string name = platform::hostName();
  if (!name.empty()) hostName_ = name.substr(0, 255);
}

// Copies exactly one clerk record's length. Before Allocate, or after Release, manager_ is null
// and nothing is copied.
void EngineSettings::SetManager(const void* clerkRecord) {
  if (!manager_ || !clerkRecord) return;
  std::memcpy(manager_, clerkRecord, kTables[kClerkTable].recordLen);
}

// Asks each table for a one-record buffer. If only one is granted, the result is false, and the
// buffer that was granted stays held until Release.
bool EngineSettings::Allocate(FileDBHandle settingsTable, FileDBHandle clerkTable) {
  settings_ = static_cast<uint8_t*>(FileDBRecBufAllocEx(settingsTable, 1));
  manager_ = static_cast<uint8_t*>(FileDBRecBufAllocEx(clerkTable, 1));
  return settings_ && manager_;
}

// Both pointers are set to null afterwards, so Record() and Manager() show that no project is
// open.
void EngineSettings::Release(FileDBHandle settingsTable, FileDBHandle clerkTable) {
  if (manager_ && clerkTable) FileDBRecBufRelease(clerkTable, manager_);
  if (settings_ && settingsTable) FileDBRecBufRelease(settingsTable, settings_);
  manager_ = nullptr;
  settings_ = nullptr;
}

int32_t EngineSettings::ReadOrderBlock(FileDBHandle linkTable, uint16_t offset) {
  return FileDBRead(linkTable, offset, orderBlock_, sizeof orderBlock_);
}

void EngineSettings::ApplyTaxRates() const {
  SetTaxRate(getU16(settings_, settings::kRate0.offset), getU16(settings_, settings::kRate1.offset),
             getU16(settings_, settings::kRate2.offset), getU16(settings_, settings::kRate3.offset));
}

// Tax rates are applied from the freshly read record before the order block is read. A short but
// non-negative read of the order block shows the file-in-use box; a negative read returns -1 with
// no box of its own.
int32_t EngineSettings::ReloadSettings() {
  if (engine_.ReportNotOpen(kEngineName)) return -1;
  if (FileDBRecRead(engine_.Table(kSettingsTable), 0, settings_) != 0) return -1;
  ApplyTaxRates();
  const int32_t read = ReadOrderBlock(engine_.Table(kOdbcLinkTable), engine_.Field(kFieldOrderCode).offset);
  if (read != static_cast<int32_t>(sizeof orderBlock_)) {
    if (read >= 0) engine_.ReportError(kEngineName, ZEMTA_ERR_FILE_IN_USE);
    return -1;
  }
  return 0;
}

}  // namespace varnex::reg
