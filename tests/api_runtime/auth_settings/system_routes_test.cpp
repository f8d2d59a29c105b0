/*
 * Calls the factory reset, image redirect, hardware and location handlers directly, with no server
 * in between, and checks their replies. The fixture supplies a store in state_.data_dir, and the
 * reset tests also look at the files left there. The redirect test builds its own requests because
 * it needs a query, while the others go through the fixture's call helper.
 */
#include "core/api_runtime/auth_settings/system_routes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "core/onboarding/terminal_context.h"
#include "tests/api_runtime/auth_settings/permission_fixture.h"

namespace pos {
namespace {
namespace fs = std::filesystem;

class SystemRoutes : public testing_support::PermissionStoreTest {
 protected:
  // With nullopt the url key is left out of the query, which is a different case from a key with a
  // blank value.
  ApiResponse proxy(const std::optional<std::string>& url) {
    ApiRequest request{"GET", "/api/images/proxy", {}, ""};
    if (url) request.query["url"] = *url;
    return proxy_image(state_, request, {});
  }
  fs::path store_file(const std::string& suffix = "") const {
    return state_.data_dir / ("pos-local.sqlite" + suffix);
  }
};

TEST_F(SystemRoutes, FactoryResetDeletesTheStoreFilesAndToleratesMissingOnes) {
  ASSERT_TRUE(fs::exists(store_file()));
  ApiResponse reset = call(factory_reset, "POST", R"({"confirm":"RESET"})");
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.body, R"({"ok":true,"runtime":"desktop-native","tablesCleared":1})");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(store_file(suffix)));

  // Nothing is left to delete the second time, and that still counts as success. The check after
  // it makes sure the call didn't lay down a new store.
  ApiResponse again = call(factory_reset, "POST");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(SystemRoutes, FactoryResetReportsAFileItCannotRemove) {
  // The connection goes first, so the journal's name can be taken by a folder.
  clear_cached_state(state_.data_dir);
  fs::remove(store_file("-wal"));
  // The folder needs something inside it: std::filesystem::remove deletes an empty folder but
  // fails on one with contents.
  fs::create_directories(store_file("-wal") / "inside");
  ApiResponse reset = call(factory_reset, "POST");
  EXPECT_EQ(reset.status, 500);
  Json error = body_of(reset);
  EXPECT_EQ(error["error"], "factory_reset_failed");
  std::string message = error["message"];
  // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
  // next one wants the failing file's name, followed by a colon and the reason.
  EXPECT_EQ(message.rfind("Failed to remove local database file ", 0), 0u) << message;
  EXPECT_NE(message.find("pos-local.sqlite-wal: "), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(store_file()));  // removed before the failure, and stays removed
}

TEST_F(SystemRoutes, ImageRedirectAnswersInPlainText) {
  const struct {
    std::optional<std::string> url;
    uint16_t status;
    std::string body;
  } cases[] = {
      {std::nullopt, 400, "Missing url param"},
      {"   ", 400, "Missing url param"},
      {"http://[", 400, "Invalid url"},
      {"https://cdn.images.unsplash.com/a.jpg", 403, "URL not allowed"},
      {"data:image/png;base64,AAAA", 403, "URL not allowed"},
      {" https://IMAGES.unsplash.com:443/a.jpg ", 302, ""},
  };
  for (const auto& c : cases) {
    ApiResponse answer = proxy(c.url);
    EXPECT_EQ(answer.status, c.status) << c.url.value_or("<none>");
    EXPECT_EQ(answer.body, c.body);
    EXPECT_STREQ(answer.content_type, "text/plain; charset=utf-8");
    if (c.status == 302) {
      // Checked with ASSERT because the next line reads element 0, which an empty list doesn't
      // have.
      ASSERT_EQ(answer.headers.size(), 1u);
      EXPECT_EQ(answer.headers[0], (std::pair<std::string, std::string>{
                                       "Location", "https://images.unsplash.com/a.jpg"}));
    } else {
      EXPECT_TRUE(answer.headers.empty());
    }
  }
}

TEST_F(SystemRoutes, HardwareConfigIsTheFixedPlaceholder) {
  ApiResponse answer = call(hardware_route_reply, "GET");
  EXPECT_EQ(answer.status, 200);
  // Compares the exact text, so a change in key order or spacing fails as well as a changed value.
  EXPECT_EQ(answer.body,
            R"({"barcodeMinLength":4,"drawerPin":2,"message":"Hardware config is managed by the )"
            R"(desktop shell.","printerConnectionType":"USB","printerPaperWidth":80})");
}

TEST_F(SystemRoutes, LocationsAreThoseOfTheTerminalContext) {
  // The expected list is taken from the terminal context itself, not written out here, so the two
  // replies are held equal whatever the fixture's store contains.
  Json context = body_of(build_terminal_context(state_));
  ASSERT_TRUE(context.contains("locations"));
  ApiResponse answer = call(list_settings_locations, "GET");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body_of(answer), context["locations"]);
  EXPECT_TRUE(body_of(answer).is_array());
}

}  // namespace
}  // namespace pos
