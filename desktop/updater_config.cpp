/*
 * Fills the updater's configuration from the application's constants.
 */
#include "desktop/updater_config.h"

#include "desktop/app_config/updater_settings.h"

namespace pos {

UpdaterConfig desktop_updater_config() {
  UpdaterConfig config;
  Json settings = app_config::updater_settings(app_config::kUpdateFeedOrigin, app_config::kUpdatePublicKey);
  // Only the first endpoint is used. at() throws if the list is missing or empty, so a malformed
  // settings document stops here.
  config.feed_url = settings.at("endpoints").at(0).get<std::string>();
  config.public_key = std::string(app_config::kUpdatePublicKey);
  config.running_version = POS_APP_VERSION;
  config.installer_kind = std::string(app_config::kUpdateInstallerKind);
  return config;
}

}  // namespace pos
