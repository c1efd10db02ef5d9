// Stands in for the browser while a test runs: the tests register it as the
// handler of https addresses, and it appends the address it was started with
// (its first argument) as one UTF-8 line to the file named by SORVEK_URL_RECORD.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* file = _wgetenv(L"SORVEK_URL_RECORD");
  if (!file || argc < 2) return 2;
  const std::wstring url = argv[1];
  std::string line(size_t(WideCharToMultiByte(CP_UTF8, 0, url.c_str(), int(url.size()), nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, url.c_str(), int(url.size()), line.data(), int(line.size()), nullptr, nullptr);
  line += '\n';
  // Appended in one write with append-only access, which the system does
  // at the file's end as one step: two recorders started together (two
  // addresses opened at once) keep both lines.
  HANDLE f = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == line.size() ? 0 : 4;
}
