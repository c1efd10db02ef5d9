// Failures of system calls as the shell's errors, in the system's own words.
#pragma once
#include <windows.h>

#include <string>

#include "base/result.h"

namespace sorvek::os::win {

// The system's message for an error code, without the line break that ends
// it; "system error N" when the system has none.
std::string systemMessage(DWORD code);

// "what: message" for the code (by default the thread's last error).
Error systemError(const std::string& what, DWORD code = GetLastError());

// "what (0x80004005)": a failure a COM interface reported, with its code.
std::string withHresult(const std::string& what, HRESULT hr);

}  // namespace sorvek::os::win
