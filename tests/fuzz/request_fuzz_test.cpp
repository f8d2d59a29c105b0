// Hostile requests against every route of the till's route table, sent to the real till
// executable over loopback with the owner's session. No answer may be a 5xx other than the 501 of
// an unbuilt route and the 502/503 of an unreachable cloud; the till must never drop a connection
// or die; no error answer and no log line may hold a password sent in a body.
//
// Seeded and deterministic: POS_FUZZ_SEED (default 51) picks the industry and every request,
// POS_FUZZ_REQUESTS (default 3000) the size of the run. A failure prints the seed and requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/text_helpers.h"
#include "desktop/till_routes.h"
#include "tests/fuzz/hostile_requests.h"
#include "tests/fuzz/till_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::fuzz {
namespace {
namespace fs = std::filesystem;

constexpr const char* kOwnerEmail = "owner@fuzz.invalid";
constexpr const char* kOwnerPassword = "owner-pass-51";
constexpr size_t kReportedFailures = 20;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}

// Printable ASCII as is, every other byte as \xHH, cut to `limit` bytes.
std::string shown(std::string_view bytes, size_t limit = 300) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

using testing_support::TestResponse;

// The `error` of an error envelope; empty for any other body.
std::string error_code_of(const TestResponse& response) {
  if (!Json::accept(response.body)) return {};
  Json body = Json::parse(response.body);
  return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                 : std::string();
}

class RequestFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = env_number("POS_FUZZ_SEED", 51);
    requests_ = env_number("POS_FUZZ_REQUESTS", 3000);
    industry_ = static_cast<int>(1 + seed_ % 7);
  }
  void TearDown() override { stop_till(); }

  // The launcher keeps the till off the network (no cloud origin) and drains its output, so a
  // long run never stalls on a full pipe.
  void start_till() {
    client_.reset();
    till_ = std::make_unique<testing_support::TillProcess>(env_);
    ASSERT_TRUE(till_->ready()) << "the till did not start";
    client_ = std::make_unique<TillClient>(till_->port());
  }
  void stop_till() {
    client_.reset();
    if (till_ && till_->running()) till_->stop(SIGTERM);
    till_.reset();
  }

  // Copies of the till's folders, taken and put back while it is stopped (a store copied while
  // open could be torn); the store key is filed under the folder's path, so they go back in place.
  void save_folders() {
    fs::create_directories(saved_);
    for (const fs::path& dir : {env_.app_data_dir(), env_.credential_dir()}) {
      fs::copy(dir, saved_ / dir.filename(), fs::copy_options::recursive);
    }
  }
  void restore_folders() {
    for (const fs::path& dir : {env_.app_data_dir(), env_.credential_dir()}) {
      fs::remove_all(dir);
      fs::copy(saved_ / dir.filename(), dir, fs::copy_options::recursive);
    }
  }

  std::optional<TestResponse> call(const std::string& method, const std::string& target,
                                         const std::string& body = "") {
    return client_->send(method, target, body, token_);
  }

  bool log_in() {
    auto answer = client_->send("POST", "/api/auth/login",
                                Json{{"identifier", kOwnerEmail}, {"password", kOwnerPassword}}.dump(), "");
    if (!answer || answer->status != 200) return false;
    token_ = Json::parse(answer->body).value("accessToken", "");
    return !token_.empty();
  }

  // A published till of the seed's industry with its owner logged in; its folders are saved so
  // that a request which ends the owner's tenure (a reset, a changed password) can be undone.
  void onboard() {
    ASSERT_NO_FATAL_FAILURE(start_till());
    Json draft = {{"displayName", "Fuzz Shop"}, {"industry", industry_}, {"ownerFullName", "Fuzz Owner"},
                  {"ownerEmail", kOwnerEmail}, {"ownerPassword", kOwnerPassword}};
    auto published = call("POST", "/api/onboarding/publish", draft.dump());
    ASSERT_TRUE(published.has_value());
    ASSERT_EQ(published->status, 200) << published->body;
    ASSERT_TRUE(log_in());
    collect_known_ids();
    stop_till();
    save_folders();
    restart_from_saved();
  }

  void collect_known_ids() {
    auto users = call("GET", "/api/users");
    if (users && users->status == 200) {
      for (const Json& user : Json::parse(users->body)) known_ids_.push_back(user.value("id", ""));
    }
    auto status = call("GET", "/api/onboarding/status");
    if (status && status->status == 200) known_ids_.push_back(Json::parse(status->body).value("tenantId", ""));
    auto draft = call("GET", "/api/onboarding/draft");
    if (draft && draft->status == 200) {
      for (const Json& store : Json::parse(draft->body).value("stores", Json::array())) {
        known_ids_.push_back(store.value("id", ""));
        for (const Json& terminal : store.value("terminals", Json::array())) known_ids_.push_back(terminal.value("id", ""));
      }
    }
    // An open settlement batch, so hostile attaches and closes reach past the batch's lookup to
    // the refusal of payments it cannot take.
    auto batch = call("POST", "/api/payments/settlements", R"({"providerKey":"cash"})");
    if (batch && batch->status == 201) known_ids_.push_back(Json::parse(batch->body).value("id", ""));
    std::erase(known_ids_, "");
  }

  void restart_from_saved() {
    stop_till();
    restore_folders();
    ASSERT_NO_FATAL_FAILURE(start_till());
    ASSERT_TRUE(log_in());
  }

  // After a route's requests: the owner's session again, through a new login or, when a request
  // took the owner away, the saved folders.
  void keep_owner_session() {
    auto me = call("GET", "/api/auth/me");
    if (me && me->status == 200) return;
    if (log_in()) return;
    ++restores_;
    restart_from_saved();
  }

  void note(const RouteRow& row, const FuzzRequest& request, const std::string& fault,
            const TestResponse* response) {
    ++failures_;
    if (report_.size() >= kReportedFailures) return;
    std::ostringstream line;
    line << "[" << row.method << " " << row.path << "] " << fault << "\n    request: " << request.method << " "
         << shown(request.target, 200) << " body(" << request.kind << ")=" << shown(request.body);
    if (response != nullptr) line << "\n    answer: " << response->status << " " << shown(response->body);
    report_.push_back(line.str());
  }

  // Why this answer is a fault, or nothing.
  static std::optional<std::string> fault_in(const FuzzRequest& request, const TestResponse& response) {
    auto content_type = response.header("Content-Type").value_or("");
    bool json = content_type.starts_with("application/json");
    if (response.status >= 500) {
      // A HEAD answer carries no body to name its code; moving and merging checks name their own.
      static const std::set<std::string> kUnbuiltCodes = {"native_api_endpoint_not_ported",
                                                          "table_move_not_built", "table_merge_not_built"};
      bool unbuilt = response.status == 501 &&
                     (request.method == "HEAD" || kUnbuiltCodes.contains(error_code_of(response)));
      bool cloud_unreachable = response.status == 502 || response.status == 503;
      if (!unbuilt && !cloud_unreachable) return "answered " + std::to_string(response.status);
    }
    if (request.method != "HEAD" && json && !response.body.empty() &&
        (!is_valid_utf8(response.body) || !Json::accept(response.body))) {
      return "answer is not valid UTF-8 JSON";
    }
    if (response.status >= 400 && response.body.find(kSecretMarker) != std::string::npos) {
      return "error answer quotes a password from the body";
    }
    return std::nullopt;
  }

  void log_files_hold_no_secret() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(env_.app_data_dir(), ec)) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(kSecretMarker) != std::string::npos) {
        ++failures_;
        report_.push_back("log file " + entry.path().string() + " holds a password from a request body");
      }
    }
  }

  uint64_t seed_ = 0;
  uint64_t requests_ = 0;
  int industry_ = 1;
  testing_support::TempStoreEnv env_;
  fs::path saved_ = env_.root() / "saved";
  std::unique_ptr<testing_support::TillProcess> till_;
  std::unique_ptr<TillClient> client_;
  std::string token_;
  std::vector<std::string> known_ids_;
  size_t failures_ = 0;
  size_t restores_ = 0;
  std::map<unsigned, size_t> answers_by_status_;
  std::vector<std::string> report_;
};

TEST_F(RequestFuzz, HostileRequestsOnEveryRouteAnswerWithoutAServerFault) {
  ASSERT_NO_FATAL_FAILURE(onboard());
  const std::vector<RouteRow>& rows = till_routes();
  ASSERT_FALSE(rows.empty());

  // Every route in an order of the seed's choosing.
  std::mt19937_64 order_random(seed_ ^ 0x5eedULL);
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[order_random() % i]);

  HostileRequests hostile(seed_, field_names_from_sources(fs::path(POS_TEST_SOURCE_DIR) / "core"), known_ids_);
  size_t sent = 0;
  // The requests of one route; true when one of them reached a built handler.
  auto fuzz_route = [&](const RouteRow& row, size_t count) {
    bool built = false;
    for (size_t k = 0; k < count; ++k) {
      FuzzRequest request = hostile.next(row);
      ++sent;
      std::optional<TestResponse> answer = call(request.method, request.target, request.body);
      if (!answer) {
        bool alive = till_->running();
        note(row, request, alive ? "connection lost without an answer" : "the till died", nullptr);
        if (!alive) {
          ++restores_;
          restart_from_saved();
        }
        continue;
      }
      ++answers_by_status_[answer->status];
      // An unbuilt route answers 501, one of another industry the gate's 403.
      if (request.method == row.method && answer->status != 501 &&
          error_code_of(*answer) != "desktop_route_not_allowed") {
        built = true;
      }
      if (auto fault = fault_in(request, *answer)) note(row, request, *fault, &*answer);
    }
    EXPECT_TRUE(till_->running()) << "the till died after the requests of " << row.method << " " << row.path;
    keep_owner_session();
    return built;
  };

  // A few requests for every route; the rest of the run goes to the routes whose handlers are
  // built, since an unbuilt one answers every request alike.
  constexpr size_t kFirstPass = 2;
  std::vector<size_t> built;
  for (size_t index : order) {
    if (fuzz_route(rows[index], kFirstPass)) built.push_back(index);
    if (HasFatalFailure()) return;
  }
  size_t left = requests_ > sent ? requests_ - sent : 0;
  if (!built.empty()) {
    size_t share = (left + built.size() - 1) / built.size();
    for (size_t index : built) {
      fuzz_route(rows[index], share);
      if (HasFatalFailure()) return;
    }
  }
  stop_till();
  log_files_hold_no_secret();

  std::ostringstream summary;
  summary << "seed " << seed_ << " (industry " << industry_ << "): " << sent << " requests over " << rows.size()
          << " routes (" << built.size() << " answering), " << restores_ << " restores of the saved till, " << failures_ << " faults; answers:";
  for (const auto& [status, count] : answers_by_status_) summary << " " << status << "x" << count;
  std::cout << summary.str() << std::endl;
  std::string details;
  for (const std::string& line : report_) details += "\n  " + line;
  EXPECT_EQ(failures_, 0u) << summary.str() << "\nreproduce with POS_FUZZ_SEED=" << seed_ << details;
}

}  // namespace
}  // namespace pos::fuzz
