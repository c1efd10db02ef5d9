#include "os/fs.h"

#include <windows.h>

#include <algorithm>

#include "win/errors.h"
#include "win/utf16.h"

namespace sorvek::os {
namespace {

// A long absolute path in its "\\?\" form, which is not limited to MAX_PATH
// characters; shorter paths as they are.
std::wstring longForm(std::wstring w) {
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
    return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (!n) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (!n || n >= full.size()) return w;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Wide form of a path for the file calls, or false when the text holds a NUL
// (the system would silently cut it there).
bool systemPath(const std::string& path, std::wstring* out) {
  if (path.find('\0') != std::string::npos) return false;
  *out = longForm(win::toUtf16(path));
  return true;
}

Error holdsNul(const std::string& path) {
  return failure("the path holds a NUL character: " + path.substr(0, path.find('\0')));
}

HANDLE handleOf(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Characters of the volume part of a full path that cannot be created:
// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
size_t rootLength(const std::wstring& p) {
  size_t at = 0;
  bool unc = false;
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    at = 8, unc = true;
  } else if (p.rfind(L"\\\\?\\", 0) == 0) {
    at = 4;
  } else if (p.rfind(L"\\\\", 0) == 0) {
    at = 2, unc = true;
  }
  if (unc) {
    for (int part = 0; part < 2 && at < p.size(); ++part) {
      size_t sep = p.find(L'\\', at);
      at = sep == std::wstring::npos ? p.size() : sep + 1;
    }
    return at;
  }
  if (p.size() >= at + 2 && p[at + 1] == L':') return p.size() > at + 2 ? at + 3 : at + 2;
  return at;
}

}  // namespace

Status File::write(std::string_view data) {
  if (!valid()) return failure("write: the file is not open");
  if (data.size() > MAXDWORD) return failure("write: too much for one write");
  DWORD written = 0;
  if (!WriteFile(handleOf(native_), data.data(), DWORD(data.size()), &written, nullptr))
    return win::systemError("write");
  if (written != data.size()) return failure("write: short write");
  return {};
}

void File::close() {
  if (valid()) {
    CloseHandle(handleOf(native_));
    native_ = -1;
  }
}

Result<uint64_t> File::size() const {
  LARGE_INTEGER size;
  if (!valid() || !GetFileSizeEx(handleOf(native_), &size)) return win::systemError("GetFileSizeEx");
  return uint64_t(size.QuadPart);
}

namespace {

// Opens path as an ordinary file only. A symbolic link or other reparse
// point is opened as itself, never followed, and refused like a folder or
// a device.
Result<File> openRegular(const std::string& path, DWORD access, DWORD disposition) {
  std::wstring w;
  if (!systemPath(path, &w)) return holdsNul(path);
  File f(reinterpret_cast<intptr_t>(CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr)));
  if (!f.valid()) return win::systemError(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handleOf(f.native())) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handleOf(f.native()), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return failure(path + " is not an ordinary file");
  return f;
}

}  // namespace

Result<File> openAppend(const std::string& path) {
  // Without FILE_WRITE_DATA every write goes to the end of the file as it is
  // then, also after another handle has truncated or extended it. No
  // FILE_SHARE_DELETE: the log cannot be deleted or renamed while open.
  return openRegular(path,
                     FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE |
                         FILE_READ_ATTRIBUTES,
                     OPEN_ALWAYS);
}

Status keepTail(const std::string& path, uint64_t keep, const std::function<size_t(std::string_view)>& start) {
  Result<File> f = openRegular(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (!f) return f.error();
  HANDLE h = handleOf(f->native());
  Result<uint64_t> total = f->size();
  if (!total) return total.error();
  if (*total <= keep) return {};
  const uint64_t want = keep + 1;  // one byte more tells what the kept part begins with
  LARGE_INTEGER from;
  from.QuadPart = LONGLONG(*total - want);
  if (!SetFilePointerEx(h, from, nullptr, FILE_BEGIN)) return win::systemError(path);
  std::string tail(size_t(want), '\0');
  size_t got = 0;
  while (got < tail.size()) {
    size_t left = tail.size() - got;
    DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
    DWORD n = 0;
    if (!ReadFile(h, tail.data() + got, chunk, &n, nullptr)) return win::systemError(path);
    if (n == 0) break;  // shortened meanwhile
    got += n;
  }
  tail.resize(got);
  tail.erase(0, std::min(start(tail), tail.size()));
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return win::systemError(path);
  if (!writeAll(h, tail)) return win::systemError(path);
  return {};
}

bool pathExists(const std::string& path) {
  std::wstring w;
  return systemPath(path, &w) && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return failure("no folder named");
  if (path.find('\0') != std::string::npos) return holdsNul(path);
  // The full form settles relative parts, "..", and forward slashes.
  std::wstring w = win::toUtf16(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (!n) return win::systemError(path);
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (!n || n >= full.size()) return win::systemError(path);
  full.resize(n);
  while (full.size() > rootLength(full) && full.back() == L'\\') full.pop_back();

  const size_t root = rootLength(full);
  for (size_t at = root; at <= full.size(); ++at) {
    if (at != full.size() && full[at] != L'\\') continue;
    if (at == root) continue;
    if (!CreateDirectoryW(longForm(full.substr(0, at)).c_str(), nullptr) && at == full.size() &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return win::systemError(path);
  }
  return {};
}

}  // namespace sorvek::os
