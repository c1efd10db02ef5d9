// Stands in for the browser while a test runs: the tests register it as the
// handler of https addresses, and it appends the address it was started with
// (its first argument) as one UTF-8 line to the file named by SORVEK_URL_RECORD.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* file = _wgetenv(L"SORVEK_URL_RECORD");
  if (!file || argc < 2) return 2;
  const std::wstring url = argv[1];
  std::string line(size_t(WideCharToMultiByte(CP_UTF8, 0, url.c_str(), int(url.size()), nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, url.c_str(), int(url.size()), line.data(), int(line.size()), nullptr, nullptr);
  line += '\n';
  FILE* f = _wfopen(file, L"ab");
  if (!f) return 3;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  return 0;
}
