/*
 * Holds the desktop application's generated configuration to fixed values: identity, main window,
 * icon, updater settings and version parsing. Most tests build a fresh context and compare its
 * fields, while the updater and version tests call their helpers directly with chosen input. A
 * deliberate change to the configuration therefore has to be made here too.
 */
#include "desktop/app_config/app_context.h"

#include <gtest/gtest.h>

#include <numeric>

#include "desktop/app_config/updater_settings.h"

namespace pos::app_config {
namespace {

// The Base64 text of a minisign public-key file for tests; its private half was never kept.
constexpr std::string_view kFixturePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzg2OEQyQzBBMjk1MzA0RgpSV1JQTUpXaXdOSm9PTThXajBxMC9ydCtOVzhoQVRr"
    "dDNBTlVpU1VWZC9KMFg4MTh2ZjFZNzRTSAo=";

TEST(AppContext, IdentityWindowAndBuildValues) {
  Context context = generate_app_context();
  EXPECT_EQ(context.product_name, "Quorvel POS");
  EXPECT_EQ(context.identifier, "quorvel");
  EXPECT_EQ(context.version, (SemVer{1, 0, 16, "", ""}));
  EXPECT_EQ(context.version_text, "1.0.16");
  EXPECT_EQ(context.package.name, "pos-desktop-universal");
  EXPECT_EQ(context.package.version, "1.0.16");
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_EQ(context.build.dev_url, "http://localhost:5180/");
  EXPECT_EQ(context.build.frontend_dist, "frontend/dist");
  EXPECT_EQ(context.bundle.icons, std::vector<std::string>{"icons/icon.ico"});

  // Fatal, because the reference below would otherwise index an empty list.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvel POS");
  EXPECT_EQ(main.width, 560);
  EXPECT_EQ(main.height, 360);
  EXPECT_EQ(main.min_width, 520);
  EXPECT_EQ(main.min_height, 340);
  // Without a limit or a position the optional stays empty; a zero would be a real value and fail
  // here.
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_FALSE(main.x.has_value());
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(main.background_color, (Rgba{239, 246, 255, 255}));
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent || main.use_https_scheme);
  EXPECT_FALSE(main.devtools.has_value());

  // Compares addresses: the context has to refer to the one embedded asset set, not to a copy with
  // equal content.
  EXPECT_EQ(context.assets, &embedded_web_assets());
  // An exact count, so adding or removing a page command means changing this number as well.
  EXPECT_EQ(context.page_commands.size(), 110u);
  EXPECT_EQ(context.security.exempt_directives, std::vector<std::string>{"style-src"});
}

TEST(AppContext, DefaultIconIsSixteenSquarePixelsOfOurOwn) {
  Context context = generate_app_context();
  // 16 x 16 pixels at four bytes each make 1024; the pixel reads below rely on that size.
  ASSERT_EQ(context.default_window_icon.size(), 1024u);
  auto pixel = [&](int x, int y) {
    // Rows are stored one after another, four bytes per pixel: (8, 4) starts at (4 * 16 + 8) * 4 =
    // 288.
    size_t at = static_cast<size_t>(y * 16 + x) * 4;
    return Rgba{context.default_window_icon[at], context.default_window_icon[at + 1], context.default_window_icon[at + 2],
                context.default_window_icon[at + 3]};
  };
  // Only alpha is compared, since the colour of a fully clear pixel does not show.
  EXPECT_EQ(pixel(0, 0).alpha, 0) << "rounded corners are clear";
  EXPECT_EQ(pixel(8, 1), (Rgba{29, 78, 216, 255}));
  EXPECT_EQ(pixel(8, 4), (Rgba{255, 255, 255, 255})) << "the ring";
  EXPECT_EQ(pixel(8, 8), (Rgba{29, 78, 216, 255})) << "the ring's hole";
}

TEST(AppContext, SettingsMapHoldsTheUpdaterOnly) {
  Context context = generate_app_context();
  ASSERT_EQ(context.plugin_settings.size(), 1u);
  EXPECT_TRUE(context.plugin_settings.contains("updater"));
  // Plugins without settings must have no entry at all, not an empty one.
  for (const char* plugin : {"shell", "fs", "thermal-printer", "process"}) {
    EXPECT_FALSE(context.plugin_settings.contains(plugin)) << plugin;
  }
  const Json& updater = context.plugin_settings.at("updater");
  // The slash is added here, so a feed origin that itself ended in one would make the expected
  // address wrong.
  EXPECT_EQ(updater["endpoints"][0], std::string(kUpdateFeedOrigin) + "/pos/stable/latest.json");
  EXPECT_EQ(updater["pubkey"], std::string(kUpdatePublicKey));
  EXPECT_TRUE(std::string_view(kUpdateFeedOrigin).starts_with("https://"));
}

TEST(AppContext, UpdaterSettingsFromAFixtureKey) {
  // Guards the literal above, which is joined from two pieces, against a lost or added character.
  ASSERT_EQ(kFixturePublicKey.size(), 152u);
  // The origin ends in a slash on purpose; the endpoint below must still have a single one before
  // the path.
  Json settings = updater_settings("https://releases.example.test/", kFixturePublicKey);
  ASSERT_TRUE(settings.is_object());
  ASSERT_EQ(settings.size(), 3u);
  ASSERT_TRUE(settings["endpoints"].is_array());
  ASSERT_EQ(settings["endpoints"].size(), 1u);
  EXPECT_EQ(settings["endpoints"][0], "https://releases.example.test/pos/stable/latest.json");
  EXPECT_EQ(settings["pubkey"], std::string(kFixturePublicKey));
  EXPECT_EQ(settings["windows"], (Json{{"installMode", "quiet"}}));

  EXPECT_TRUE(updates_enabled(kFixturePublicKey));
  // A key made only of white space counts as no key, so it leaves updates off.
  for (std::string_view off : {"", "   ", "\n\t"}) EXPECT_FALSE(updates_enabled(off)) << "[" << off << "]";
}

TEST(AppContext, SemanticVersionCases) {
  struct Case {
    std::string_view text;
    // An empty optional means the text has to be refused.
    std::optional<SemVer> expected;
  } cases[] = {
      {"1.0.16", SemVer{1, 0, 16, "", ""}},
      {"0.0.0", SemVer{0, 0, 0, "", ""}},
      {"1.2.3-alpha.1+build.007", SemVer{1, 2, 3, "alpha.1", "build.007"}},
      {"1.2.3-0a.x-y", SemVer{1, 2, 3, "0a.x-y", ""}},
      {"1.0", std::nullopt},
      {"1.0.16.1", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"1.0.x", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pos::app_config
