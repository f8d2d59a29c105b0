/*
 * Turns build-time strings into the updater's JSON settings and into the decision whether updates
 * are on. The build stops when one of the three macros is undefined, while an empty value still
 * compiles. The functions take origin and key as parameters and do not read the constants
 * themselves, so the caller chooses which values apply.
 */
#include "desktop/app_config/updater_settings.h"

#ifndef POS_UPDATE_FEED_ORIGIN
#error "POS_UPDATE_FEED_ORIGIN comes from the CMake cache"
#endif
#ifndef POS_UPDATE_PUBKEY
#error "POS_UPDATE_PUBKEY comes from the CMake cache"
#endif
#ifndef POS_UPDATE_INSTALLER_KIND
#error "POS_UPDATE_INSTALLER_KIND comes from the CMake cache"
#endif

namespace pos::app_config {

const std::string_view kUpdateFeedOrigin = POS_UPDATE_FEED_ORIGIN;
const std::string_view kUpdatePublicKey = POS_UPDATE_PUBKEY;
const std::string_view kUpdateInstallerKind = POS_UPDATE_INSTALLER_KIND;

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

Json updater_settings(std::string_view feed_origin, std::string_view pubkey) {
  // The trailing slashes go because the path appended below brings its own: " feed// " gives
  // "feed/pos/stable/latest.json".
  std::string feed(trim(feed_origin));
  while (!feed.empty() && feed.back() == '/') feed.pop_back();
  return Json{
      {"endpoints", Json::array({feed + "/pos/stable/latest.json"})},
      {"pubkey", std::string(pubkey)},
      {"windows", Json{{"installMode", "quiet"}}},
  };
}

std::map<std::string, Json> plugin_settings(std::string_view feed_origin, std::string_view pubkey) {
  return {{"updater", updater_settings(feed_origin, pubkey)}};
}

bool updates_enabled(std::string_view pubkey) { return !trim(pubkey).empty(); }

}  // namespace pos::app_config
