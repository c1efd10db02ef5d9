// dialog_driver: plays the user for the system dialogs that tests open. It
// finds a visible top-level dialog (window class "#32770") of any process, or
// only of process PID with "--pid PID", waits for it up to TIMEOUT-MS and then
//   dialog_driver [--pid PID] wait-box TIMEOUT-MS
//     reads a message box (a dialog without a folder tree): prints
//     "caption CAPTION", "text TEXT" and "owner HWND" (0 for none, else the
//     owner window's handle in decimal), then presses OK;
//   dialog_driver [--pid PID] browse PATH|cancel TIMEOUT-MS
//     in the folder chooser (SHBrowseForFolderW, a dialog with a folder tree)
//     prints "caption CAPTION", "owner HWND" and "label TEXT" for each
//     non-empty static text (the prompt among them), then expands the tree
//     from the drive of PATH down to PATH, selects it and presses OK; or
//     presses Cancel;
//   dialog_driver [--pid PID] save PATH|cancel TIMEOUT-MS
//     in a save dialog (GetSaveFileNameW: a dialog with a file name field)
//     prints "caption CAPTION", "owner HWND", "ok TEXT", "cancel TEXT" and
//     "name TEXT" (the name it suggests), then types PATH as the name and
//     presses OK; or presses Cancel;
//   dialog_driver [--pid PID] dump TIMEOUT-MS
//     prints the dialog's controls and the first levels of its tree.
// Output is UTF-8, one record a line; "\", CR and LF inside a value are
// written as "\\", "\r" and "\n". Diagnostics are lines starting "note ".
// Exit status: 0 done (the dialog has closed), 2 no dialog in time, 3 the
// folder is not in the tree (the chooser is cancelled then), 4 the dialog did
// not close, 64 bad usage.
// Tests start it before they open the dialog, e.g. through DialogDriver in
// tests/win/tools/dialog_driver_client.h (its path: SORVEK_DIALOG_DRIVER).
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "win/utf16.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotFound = 2, kNotInTree = 3, kStillOpen = 4, kUsage = 64;
constexpr auto kCloseLimit = std::chrono::seconds(10);

std::string utf8(std::wstring_view w) { return sorvek::os::win::toUtf8(w); }

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Whole lines straight to the handle: no text-mode translation, no buffer
// left behind when the process ends.
void say(const std::string& key, const std::string& value) {
  std::string line = key + " " + escaped(value) + "\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), DWORD(line.size()), &done, nullptr);
}
void note(const std::string& text) { say("note", text); }

void sayOwner(HWND dialog) {
  say("owner", std::to_string(reinterpret_cast<uintptr_t>(GetWindow(dialog, GW_OWNER))));
}

std::wstring className(HWND w) {
  wchar_t buf[256];
  int n = GetClassNameW(w, buf, 256);
  return std::wstring(buf, size_t(n > 0 ? n : 0));
}

// WM_GETTEXT is carried across processes by the system.
std::wstring windowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring s(size_t(n) + 1, L'\0');
  n = GetWindowTextW(w, s.data(), n + 1);
  s.resize(size_t(n > 0 ? n : 0));
  return s;
}

std::vector<HWND> descendants(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND findTree(HWND dialog) {
  for (HWND w : descendants(dialog))
    if (className(w) == WC_TREEVIEWW) return w;
  return nullptr;
}

enum class Kind { Any, Box, Browser, Save };

// The save dialog's file name field: an edit box, or the edit inside a combo
// box, by the control ids of the system's templates (edt1, cmb13).
HWND nameField(HWND dialog) {
  for (int id : {0x480, 0x47C}) {
    HWND w = GetDlgItem(dialog, id);
    if (!w) continue;
    if (className(w) == L"ComboBox") {
      if (HWND edit = FindWindowExW(w, nullptr, L"Edit", nullptr)) return edit;
    }
    return w;
  }
  return nullptr;
}

struct Search {
  DWORD pid;
  Kind kind;
  HWND found = nullptr;
};

bool matches(HWND w, const Search& s) {
  if (!IsWindowVisible(w) || className(w) != L"#32770") return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (s.pid && pid != s.pid) return false;
  switch (s.kind) {
    case Kind::Box: return !findTree(w) && GetDlgItem(w, 0xFFFF);
    case Kind::Browser: return findTree(w) != nullptr;
    case Kind::Save: return nameField(w) != nullptr;
    default: return true;
  }
}

// The dialog, polled for: its appearance in another process sends no event
// here.
HWND waitForDialog(DWORD pid, Kind kind, Clock::time_point deadline) {
  for (;;) {
    Search s{pid, kind};
    EnumWindows(
        [](HWND w, LPARAM p) {
          auto* s = reinterpret_cast<Search*>(p);
          if (!matches(w, *s)) return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Presses a button the way a click does: the dialog gets WM_COMMAND from it.
void press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int waitClosed(HWND dialog) {
  const auto deadline = Clock::now() + kCloseLimit;
  while (IsWindow(dialog) && IsWindowVisible(dialog)) {
    if (Clock::now() >= deadline) {
      note("the dialog is still open");
      return kStillOpen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The tree control of another process: its messages that carry a structure
// need that structure in the owning process's memory.
class RemoteTree {
 public:
  explicit RemoteTree(HWND tree) : tree_(tree) {
    DWORD pid = 0;
    GetWindowThreadProcessId(tree, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      mem_ = static_cast<char*>(
          VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~RemoteTree() {
    if (mem_) VirtualFreeEx(process_, mem_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteTree(const RemoteTree&) = delete;
  RemoteTree& operator=(const RemoteTree&) = delete;
  bool ok() const { return mem_ != nullptr; }

  std::wstring text(HTREEITEM item) {
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = item;
    it.pszText = reinterpret_cast<wchar_t*>(mem_ + kTextAt);
    it.cchTextMax = kTextUnits;
    wchar_t buf[kTextUnits] = {};
    SIZE_T n = 0;
    if (!WriteProcessMemory(process_, mem_, &it, sizeof it, &n) ||
        !WriteProcessMemory(process_, mem_ + kTextAt, buf, sizeof buf, &n) ||
        !SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(mem_)))
      return L"";
    // The control may point pszText at its own copy instead of filling ours.
    if (!ReadProcessMemory(process_, mem_, &it, sizeof it, &n)) return L"";
    if (!ReadProcessMemory(process_, it.pszText, buf, sizeof buf - sizeof(wchar_t), &n)) return L"";
    return std::wstring(buf);
  }
  HTREEITEM next(HTREEITEM item, UINT how) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree_, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  }
  // Expanding asks the dialog to fill in the item's children.
  void expand(HTREEITEM item) {
    SendMessageW(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  }
  std::vector<HTREEITEM> children(HTREEITEM item) {
    std::vector<HTREEITEM> out;
    for (HTREEITEM c = next(item, TVGN_CHILD); c; c = next(c, TVGN_NEXT)) out.push_back(c);
    return out;
  }
  std::vector<HTREEITEM> roots() {
    std::vector<HTREEITEM> out;
    for (HTREEITEM c = next(nullptr, TVGN_ROOT); c; c = next(c, TVGN_NEXT)) out.push_back(c);
    return out;
  }
  bool select(HTREEITEM item) {
    SendMessageW(tree_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    return SendMessageW(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) &&
           next(nullptr, TVGN_CARET) == item;
  }

 private:
  static constexpr SIZE_T kTextUnits = 1024;
  static constexpr SIZE_T kTextAt = 256;
  static constexpr SIZE_T kSize = kTextAt + kTextUnits * sizeof(wchar_t);
  HWND tree_;
  HANDLE process_ = nullptr;
  char* mem_ = nullptr;
};

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// A drive shows as "C:", "C:\" or "Label (C:)".
bool isDrive(const std::wstring& text, const std::wstring& drive) {
  if (sameName(text, drive) || sameName(text, drive + L"\\")) return true;
  const std::wstring tail = L"(" + drive + L")";
  return text.size() >= tail.size() && sameName(text.substr(text.size() - tail.size()), tail);
}

std::vector<std::wstring> splitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The drive's item, searched breadth first through the top levels (it sits
// below "My Computer", itself below the desktop).
HTREEITEM findDrive(RemoteTree& t, const std::wstring& drive) {
  std::vector<HTREEITEM> level = t.roots();
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<HTREEITEM> below;
    for (HTREEITEM item : level) {
      if (isDrive(t.text(item), drive)) return item;
    }
    for (HTREEITEM item : level) {
      t.expand(item);
      for (HTREEITEM c : t.children(item)) below.push_back(c);
    }
    level = std::move(below);
  }
  return nullptr;
}

int browse(HWND dialog, const std::wstring& path) {
  RemoteTree t(findTree(dialog));
  if (!t.ok()) {
    note("cannot reach the dialog's memory");
    return kNotInTree;
  }
  std::vector<std::wstring> parts = splitPath(path);
  if (parts.empty() || parts[0].size() != 2 || parts[0][1] != L':') {
    note("not a drive path: " + utf8(path));
    return kNotInTree;
  }
  HTREEITEM item = findDrive(t, parts[0]);
  if (!item) {
    note("no drive " + utf8(parts[0]) + " in the tree");
    return kNotInTree;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    t.expand(item);
    HTREEITEM hit = nullptr;
    std::string seen;
    for (HTREEITEM c : t.children(item)) {
      const std::wstring name = t.text(c);
      if (sameName(name, parts[i])) {
        hit = c;
        break;
      }
      seen += " [" + utf8(name) + "]";
    }
    if (!hit) {
      note("no " + utf8(parts[i]) + " below " + utf8(t.text(item)) + "; seen:" + seen);
      return kNotInTree;
    }
    item = hit;
  }
  if (!t.select(item)) {
    note("cannot select " + utf8(t.text(item)));
    return kNotInTree;
  }
  press(dialog, IDOK);
  return waitClosed(dialog);
}

void dumpTree(RemoteTree& t, HTREEITEM item, int depth, int maxDepth) {
  say("item", std::string(size_t(depth) * 2, ' ') + utf8(t.text(item)));
  if (depth + 1 >= maxDepth) return;
  t.expand(item);
  for (HTREEITEM c : t.children(item)) dumpTree(t, c, depth + 1, maxDepth);
}

void dump(HWND dialog) {
  say("caption", utf8(windowText(dialog)));
  for (HWND w : descendants(dialog))
    say("control", std::to_string(GetDlgCtrlID(w)) + " " + utf8(className(w)) + " " +
                       utf8(windowText(w)));
  if (HWND tree = findTree(dialog)) {
    RemoteTree t(tree);
    if (t.ok())
      for (HTREEITEM r : t.roots()) dumpTree(t, r, 0, 3);
  }
}

int usage() {
  note("usage: dialog_driver [--pid PID] wait-box|dump TIMEOUT-MS");
  note("       dialog_driver [--pid PID] browse PATH|cancel TIMEOUT-MS");
  note("       dialog_driver [--pid PID] save PATH|cancel TIMEOUT-MS");
  return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  DWORD pid = 0;
  if (args.size() >= 2 && args[0] == L"--pid") {
    pid = DWORD(std::wcstoul(args[1].c_str(), nullptr, 10));
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::wstring& command = args[0];
  const size_t want = command == L"browse" || command == L"save" ? 3 : 2;
  if (args.size() != want) return usage();
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::wcstoul(args.back().c_str(), nullptr, 10));

  if (command == L"wait-box") {
    HWND box = waitForDialog(pid, Kind::Box, deadline);
    if (!box) {
      note("no message box in time");
      return kNotFound;
    }
    say("caption", utf8(windowText(box)));
    say("text", utf8(windowText(GetDlgItem(box, 0xFFFF))));
    sayOwner(box);
    press(box, IDOK);
    return waitClosed(box);
  }
  if (command == L"browse") {
    HWND dialog = waitForDialog(pid, Kind::Browser, deadline);
    if (!dialog) {
      note("no folder chooser in time");
      return kNotFound;
    }
    say("caption", utf8(windowText(dialog)));
    sayOwner(dialog);
    for (HWND w : descendants(dialog)) {
      const std::wstring text = windowText(w);
      if (className(w) == L"Static" && !text.empty()) say("label", utf8(text));
    }
    if (args[1] == L"cancel") {
      press(dialog, IDCANCEL);
      return waitClosed(dialog);
    }
    const int walked = browse(dialog, args[1]);
    if (walked == kNotInTree) {
      // Nobody is left waiting on a chooser that cannot be answered.
      press(dialog, IDCANCEL);
      waitClosed(dialog);
    }
    return walked;
  }
  if (command == L"save") {
    HWND dialog = waitForDialog(pid, Kind::Save, deadline);
    if (!dialog) {
      note("no save dialog in time");
      return kNotFound;
    }
    say("caption", utf8(windowText(dialog)));
    sayOwner(dialog);
    say("ok", utf8(windowText(GetDlgItem(dialog, IDOK))));
    say("cancel", utf8(windowText(GetDlgItem(dialog, IDCANCEL))));
    HWND name = nameField(dialog);
    // The dialog fills the field in once it has been shown.
    for (const auto until = Clock::now() + std::chrono::seconds(2);
         windowText(name).empty() && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    say("name", utf8(windowText(name)));
    if (args[1] == L"cancel") {
      press(dialog, IDCANCEL);
      return waitClosed(dialog);
    }
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[1].c_str()));
    press(dialog, IDOK);
    return waitClosed(dialog);
  }
  if (command == L"dump") {
    HWND dialog = waitForDialog(pid, Kind::Any, deadline);
    if (!dialog) {
      note("no dialog in time");
      return kNotFound;
    }
    dump(dialog);
    return 0;
  }
  return usage();
}
