#pragma once
// Who the application is and the one window it opens, as the build fixes them.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace pos::app_config {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string_view pre_release;  // without the "-"
  std::string_view build;        // without the "+"
  friend constexpr bool operator==(const SemVer&, const SemVer&) = default;
};

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-pre.release][+build.meta], numeric parts without
// leading zeros. The parts point into `text`.
constexpr std::optional<SemVer> parse_semver(std::string_view text);

inline constexpr std::string_view kProductName = "Quorvel POS";
inline constexpr std::string_view kAppVersionText = POS_APP_VERSION;
inline constexpr std::string_view kPackageName = "pos-desktop-universal";

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// The shell's window configuration. Every key is kept; an empty optional is a key left unset,
// which the shell reads as its own default.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 0, height = 0;  // logical pixels
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  std::optional<Rgba> background_color;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, focusable = true, visible = true, shadow = true;
  bool drag_drop_enabled = true, allow_link_preview = true, general_autofill_enabled = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, hidden_title = false, accept_first_mouse = false;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool use_https_scheme = false;  // the page's origin is the http form
  bool javascript_disabled = false, disable_input_accessory_view = false;
  std::optional<bool> devtools;
  std::optional<std::string> theme, background_throttling, window_effects;
  std::optional<bool> prevent_overflow;
  std::optional<std::string> user_agent, window_classname, parent, proxy_url, additional_browser_args,
      tabbing_identifier;
  std::optional<std::pair<double, double>> traffic_light_position;
  std::optional<std::string> data_directory, data_store_identifier, activity_name, created_by_activity_name,
      requested_by_scene_identifier;
  enum class BarStyle { platform_default };
  BarStyle title_bar_style = BarStyle::platform_default;
  BarStyle scroll_bar_style = BarStyle::platform_default;
};

// 560 x 360 (at least 520 x 340, no maximum), centred, frameless, on EFF6FF until the page paints.
WindowConfig main_window_config();

struct BuildSettings {
  std::string dev_url;          // a development build loads the page from here
  std::string frontend_dist;    // the folder whose every file the build embeds
};
BuildSettings build_settings();

struct BundleSettings {
  std::vector<std::string> icons;
};
BundleSettings bundle_settings();

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};
PackageInfo package_info();

// 16 x 16 pixels in red, green, blue, alpha order: the icon of a window that names none.
inline constexpr size_t kDefaultIconSide = 16;
const std::array<uint8_t, kDefaultIconSide * kDefaultIconSide * 4>& default_window_icon();

// ---- implementation of the constexpr parser ----

namespace semver_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

constexpr std::optional<uint64_t> numeric(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers; numeric ones without leading zeros when `strict_numbers`.
constexpr bool identifiers(std::string_view text, bool strict_numbers) {
  if (text.empty()) return false;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    if (strict_numbers && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace semver_detail

constexpr std::optional<SemVer> parse_semver(std::string_view text) {
  using namespace semver_detail;
  SemVer version;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = numeric(text.substr(0, first));
  auto minor = numeric(text.substr(first + 1, second - first - 1));
  auto patch = numeric(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

static_assert(parse_semver(kAppVersionText).has_value(), "the application version is a semantic version");

}  // namespace pos::app_config
