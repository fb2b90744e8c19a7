// The full path of the running program's own file.
#pragma once

#include <string>

namespace vantor::win {

// The running program's file, by its full path as the system loaded it; empty if the system cannot say.
std::wstring ThisProgramPath();

}  // namespace vantor::win
