// The helpers the parts of OutsideQueue share (outside_queue.cpp, its
// notes file in outside_notes.cpp, its record of sales posted again in
// outside_reposted.cpp, its look through today's receipt file in
// outside_day_file.cpp): the open of a file the registers of a data folder
// each hold alone a moment, and what a closing record says of its sale.
#pragma once

#include <cstdint>
#include <string>

#include "app/register/engine/data_file.h"
#include "platform/base/file.h"

namespace varnex::reg::outside_files {

// Held alone: the open waits up to kNotesWaitMs for another register's
// hold to end.
constexpr uint32_t kNotesWaitMs = 2000, kNotesRetryMs = 5;
DataFile openNotes(const std::string& path, uint32_t disposition, uint32_t share = platform::kShareNone);

// Whether a record is a sale's closing record.
bool isClosing(const uint8_t* record);

// The local time of a closing record's DOS date and time words; 0 when they
// hold no time.
int64_t closingTime(const uint8_t* closing);

// The sale a closing record names, as the shop knows it: its receipt number
// and when it was rung; empty when the bytes hold no closing record, or
// none that reads as a sale (a receipt number past the day's range, a date
// or time no clock gives: bytes the disk spoilt, erased flash).
std::string saleOf(const uint8_t* closing);

// The day's sales left unjudged, beside a notes file.
std::string unjudgedPathOf(const std::string& notes);

}  // namespace varnex::reg::outside_files
