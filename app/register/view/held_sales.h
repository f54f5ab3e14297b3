// HeldSales: the open sale put aside into a held-sale file (保留) and brought
// back later, on this register or another one sharing the held-sale folder.
//
// Its keys: 保留 (put aside, or with no sale open bring one back through a
// file dialog), the reserve half of 再発行／保留, and the PLU key when its
// entry names a held sale rather than an item. A sale comes back as key
// presses replayed through the dispatcher (see reg_hold.cpp).
//
// It owns the replay under way and the held file this view brought back;
// the lines put aside are the sale's (SaleState). CRegSale's dispatcher
// calls its keys and lets the file go at the commit and the view's end; the
// PLU key asks whether its entry names a held sale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zemta/memory.h"

namespace varnex::reg {

class CRegSale;
struct SaleState;

// The clock the held-sale names are made from (tests set their own).
using HeldSaleClock = std::function<void(int* year, int* month, int* day, int* hour, int* minute)>;

class HeldSales {
 public:
  HeldSales(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  HeldSales(const HeldSales&) = delete;
  HeldSales& operator=(const HeldSales&) = delete;

  // Puts the open sale aside into a held-sale file; print: with its slip.
  // 1 done or cancelled, 0 failed.
  int32_t ReserveKey(int32_t print);
  // Brings a held sale back: name is a held-sale number (keepFile 0: the
  // file goes after a successful replay) or a full path (keepFile 1).
  int32_t ImportReserveFile(const std::string& name, int32_t keepFile);
  // With no sale open: a held sale chosen in a file dialog comes back.
  int32_t BringBackHeldSale();
  // Whether the PLU key's entry names a held sale rather than an item.
  bool IsHeldSaleNumber(const std::string& code) const;
  static void SetHeldSaleClock(HeldSaleClock clock);
  // "Reserve Name Class" as the options dialog last set it.
  int32_t ReserveNameClass() const;
  // A held sale is being replayed: its keys are not asked about again.
  bool Replaying() const { return replaying_; }
  // This view holds a held-sale file for its sale (brought back, or a new
  // name to ring into).
  bool HoldsFile() const { return !heldFile_.empty(); }
  // The sale brought back has been committed: its file is no longer held.
  void ForgetFile() { heldFile_.clear(); }
  // At the view's end: the held file this view brought back goes back to
  // the folder, and no later frame takes its name or its path.
  void ReleaseFile();

 private:
  std::string FreeHeldSalePath(const std::string& prefix);
  bool PutAside(const std::string& path, bool replace, int32_t closingValue);
  int32_t ReplayHeldSale(MemoryBlockHandle rows, int32_t count, int32_t sign);
  int32_t MendReplayedLine(int32_t n, const uint8_t* stored);
  int32_t VoidReplayedLine(const uint8_t* stored, int32_t from, const uint8_t* next, int32_t* consumed);
  void TakeBackLines(int32_t from, int32_t reducedBefore);
  bool HeldSaleFileExists(const std::string& number) const;
  int32_t PressKey(uint16_t keyCode, const std::string& entry);

  CRegSale& sale_;
  SaleState& state_;
  bool replaying_ = false;  // a held sale is being replayed
  std::string heldFile_;    // the class-0 held-sale file this view brought back and holds
};

}  // namespace varnex::reg
