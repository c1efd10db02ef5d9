// What the window tests share: the stand-in WebView2's log and commands
// (fake_webview2.cpp), windows found by class and process, a bounded message
// pump for the window thread.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testkit.h"

namespace sorvek::test {

inline constexpr const char* kFakeLogVar = "SORVEK_FAKE_WV2_LOG";
inline constexpr const char* kFakeCommandsVar = "SORVEK_FAKE_WV2_COMMANDS";
inline constexpr const char* kFakeFailVar = "SORVEK_FAKE_WV2_FAIL";
inline constexpr const char* kFakeProbeVar = "SORVEK_FAKE_WV2_PROBE";

// One call the stand-in recorded.
struct Record {
  std::string kind, text;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) { return os << r.kind << " " << r.text; }

inline std::vector<Record> readRecords(const fs::path& log) {
  std::vector<Record> out;
  const std::string all = readText(log);
  for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = all.substr(at, nl - at);
    const size_t sp = line.find(' ');
    Record r{line.substr(0, sp), ""};
    if (sp != std::string::npos)
      for (size_t i = sp + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char c = line[++i];
          r.text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
          r.text += line[i];
        }
      }
    out.push_back(std::move(r));
  }
  return out;
}

inline constexpr size_t kNone = size_t(-1);

// The position of the first record of that kind (and text) at or after `from`.
inline size_t indexOf(const std::vector<Record>& rs, const std::string& kind, const std::string* text = nullptr,
                      size_t from = 0) {
  for (size_t i = from; i < rs.size(); ++i)
    if (rs[i].kind == kind && (!text || rs[i].text == *text)) return i;
  return kNone;
}
inline size_t indexOf(const std::vector<Record>& rs, const std::string& kind, const std::string& text,
                      size_t from = 0) {
  return indexOf(rs, kind, &text, from);
}

// The texts of every record of that kind, in order.
inline std::vector<std::string> textsOf(const std::vector<Record>& rs, const std::string& kind) {
  std::vector<std::string> out;
  for (const Record& r : rs)
    if (r.kind == kind) out.push_back(r.text);
  return out;
}

// Records that mean the host broke a rule of WebView2's.
inline std::vector<Record> violations(const std::vector<Record>& rs) {
  std::vector<Record> out;
  for (const Record& r : rs)
    if (r.kind == "unexpected" || r.kind == "wrong-thread" || r.kind == "bad-qi" || r.kind == "nested-loop" ||
        r.kind == "dead-call" || r.kind == "closed-call" || r.kind == "popup" || r.kind == "error-page-script" ||
        r.kind == "cookieless-navigate" || r.kind == "deferral-dropped" || r.kind == "deferral-twice")
      out.push_back(r);
  return out;
}

// The whole lines of a file others append to (the fixture's portlog, the
// URL recorder's record).
inline std::vector<std::string> linesOf(const fs::path& p) {
  std::vector<std::string> out;
  const std::string all = readText(p);
  for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(all.substr(at, nl - at));
  return out;
}

// Appends one whole line for the stand-in to read.
inline void appendLine(const fs::path& file, const std::string& line) {
  FILE* f = _wfopen(file.wstring().c_str(), L"ab");
  ASSERT_NE(f, nullptr);
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::wstring classOf(HWND w) {
  wchar_t name[256] = {};
  GetClassNameW(w, name, 256);
  return name;
}

inline std::wstring textOf(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  return text;
}

// The top-level windows of process pid that satisfy keep, in z-order.
inline std::vector<HWND> topLevelWindows(DWORD pid, const std::function<bool(HWND)>& keep) {
  struct Search {
    DWORD pid;
    const std::function<bool(HWND)>& keep;
    std::vector<HWND> found;
  } search{pid, keep, {}};
  EnumWindows(
      [](HWND w, LPARAM p) {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->pid && s->keep(w)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The top-level windows of class "webview" that belong to process pid.
inline std::vector<HWND> webviewWindows(DWORD pid) {
  return topLevelWindows(pid, [](HWND w) { return classOf(w) == L"webview"; });
}

// Runs this thread's messages until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

inline RECT windowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}
inline RECT clientRect(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}
inline std::string boundsText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// Half of d rounded toward minus infinity, computed apart from the host's own.
inline int floorHalf(int d) { return int(std::floor(d / 2.0)); }

}  // namespace sorvek::test
