#pragma once
// The release feed as the till reads it: the manifest check and the installer download, over
// libcurl with the till's one TLS root rule and no redirects. Both block the calling thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos {

// What the updater needs to know of the build; desktop/ fills it from the application configuration.
struct UpdaterConfig {
  std::string feed_url;        // "<origin>/pos/stable/latest.json"
  std::string public_key;      // Base64 of the minisign public-key file; empty turns updates off
  std::string running_version;
  std::string os = "linux";
  std::string arch = "x86_64";
  std::string installer_kind;  // empty when the build does not know its kind
  std::chrono::milliseconds manifest_time_limit{30'000};
  std::chrono::milliseconds download_time_limit{600'000};
};

struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the installer's minisign signature file
};

// Updates are off when the key is empty after trimming white space.
bool update_key_set(const UpdaterConfig& config);

// Nothing when the feed answers 204 or publishes no release newer than the running one; an error
// for any other status, an unreadable manifest, a version that is not a semantic version, or no
// entry for this platform. The entry is platforms["<os>-<arch>-<kind>"] when the build names a
// kind, then platforms["<os>-<arch>"], then the top-level url and signature.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config);

// The installer's bytes, only once their signature has verified against the configured key and
// its signed comment names the manifest's version and `file`, the name it is to be stored under. A
// status outside 2xx fails "Download request failed with status: <code> <reason>".
Result<std::string> download_update(const UpdaterConfig& config, const AvailableUpdate& update, std::string_view file);

}  // namespace pos
