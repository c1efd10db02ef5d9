// The pipe a child's output comes through: the shell's end is the overlapped
// server end of a named pipe, so that a blocked read can be given up without
// closing the handle under it; the child's end is an ordinary synchronous
// client handle, as CreatePipe would make it. Neither is inheritable.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "base/result.h"

namespace sorvek::os::win {

struct OutputPipe {
  HANDLE readEnd = nullptr;   // the shell's
  HANDLE writeEnd = nullptr;  // for the child
};

// "\\.\pipe\sorvek-output-<process>-<count>-<tick>", new at each call.
std::wstring uniquePipeName();

// How many names one pipe tries before it gives up.
inline constexpr int kPipeNameAttempts = 4;

// Makes the pipe under the first name of `nextName`'s that is free, trying
// up to kPipeNameAttempts names. The pipe is made by this call or not at all
// (no instance of the name may exist before), only the process's own user
// may open it (win/security.h), and only once: the shell's own client end
// is its one instance's connection. The caller owns both handles. The error
// is in the system's words; it says mayPass when every name tried was
// taken first by another process (which made a pipe of that name, or opened
// ours before the shell could).
Result<OutputPipe> makeOutputPipe(const std::function<std::wstring()>& nextName = uniquePipeName);

}  // namespace sorvek::os::win
