#pragma once
// The shell's plug-in settings: one entry, the updater's release feed, signing key and Windows
// install mode. The other plug-ins (shell, fs, thermal-printer, process) run on their defaults.
#include <map>
#include <string>
#include <string_view>

#include "core/api_runtime/json_fields.h"

namespace pos::app_config {

// The build's release feed origin (https) and minisign public key (Base64 of the two-line key file,
// 152 characters), from the CMake settings POS_UPDATE_FEED_ORIGIN and POS_UPDATE_PUBKEY.
extern const std::string_view kUpdateFeedOrigin;
extern const std::string_view kUpdatePublicKey;
// The build's installer kind (POS_UPDATE_INSTALLER_KIND), empty when it names none.
extern const std::string_view kUpdateInstallerKind;

// {"endpoints": [<origin>/pos/stable/latest.json], "pubkey": <key>, "windows": {"installMode": "quiet"}}.
Json updater_settings(std::string_view feed_origin, std::string_view pubkey);

// The plug-in settings map: "updater" and nothing else.
std::map<std::string, Json> plugin_settings(std::string_view feed_origin, std::string_view pubkey);

// Updates are off when the key is empty after trimming white space; the updater plug-in is then
// not registered at all.
bool updates_enabled(std::string_view pubkey);

}  // namespace pos::app_config
