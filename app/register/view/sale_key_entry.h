// SaleKeyEntry: how a key gets in, and the checks it passes before its
// register function acts.
//
// It turns keyboard keys into key codes through the function-key layout,
// keeps the mode gate (the manager's rights for the mode, asked once a sale;
// a refund confirmed once), takes the digits and the keys that edit the
// entry (00, backspace, clear, fixed tail 10000, 桁解除), and makes the
// checks of CheckKeyEntry that every register function asks for by mask
// (reg_key_entry.cpp). The entry register itself is the sale's.
//
// It owns the manager's rights checked for the sale and the refund
// confirmed; the entry register is the sale's (SaleState). CRegSale calls
// the gate and the entry keys, the view the keyboard translation and
// ReplaceEntry, and every key job CheckKeyEntry and EntryValue.
#pragma once

#include <cstdint>
#include <string>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleKeyEntry {
 public:
  SaleKeyEntry(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleKeyEntry(const SaleKeyEntry&) = delete;
  SaleKeyEntry& operator=(const SaleKeyEntry&) = delete;

  // Keyboard translation: the key-layout word of a virtual key (with the
  // modifier bits Shift 0x2000, Alt 0x4000, Ctrl 0x8000) or the character
  // typed. 1 with the key code when it may be dispatched.
  int32_t TranslateKeyboardKey(uint32_t virtualKey, int32_t character, uint16_t modifiers, uint16_t* keyCode);
  // -1 refuse, 0 go on, 1 go on with the replaced key code.
  int32_t CheckModeGate(uint16_t* keyCode);
  // Keys that neither open a sale nor need the mode's rights.
  static int32_t IsNoSaleKey(uint16_t keyCode);
  // The rights checked and the refund confirmed are asked again (a new
  // sale, or one taken over).
  void ForgetRights() { rightsChecked_ = refundConfirmed_ = 0; }

  // A digit key into the entry; the entry replaced by the digits of text (a
  // pick of the picker), the last 13 when there are more.
  void EntryDigit(uint16_t keyCode);
  void ReplaceEntry(const std::string& text);
  // The entry as a number: false when nothing is entered.
  bool EntryValue(int64_t* value) const;
  // 00, backspace, clear, fixed tail and 桁解除: a key result of the dispatcher.
  int32_t EntryEditKey(uint16_t code, uint16_t attributes);

  // The checks of mask (KeyCheckMask) for a key of these attributes; target
  // (96 bytes, may be null) gets the line the key acts on. 1 passed, 0
  // refused (the error line is up).
  int32_t CheckKeyEntry(uint32_t attributes, uint32_t mask, void* target);

 private:
  // The last line that is not corrected nor a counter-line (found false
  // when none); 0 when the block cannot be read.
  int32_t LastLiveLine(uint8_t* out, bool* found) const;

  CRegSale& sale_;
  SaleState& state_;
  int32_t refundConfirmed_ = 0;
  int32_t rightsChecked_ = 0;  // the manager's rights passed for this sale
};

}  // namespace varnex::reg
