#pragma once
// The application context: the whole configuration the executable carries from its build, built
// once at start and handed to the web-view shell before any window exists. Nothing of it is read
// from files, the environment or settings, so the same executable always yields the same context.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"
#include "desktop/app_config/app_identity.h"
#include "desktop/app_config/content_security_policy.h"
#include "desktop/app_config/page_commands.h"
#include "desktop/app_config/web_assets.h"

namespace pos::app_config {

struct Context {
  std::string product_name;
  SemVer version;
  std::string version_text;
  std::string identifier;  // names the per-user application data folder
  std::vector<WindowConfig> windows;  // exactly one: "main"
  ContentSecurityPolicy security;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, Json> plugin_settings;  // "updater" only
  const AssetTable* assets = nullptr;
  std::span<const uint8_t, kDefaultIconSide * kDefaultIconSide * 4> default_window_icon = app_config::default_window_icon();
  PackageInfo package;
  // No permission manifests in our shell: the resolved table is what the page may call.
  std::span<const AllowedCommand> page_commands;
};

// Every value from the build's constants: the built-in cloud origin for the policy, the build's
// update feed and key, and the embedded front end.
Context generate_app_context();

// The context thread's body.
Context build_app_context();

// serve_asset over the context's own table and policy (what the shell's page protocol answers).
Result<ServedAsset> serve_asset(const Context& context, std::string_view path);

}  // namespace pos::app_config
