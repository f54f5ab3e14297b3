// EngineSettings: what the register runs by, and who may do what. It owns
// the general settings record (record 0 of the settings table, with the tax
// rates it sets), the record of the manager now in charge and the rights
// that record grants, the order-sales block of the link table's header, the
// names the application hands over (user, host, server) and the
// application's own switches for the commit and the CSV export.
//
// The data engine (CRegCom) owns one; it loads the records when it opens the
// project and releases them when it closes it.
#pragma once

#include <cstdint>
#include <string>

#include "app/register/engine/records.h"
#include "zemta/filedb.h"

namespace varnex::reg {

class EngineCore;

class EngineSettings {
 public:
  explicit EngineSettings(EngineCore& engine) : engine_(engine) {}
  EngineSettings(const EngineSettings&) = delete;
  EngineSettings& operator=(const EngineSettings&) = delete;

  // ---- the names the application hands over ----
  // Up to 256 characters; a null name changes nothing.
  void SetUserName(const char* name);
  // The system's host name; unchanged when it cannot be read.
  void SetHostName();
  // Null empties it.
  void SetServerName(const char* name) { serverName_ = name ? name : ""; }
  const std::string& UserName() const { return userName_; }
  const std::string& HostName() const { return hostName_; }
  const std::string& ServerName() const { return serverName_; }

  // ---- the application's switches (read by the commit and the CSV export) ----
  void SetReceiptCsvPathFormat(const std::string& format) { receiptCsvPathFormat_ = format; }
  void SetSaveReceiptCsv(int32_t on) { saveReceiptCsv_ = on; }
  void SetCsvTimeColumn(int32_t on) { csvTimeColumn_ = on; }
  void SetPointUpdateAtOnce(int32_t on) { pointUpdateAtOnce_ = on; }
  void SetKeepInTemporary(int32_t on) { keepInTemporary_ = on; }
  const std::string& ReceiptCsvPathFormat() const { return receiptCsvPathFormat_; }
  int32_t KeepInTemporary() const { return keepInTemporary_; }
  int32_t SaveReceiptCsv() const { return saveReceiptCsv_; }
  int32_t CsvTimeColumn() const { return csvTimeColumn_; }
  int32_t PointUpdateAtOnce() const { return pointUpdateAtOnce_; }

  // ---- the project's records ----
  // The buffers of the settings record and the manager (the project just
  // opened): false when one could not be had.
  bool Allocate(FileDBHandle settingsTable, FileDBHandle clerkTable);
  // The order-sales block read again from the link table's header at
  // offset: what FileDBRead answered (the block's length when whole).
  int32_t ReadOrderBlock(FileDBHandle linkTable, uint16_t offset);
  // The tax rates of the settings record made the library's.
  void ApplyTaxRates() const;
  // The buffers given back (the project closing).
  void Release(FileDBHandle settingsTable, FileDBHandle clerkTable);
  // Reads settings record 0 again, sets the tax rates, reads the order
  // block: 0, or -1.
  int32_t ReloadSettings();
  // The settings record (null while no project is open).
  uint8_t* Record() const { return settings_; }
  // The manager now in charge (48 bytes; null while no project is open).
  uint8_t* Manager() const { return manager_; }
  // Makes a clerk record the manager now in charge.
  void SetManager(const void* clerkRecord);
  const uint8_t* OrderBlock() const { return orderBlock_; }

  // ---- rights (rights.cpp) ----
  // 1 allowed, 0 refused (after the message or the user's "No").
  int32_t CheckPermission(uint32_t modeCode, uint32_t level);

 private:
  EngineCore& engine_;
  std::string userName_;
  std::string hostName_;
  std::string serverName_;
  std::string receiptCsvPathFormat_;
  int32_t keepInTemporary_ = 0;
  int32_t saveReceiptCsv_ = 0;
  int32_t csvTimeColumn_ = 0;
  int32_t pointUpdateAtOnce_ = 0;
  uint8_t* settings_ = nullptr;
  uint8_t* manager_ = nullptr;
  uint8_t orderBlock_[odbclink::kOrderBlockLen] = {};
};

}  // namespace varnex::reg
