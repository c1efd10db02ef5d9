// Where an installed WebView2 runtime is, found without Microsoft's loader:
// the rules of the search, with the registry and the file system handed in,
// so that they hold the same in tests on any host.
//
// Each channel records its runtime in the 32-bit view of the registry, per
// machine (HKLM) and per user (HKCU): `...\EdgeUpdate\Clients\{channel}`
// value "pv" is the installed version ("0.0.0.0" or nothing: not installed),
// `...\EdgeUpdate\ClientState\{channel}` value "EBWebView" the runtime's
// version folder, whose EBWebView\x64\EmbeddedBrowserWebView.dll is the
// client DLL the environment is created through. A folder is taken only
// when it is a full local path (base/windows_path.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvek {

// A runtime version, "a.b.c.d", compared part by part as numbers.
struct RuntimeVersion {
  std::array<uint32_t, 4> parts{};
  auto operator<=>(const RuntimeVersion&) const = default;
  std::string text() const;
};

// None unless the text is four dot-separated decimal numbers.
std::optional<RuntimeVersion> parseRuntimeVersion(std::string_view text);

// The first runtime that can host a web view at all; older ones are refused.
inline constexpr RuntimeVersion kOldestRuntime{{86, 0, 616, 0}};

enum class RuntimeChannel { Stable, Beta, Dev, Canary };

// The channel's identifier in the updater's keys, braces included.
std::string_view channelGuid(RuntimeChannel channel);

// The channels to search, in order: stable first, least stable last, or the
// other way round when asked. `releaseChannels` ("0,1,2,3": stable, beta,
// dev, canary) limits the set when it names any; `searchKind` "1" or, without
// it, `channelPreference` "1" asks for the least stable first.
std::vector<RuntimeChannel> channelSearchOrder(std::string_view releaseChannels, std::string_view searchKind,
                                               std::string_view channelPreference);

// The client DLL in a runtime's version folder (or a fixed-version folder).
std::string clientDllPath(std::string_view runtimeFolder);

// What the search asks of the system.
struct RuntimeSystem {
  // A text value of the registry's 32-bit view; none when the key or value is missing.
  std::function<std::optional<std::string>(bool perUser, const std::string& key, const std::string& value)>
      readValue;
  std::function<bool(const std::string& path)> fileExists;
};

struct FoundRuntime {
  std::string folder;     // the version folder
  std::string clientDll;  // the client DLL in it, which exists
  RuntimeVersion version;
  RuntimeChannel channel;
  bool perUser;
};

struct RuntimeSearch {
  std::optional<FoundRuntime> found;
  // Installed runtimes passed over because they are older than kOldestRuntime.
  std::vector<RuntimeVersion> tooOld;
  // Folders passed over because they are no full local path, as recorded.
  std::vector<std::string> refusedFolders;
};

// Whose installs the search reads: the machine's and the user's, or, for a
// process whose user's own settings must not steer it (an elevated one),
// the machine's alone.
enum class RuntimeScope { MachineAndUser, MachineOnly };

// Channel by channel in `order`, machine before user: the first install
// whose version is known and not too old, whose folder is a full local path
// and whose client DLL exists. The file system is asked about full local
// paths only.
RuntimeSearch findInstalledRuntime(const std::vector<RuntimeChannel>& order, const RuntimeSystem& system,
                                   RuntimeScope scope = RuntimeScope::MachineAndUser);

}  // namespace sorvek
