// The ODBC layer's hook for the tests of what a failing outside database
// leaves behind (platform/base/odbc.h), as the file layer's are in
// file_hooks.h. Nothing of the program sets it.
#pragma once

#include <string_view>

namespace platform::odbc {

// For tests only: called with the text of each statement this layer gives
// the driver to run (execute, run), and with "COMMIT" before each commit,
// before the driver gets it. Null removes it.
using StatementInterposer = void (*)(std::string_view sql);
void setStatementInterposer(StatementInterposer interposer);

}  // namespace platform::odbc
