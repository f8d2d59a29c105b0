/*
 * Gathers the build's constants and embedded data into one Context value, and answers asset
 * requests from the table and policy that it holds.
 */
#include "desktop/app_config/app_context.h"

#include "core/embedded_env/embedded_env.h"
#include "desktop/app_config/updater_settings.h"
#include "platform/app_paths.h"

namespace pos::app_config {

Context generate_app_context() {
  Context context;
  context.product_name = std::string(kProductName);
  // Dereferenced unchecked because a static_assert in app_identity.h already proves that this text
  // parses.
  context.version = *parse_semver(kAppVersionText);
  context.version_text = std::string(kAppVersionText);
  context.identifier = platform::kAppIdentifier;
  context.windows = {main_window_config()};
  // The built-in origin, not the environment: the policy is part of the build.
  context.security = content_security_policy(kDefaultCloudOrigin);
  context.build = build_settings();
  context.bundle = bundle_settings();
  context.plugin_settings = plugin_settings(kUpdateFeedOrigin, kUpdatePublicKey);
  // Only the address is kept, so the table must outlive the context and its copies.
  context.assets = &embedded_web_assets();
  context.default_window_icon = default_window_icon();
  context.package = package_info();
  context.page_commands = allowed_page_commands();
  return context;
}

Context build_app_context() { return generate_app_context(); }

Result<ServedAsset> serve_asset(const Context& context, std::string_view path) {
  // A default-constructed Context has a null table and must not be passed here.
  return serve_asset(*context.assets, context.security, path);
}

}  // namespace pos::app_config
