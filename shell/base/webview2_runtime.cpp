/*
 * Finds an installed WebView2 runtime through the registry and a file check. channelSearchOrder
 * turns three settings texts into a list of channels; findInstalledRuntime walks it, asks the
 * given RuntimeSystem for the version, then the folder, then the DLL, and returns the first
 * install that passes. Versions that are too old and folders that are refused are gathered on the
 * way, so a search that finds nothing can still say why.
 */
#include "base/webview2_runtime.h"

#include <algorithm>

#include "base/pathjoin.h"
#include "base/windows_path.h"

namespace sorvek {
namespace {

constexpr std::string_view kClients = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr std::string_view kClientState = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";

}  // namespace

std::string RuntimeVersion::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

std::optional<RuntimeVersion> parseRuntimeVersion(std::string_view text) {
  RuntimeVersion v;
  size_t part = 0, digits = 0;
  uint64_t value = 0;
  // The loop goes one step past the text so that the end closes the last part just as a dot does.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Refuses empty parts, as in "1..2.3", and keeps a fifth part from being stored.
      if (digits == 0 || part >= 4) return std::nullopt;
      v.parts[part++] = uint32_t(value);
      value = 0;
      digits = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + uint64_t(text[i] - '0');
      // Nine digits reach 999999999 at most, which fits the uint32_t they are cast to.
      if (++digits > 9) return std::nullopt;  // no part of a real version is that long
    } else {
      return std::nullopt;
    }
  }
  if (part != 4) return std::nullopt;
  return v;
}

std::string_view channelGuid(RuntimeChannel channel) {
  switch (channel) {
    case RuntimeChannel::Stable: return "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    case RuntimeChannel::Beta: return "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
    case RuntimeChannel::Dev: return "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
    case RuntimeChannel::Canary: return "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
  }
  return "";
}

std::vector<RuntimeChannel> channelSearchOrder(std::string_view releaseChannels, std::string_view searchKind,
                                               std::string_view channelPreference) {
  const RuntimeChannel all[] = {RuntimeChannel::Stable, RuntimeChannel::Beta, RuntimeChannel::Dev,
                                RuntimeChannel::Canary};
  std::vector<RuntimeChannel> order;
  // Walking all instead of the list fixes the order and drops repeats: "2,0,2" gives Stable, Dev.
  for (RuntimeChannel c : all) {
    bool named = releaseChannels.empty();
    for (char d : releaseChannels)
      if (d >= '0' && d <= '3' && all[d - '0'] == c) named = true;
    if (named) order.push_back(c);
  }
  if (order.empty()) order.assign(std::begin(all), std::end(all));  // a list naming nothing we know
  // A searchKind that is set decides alone: "0" keeps the stable end first even when
  // channelPreference is "1".
  const bool leastStableFirst = !searchKind.empty() ? searchKind == "1" : channelPreference == "1";
  if (leastStableFirst) std::reverse(order.begin(), order.end());
  return order;
}

std::string clientDllPath(std::string_view runtimeFolder) {
  return joinPath(Flavor::Windows, {runtimeFolder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"});
}

RuntimeSearch findInstalledRuntime(const std::vector<RuntimeChannel>& order, const RuntimeSystem& system,
                                   RuntimeScope scope) {
  RuntimeSearch search;
  for (RuntimeChannel channel : order) {
    const std::string guid(channelGuid(channel));
    // The channel outranks the scope: one channel is tried for the machine, then for the user if
    // scope allows it, before the next channel has its turn.
    for (bool perUser : {false, true}) {
      if (perUser && scope == RuntimeScope::MachineOnly) continue;
      const std::optional<std::string> pv = system.readValue(perUser, std::string(kClients) + guid, "pv");
      const std::optional<RuntimeVersion> version = pv ? parseRuntimeVersion(*pv) : std::nullopt;
      // A missing version, one that does not parse and a default-valued one count alike, and leave
      // no trace in the result.
      if (!version || *version == RuntimeVersion{}) continue;  // not installed here
      if (*version < kOldestRuntime) {
        search.tooOld.push_back(*version);
        continue;
      }
      const std::optional<std::string> folder =
          system.readValue(perUser, std::string(kClientState) + guid, "EBWebView");
      if (!folder || folder->empty()) continue;
      // Anything else would be found through the current folder or drive,
      // a variable or the network: never loaded, and said so.
      if (!isFullLocalPath(*folder)) {
        search.refusedFolders.push_back(*folder);
        continue;
      }
      std::string dll = clientDllPath(*folder);
      // Half-removed and stale installs are common: go on to the next one.
      if (!system.fileExists(dll)) continue;
      search.found = FoundRuntime{*folder, std::move(dll), *version, channel, perUser};
      return search;
    }
  }
  return search;
}

}  // namespace sorvek
