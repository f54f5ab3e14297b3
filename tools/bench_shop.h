// What the benchmarks of the register's engine make of a demo shop before
// they time it: a sale's line records, and the item master grown to a
// shop's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "zemta/filedb.h"

namespace varnex::bench {

// One line record of a sale: its key, quantity, unit price, amount and flags.
inline std::vector<uint8_t> lineOf(uint16_t type, uint16_t code, int32_t quantity, int32_t unitPrice, int32_t price,
                                   uint16_t flags = 0) {
  using namespace varnex::reg;
  std::vector<uint8_t> l(line::kSize, 0);
  putU16(l.data(), line::kKeyCode, makeKeyCode(type, code));
  putU16(l.data(), line::kFlags, flags);
  putI32(l.data(), line::kUnit, quantity);
  putI32(l.data(), line::kUnitPrice, unitPrice);
  putI32(l.data(), line::kPrice, price);
  return l;
}

// Adds items "ITEM nnnnn" with codes 29nnnnnnnnnn, spread over departments
// 1 to 6, until the item master holds `items`; its count after, -1 when a
// write failed.
inline int32_t growItems(varnex::reg::CRegCom& engine, int32_t items) {
  using namespace varnex::reg;
  FileDBHandle table = engine.Table(kPluTable);
  if (FileDBOpenEx(table, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH) != 0) return -1;
  std::vector<uint8_t> r(kTables[kPluTable].recordLen);
  for (int32_t n = FileDBRecGetSize(table); n < items; ++n) {
    std::memset(r.data(), 0, r.size());
    char name[32], code[16];
    std::snprintf(name, sizeof name, "ITEM %05d", n);
    std::snprintf(code, sizeof code, "29%010d", n);
    putText(r.data(), plu::kName.offset, plu::kName.size, name);
    putText(r.data(), plu::kCode.offset, plu::kCode.size, code);
    putU16(r.data(), plu::kDepartment.offset, static_cast<uint16_t>(1 + n % 6));
    if (FileDBRecWrite(table, n, r.data()) != 0) {
      FileDBCloseEx(table);
      return -1;
    }
  }
  if (FileDBCloseEx(table) != 0) return -1;
  return FileDBRecGetSize(table);
}

}  // namespace varnex::bench
