// The demo shop's first-start settings of the register user's profile, the
// section "Settings". `mkdemo --profile` writes them (keeping any value the
// profile already holds); the run script and the end-to-end suite start a
// fresh shop that way, and the receipt tests read the marks from here.
#pragma once

namespace demo_settings {

// The shop is worked by touch as well as by keys: the touch-key panel above
// the sales list and the ten-key pad's button on the bar are switched on.
inline constexpr const char* kSwitchedOn[] = {"Key Display", "Ten Key"};

// The tax marks of tax-exclusive items, one byte per tax slot: the items of
// the reduced rate (slot 1, 8 %) carry "*", which the shop's receipt note
// names ("*印は軽減税率対象商品です"). A "※" takes two bytes and cannot
// stand in a slot.
inline constexpr const char* kTaxOutKey = "Tax Out";
inline constexpr const char* kTaxOutMarks = " *  ";

}  // namespace demo_settings
