// limited_run PROGRAM [ARGUMENTS...]: runs the program with the limited half
// of this process's token (the one UAC gives an administrator's programs
// that are not elevated), its standard handles this process's, and ends
// with its exit status (125 when it could not be started).
//
// Wine starts every program with an administrator's elevated token, as if
// UAC had been confirmed; the tests of what a program does for a user who
// is not elevated run through this.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument quoted for CommandLineToArgvW and the C runtime.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

int fail(const char* what) {
  std::fprintf(stderr, "limited_run: %s (error %lu)\n", what, GetLastError());
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: limited_run PROGRAM [ARGUMENTS...]\n");
    return 64;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail("OpenProcessToken");
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))
    return fail("this process's token has no limited half");
  TOKEN_ELEVATION elevation{};
  if (!GetTokenInformation(linked.LinkedToken, TokenElevation, &elevation, sizeof elevation, &size) ||
      elevation.TokenIsElevated)
    return fail("the linked token is not the limited one: start this from an elevated process");
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                        &primary))
    return fail("DuplicateTokenEx");

  std::wstring commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? L" " : L"") + quoted(argv[i]);
  // The standard handles handed on as inheritable copies: what the program
  // writes reaches whoever reads this process's output.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(which[i]);
    if (h && h != INVALID_HANDLE_VALUE)
      DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), slots[i], 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(primary, nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &si, &pi))
    return fail("CreateProcessAsUserW");
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 125;
  GetExitCodeProcess(pi.hProcess, &code);
  return int(code);
}
