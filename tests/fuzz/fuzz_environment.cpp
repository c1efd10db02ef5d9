// The server's environment list against a plain model of its rules, and the
// property the child relies on: no name occurs twice under the system's rule
// (on Windows, letters compared without case in the whole Unicode range, the
// way the system's own lookups compare them), and the shell's order is kept.
//
// Input: a first line of settings (a 'W' first means Windows; then one
// '1' or other byte per optional tool), then the shell's own entries, one per
// line; an entry may hold a NUL byte.
#include <clocale>
#include <cwctype>
#include <string>
#include <vector>

#include "base/environment.h"
#include "fuzz_check.h"

using sorvek::Flavor;

namespace {

// The variable name: up to the first '=', or to the second one for an entry
// that begins with '='; an entry without '=' has none.
bool hasName(std::string_view e) { return e.find('=') != std::string_view::npos; }
std::string_view nameOf(std::string_view e) {
  size_t eq = e.find('=', e.empty() || e[0] != '=' ? 0 : 1);
  return e.substr(0, eq);
}

// Upper case as the system compares names: each character of the basic
// plane mapped on its own; bytes that form no character stay as they are.
std::u32string windowsUpper(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char n = s[i + k];
      ok = (n & 0xC0) == 0x80;
      c = (c << 6) | (n & 0x3F);
    }
    if (ok && len > 1) ok = c >= (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u) && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!ok) {
      out += char32_t(0x110000 + b);  // a stray byte, unlike any character
      ++i;
      continue;
    }
    out += c <= 0xFFFF ? char32_t(std::towupper(wint_t(c))) : c;
    i += len;
  }
  return out;
}

bool sameName(Flavor f, std::string_view a, std::string_view b) {
  return f == Flavor::Windows ? windowsUpper(nameOf(a)) == windowsUpper(nameOf(b)) : nameOf(a) == nameOf(b);
}

struct Locale {
  Locale() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
} locale;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> lines = fuzz::split(fuzz::bytes(data, size), '\n');
  const std::string_view settings = lines[0];
  const Flavor flavor = !settings.empty() && settings[0] == 'W' ? Flavor::Windows : Flavor::Linux;

  sorvek::EnvInputs in;
  for (size_t i = 1; i < lines.size(); ++i) in.own.emplace_back(lines[i]);
  in.port = 8123;
  in.version = "0.6.1";
  in.dataDir = "C:\\Users\\李\\AppData\\Local\\SorvekMusic";
  in.shellPid = 4242;
  in.secret = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
  static const char* const kTools[] = {"SORVEK_NODE", "SORVEK_FFMPEG", "SORVEK_FFPROBE", "SORVEK_PRESET_SOURCE"};
  for (size_t t = 0; t < 4; ++t)
    if (settings.size() > t + 1 && settings[t + 1] == '1')
      in.tools.push_back({kTools[t], std::string("C:\\I\\tool") + char('0' + t)});
  in.systemRoot = "C:\\Windows";

  auto got = sorvek::buildEnvironment(flavor, in);

  std::vector<std::string> list = in.own;
  list.push_back("SORVEK_PORT=8123");
  list.push_back("SORVEK_VERSION=0.6.1");
  list.push_back("SORVEK_DATA_DIR=" + in.dataDir);
  list.push_back("SORVEK_SHELL_PID=4242");
  list.push_back("SORVEK_TOKEN=" + in.secret);
  for (const auto& [name, path] : in.tools) list.push_back(name + "=" + path);
  bool nul = false;
  for (const std::string& e : list) nul = nul || e.find('\0') != std::string::npos;
  FUZZ_CHECK(got.ok() == !nul, "an entry with NUL must fail the start, and only such an entry");
  if (!got) return 0;

  // The model: an entry stays where it stands unless it is empty or a later
  // entry has the same name.
  std::vector<std::string> want;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].empty()) continue;
    bool later = false;
    for (size_t j = i + 1; hasName(list[i]) && j < list.size() && !later; ++j)
      later = hasName(list[j]) && sameName(flavor, list[i], list[j]);
    if (!later) want.push_back(list[i]);
  }
  if (flavor == Flavor::Windows) {
    bool root = false;
    for (const std::string& e : want) root = root || (hasName(e) && sameName(flavor, e, "SYSTEMROOT="));
    if (!root) want.push_back("SYSTEMROOT=C:\\Windows");
  }

  const std::vector<std::string>& env = *got;
  for (size_t i = 0; i < env.size(); ++i)
    for (size_t j = i + 1; j < env.size(); ++j)
      FUZZ_CHECK(!hasName(env[i]) || !hasName(env[j]) || !sameName(flavor, env[i], env[j]),
                 "two entries of one name: [%s] and [%s]", fuzz::shown(env[i]).c_str(), fuzz::shown(env[j]).c_str());
  std::string shownGot, shownWant;
  for (const std::string& e : env) shownGot += "[" + fuzz::shown(e) + "]";
  for (const std::string& e : want) shownWant += "[" + fuzz::shown(e) + "]";
  FUZZ_CHECK(env == want, "got %s\nwant %s", shownGot.c_str(), shownWant.c_str());
  return 0;
}
