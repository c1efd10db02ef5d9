#include "win/syslib.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace sorvek::os::win {
namespace {

struct Cache {
  std::mutex mu;
  std::map<std::wstring, HMODULE> modules;
  std::map<std::pair<std::wstring, std::string>, void*> procs;
};

// Never destroyed: lookups may still happen while static objects go away.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

HMODULE loadLocked(Cache& c, const wchar_t* dll) {
  auto it = c.modules.find(dll);
  if (it != c.modules.end()) return it->second;
  // The system folder only: neither the executable's folder nor the current
  // one nor PATH is searched.
  HMODULE m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m) c.modules.emplace(dll, m);  // a failure is tried again next time
  return m;
}

}  // namespace

HMODULE systemLibrary(const wchar_t* dll) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  return loadLocked(c, dll);
}

void* systemProcAddress(const wchar_t* dll, const char* name) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto key = std::make_pair(std::wstring(dll), std::string(name));
  auto it = c.procs.find(key);
  if (it != c.procs.end()) return it->second;
  HMODULE m = loadLocked(c, dll);
  if (!m) return nullptr;
  void* p = reinterpret_cast<void*>(GetProcAddress(m, name));
  if (p) c.procs.emplace(std::move(key), p);
  return p;
}

}  // namespace sorvek::os::win
