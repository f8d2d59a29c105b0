// A paid sale whose fiscal filing the till never heard back about: the till is killed while the
// authority holds its post, and the filing must still happen after a restart, by the till's own
// retry ticker and without the page. The till runs as the real executable on private folders,
// with the fake sync cloud as its cloud (so the cloud counts as reachable) and a fake authority.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/fake_authority.h"
#include "tests/support/fake_sync_cloud.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;

constexpr std::chrono::hours kHeldForever{1};

class FbrRestartBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process opens the till's store between runs as the same version, so opening it is
    // not taken for an upgrade (whose rollback at the till's next start would restore the copy
    // made before this process's writes).
    set_app_version_text(POS_APP_VERSION);
    cloud_ = std::make_unique<FakeSyncCloud>(env_.root() / "cloud");
    authority_ = std::make_unique<FakeAuthority>(env_.root() / "authority");
    ASSERT_NO_FATAL_FAILURE(start());
    std::string tenant = publish_tenant(*till_, 1);
    ASSERT_FALSE(tenant.empty());
    scope_ = env_.app_data_dir() / "retail" / tenant;
    ASSERT_NO_FATAL_FAILURE(sign_in_owner());
    Json context = json_of(send("GET", "/api/terminals/context"));
    ASSERT_TRUE(context.contains("registers")) << context.dump();
    register_ = context["registers"][0]["id"].get<std::string>();
    const std::string location = context["locations"][0]["id"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(fiscal_on());
    TestResponse product = send("POST", "/api/products?locationId=" + location,
                                Json{{"name", "Tray"}, {"price", 120}, {"initialStock", 1000}}.dump());
    ASSERT_EQ(product.status, 201u) << product.body;
    tray_ = json_of(product).value("id", "");
    TestResponse opened = send("POST", "/api/registersessions/open", Json{{"registerId", register_}}.dump());
    ASSERT_EQ(opened.status, 200u) << opened.body;
  }

  void start() {
    till_ = std::make_unique<TillProcess>(env_, EnvList{{"POS_API_URL", cloud_->api_url()}});
    ASSERT_TRUE(till_->ready());
  }
  void sign_in_owner() {
    token_ = sign_in(*till_, kTestOwnerEmail, kTestOwnerPassword);
    ASSERT_FALSE(token_.empty());
  }
  void restart() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sign_in_owner());
  }
  TestResponse send(const std::string& method, const std::string& target, const std::string& body = {}) {
    return till_->send(method, target, body, token_);
  }

  // The register's fiscal settings through the settings screen's own route: on, posId "P-1",
  // the local middleware at the fake authority, fee 1.
  void fiscal_on() {
    const std::string target = "/api/settings?registerId=" + register_;
    TestResponse read = send("GET", target);
    ASSERT_EQ(read.status, 200u) << read.body;
    Json settings = json_of(read);
    settings.erase("branding");
    settings["fbr"]["enabled"] = true;
    settings["fbr"]["posId"] = "P-1";
    settings["fbr"]["mode"] = "LocalIms";
    settings["fbr"]["localBaseUrl"] = authority_->origin();
    settings["fbr"]["posFeeAmount"] = 1;
    TestResponse saved = send("PUT", target, settings.dump());
    ASSERT_EQ(saved.status, 200u) << saved.body;
    ASSERT_EQ(json_of(saved)["fbr"]["enabled"], true) << saved.body;
  }

  // Two Trays paid in cash with the fee (241); the answer as the till gave it.
  TestResponse sell(const std::string& key) {
    Json line{{"id", tray_}, {"productId", tray_}, {"productName", "Tray"},
              {"quantity", 2},  {"unitPrice", 120},  {"lineTotal", 240}};
    Json body{{"idempotencyKey", key},
              {"items", Json::array({line})},
              {"payments", Json::array({{{"method", 1}, {"amount", 241}}})}};
    return send_to_till(till_->port(), "POST", "/api/orders?registerId=" + register_, body.dump(), token_);
  }

  // Polls the fake authority (every 10 ms, for at most `bound`) until it has seen `count` posts.
  bool wait_for_posts(size_t count, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (authority_->posts().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return authority_->posts().size() >= count;
  }

  // Reads of the store while the till is stopped.
  std::vector<Json> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto found = query_rows_json(scope_, sql, params);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().message);
    return found.ok() ? *found : std::vector<Json>{};
  }
  void run(const std::string& sql, const WriteParams& params) {
    auto ran = execute_sql(scope_, sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  TempStoreEnv env_;
  std::unique_ptr<FakeSyncCloud> cloud_;
  std::unique_ptr<FakeAuthority> authority_;
  std::unique_ptr<TillProcess> till_;
  std::filesystem::path scope_;
  std::string token_;
  std::string register_;
  std::string tray_;
};

TEST_F(FbrRestartBinaryTest, AFilingCutOffByAKillIsFiledByTheTickerAfterARestart) {
  authority_->hold_posts(kHeldForever);
  TestResponse sold = sell("restart-sale-0000001");
  ASSERT_EQ(sold.status, 201u) << sold.body;
  const std::string order = json_of(sold).value("id", "");
  ASSERT_TRUE(wait_for_posts(1, std::chrono::seconds(10)));
  const Json first_post = Json::parse(authority_->posts()[0].body, nullptr, false);
  till_->stop(SIGKILL);

  // Nothing came back, so nothing was counted; the sale is waiting and not yet due.
  ASSERT_NO_FATAL_FAILURE(restart());
  Json view = json_of(send("GET", "/api/fbr/orders/" + order));
  EXPECT_EQ(view.value("status", ""), "Pending") << view.dump();
  EXPECT_EQ(view.value("attempts", -1), 0) << view.dump();
  Json pass = json_of(send("POST", "/api/fbr/pending/retry"));
  EXPECT_EQ(pass.value("attempted", -1), 0) << pass.dump();
  EXPECT_EQ(pass.value("remaining", -1), 1) << pass.dump();
  EXPECT_EQ(authority_->posts().size(), 1u);
  till_->stop(SIGTERM);

  // Three minutes old, the row is due: the ticker's first pass after the next start files it.
  run("UPDATE fbr_invoices SET created_at = ?1 WHERE order_id = ?2",
      {iso8601_from_unix_ms(now_unix_ms() - 180000), order});
  authority_->hold_posts(std::chrono::milliseconds(0));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_posts(2, std::chrono::seconds(5)));
  const Json second_post = Json::parse(authority_->posts()[1].body, nullptr, false);
  ASSERT_TRUE(first_post.is_object() && second_post.is_object());
  EXPECT_EQ(second_post["USIN"], first_post["USIN"]);

  // The row's answer and its exchange row are two writes: polled until both are there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<Json> fiscal;
  std::vector<Json> exchanges;
  while (std::chrono::steady_clock::now() < deadline) {
    fiscal = rows("SELECT status, attempts FROM fbr_invoices WHERE order_id = ?1", {order});
    exchanges = rows("SELECT id FROM fiscal_exchange_logs WHERE order_id = ?1", {order});
    if (fiscal.size() == 1 && fiscal[0]["attempts"] == 1 && !exchanges.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fiscal.size(), 1u);
  EXPECT_EQ(fiscal[0]["status"], 2) << fiscal[0].dump();  // Submitted
  EXPECT_EQ(exchanges.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(sign_in_owner());
  EXPECT_EQ(json_of(send("GET", "/api/fbr/orders/" + order)).value("status", ""), "Submitted");
}

// Kills in the middle of several sales at once, three times over: every sale the till answered
// is stored, and every stored paid order has its one fiscal row.
TEST_F(FbrRestartBinaryTest, NoAnsweredSaleLosesItsFiscalRowToAKillUnderLoad) {
  authority_->hold_posts(kHeldForever);
  std::vector<std::string> answered;
  for (int round = 0; round < 3; ++round) {
    constexpr int kSellers = 4;
    std::vector<std::thread> sellers;
    std::vector<TestResponse> answers(kSellers * 3);
    for (int s = 0; s < kSellers; ++s) {
      sellers.emplace_back([&, s] {
        for (int n = 0; n < 3; ++n) {
          // A sale cut off by the kill gets no answer; it may or may not be stored.
          try {
            answers[s * 3 + n] = sell("load-" + std::to_string(round) + "-" + std::to_string(s) + "-" +
                                      std::to_string(n) + "-000000");
          } catch (const std::exception&) {
            return;
          }
        }
      });
    }
    // Killed once some filings are held, with sales still arriving.
    ASSERT_TRUE(wait_for_posts(authority_->posts().size() + 2, std::chrono::seconds(20)));
    till_->stop(SIGKILL);
    for (std::thread& seller : sellers) seller.join();
    for (const TestResponse& answer : answers) {
      if (answer.status == 201u) answered.push_back(json_of(answer).value("id", ""));
    }
    ASSERT_NO_FATAL_FAILURE(restart());
  }
  till_->stop(SIGTERM);

  EXPECT_FALSE(answered.empty());
  for (const std::string& order : answered) {
    EXPECT_EQ(rows("SELECT id FROM orders WHERE id = ?1", {order}).size(), 1u) << order;
  }
  std::vector<Json> unfiled = rows(
      "SELECT o.id FROM orders o WHERE (SELECT COUNT(*) FROM fbr_invoices f WHERE f.order_id = o.id) != 1");
  EXPECT_TRUE(unfiled.empty()) << Json(unfiled).dump();
}

}  // namespace
}  // namespace pos
