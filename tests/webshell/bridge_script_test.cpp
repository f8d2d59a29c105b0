// The bridge's messages, the origin of a caller and where the main view may go.
#include <gtest/gtest.h>

#include "desktop/webshell/bridge_script.h"
#include "desktop/webshell/event_hub.h"

namespace pos::webshell {
namespace {

TEST(BridgeRequest, ReadsACallAndRefusesWhatIsNotOne) {
  Result<BridgeRequest> call = parse_bridge_request(R"({"id":7,"cmd":"test_echo","args":{"x":1}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "test_echo");
  EXPECT_EQ(call->args, (Json{{"x", 1}}));
  EXPECT_EQ(parse_bridge_request(R"({"id":1,"cmd":"x","args":[1]})")->args, Json::object());
  for (const char* bad : {"", "[]", "{\"id\":1}", "{\"cmd\":5}", "not json"}) {
    EXPECT_FALSE(parse_bridge_request(bad)) << bad;
  }
}

TEST(BridgeReply, CarriesTheValueOrTheErrorText) {
  EXPECT_EQ(Json::parse(bridge_reply_text(3, Json{{"a", 1}})), (Json{{"id", 3}, {"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(Json::parse(bridge_reply_text(4, fail("no paper"))), (Json{{"id", 4}, {"ok", false}, {"error", "no paper"}}));
}

TEST(Origin, IsSchemeAndAuthorityOfAnAbsoluteUrl) {
  struct Case {
    const char* url;
    const char* origin;
  };
  for (const Case& c : {
           Case{"webshell://localhost/", "webshell://localhost"},
           Case{"WebShell://LocalHost/assets/app.js?x#y", "webshell://localhost"},
           Case{"http://127.0.0.1:5000/health", "http://127.0.0.1:5000"},
           Case{"http://user@evil.example/", "http://evil.example"},
           Case{"data:text/html,<p>", ""},
           Case{"about:blank", ""},
           Case{"blob:webshell://localhost/1234", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
  }
}

TEST(Navigation, StaysWithinThePageOriginAndItsOwnDocuments) {
  for (const char* allowed : {"webshell://localhost/", "webshell://localhost/#/login", "data:text/html,x", "about:blank",
                              "blob:webshell://localhost/1"}) {
    EXPECT_TRUE(main_view_may_navigate(allowed)) << allowed;
  }
  for (const char* refused : {"http://127.0.0.2:8000/", "https://example.com/", "webshell://other/", "file:///etc/passwd",
                              "webshell://localhost.evil/"}) {
    EXPECT_FALSE(main_view_may_navigate(refused)) << refused;
  }
}

TEST(BridgeScripts, NameTheirOwnChannelsAndTheWindow) {
  BridgeNames names = make_bridge_names();
  EXPECT_NE(names.handler, make_bridge_names().handler) << "each host has its own token";
  std::string page = page_bridge_script(names, "main");
  std::string isolated = isolated_bridge_script(names);
  EXPECT_NE(page.find(Json(names.call_event).dump()), std::string::npos);
  EXPECT_NE(page.find("\"main\""), std::string::npos);
  EXPECT_EQ(page.find(names.handler), std::string::npos) << "the page's world never learns the handler";
  EXPECT_NE(isolated.find(Json(names.handler).dump()), std::string::npos);
  EXPECT_EQ(page.find('%'), std::string::npos);
  EXPECT_EQ(isolated.find('%'), std::string::npos);
}

TEST(EventHub, KeepsListenersPerWindowUntilTheyGo) {
  EventHub hub;
  uint64_t main_resize = hub.listen("webshell://resize", "main", 5);
  uint64_t other = hub.listen("webshell://resize", "probe", 6);
  hub.listen("pos:order", "main", 7);
  EXPECT_EQ(hub.listeners("webshell://resize", std::nullopt).size(), 2u);
  EXPECT_EQ(hub.listeners("webshell://resize", "main").at(0).callback, 5u);
  hub.unlisten("webshell://resize", other, "main");
  EXPECT_EQ(hub.listeners("webshell://resize", std::nullopt).size(), 2u) << "only its own window removes it";
  hub.unlisten("webshell://resize", main_resize, "main");
  hub.forget_window("probe");
  EXPECT_TRUE(hub.listeners("webshell://resize", std::nullopt).empty());
  EXPECT_EQ(hub.listeners("pos:order", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace pos::webshell
