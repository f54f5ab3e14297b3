// The clock's hook for the tests of what happens while a caller sleeps
// between two tries (platform/base/clock.h), as the file layer's are in
// file_hooks.h. Nothing of the program sets it.
#pragma once

#include <cstdint>

namespace platform {

// For tests only: called with the milliseconds on the sleeping thread each
// time sleepMilliseconds begins, before it sleeps. Null removes it.
using SleepInterposer = void (*)(uint32_t ms);
void setSleepInterposer(SleepInterposer interposer);

}  // namespace platform
