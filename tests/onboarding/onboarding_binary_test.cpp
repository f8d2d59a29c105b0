// A fresh till executable set up through its local API alone: publish, then the owner logs in.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"
#include "tests/api_runtime/server_test_client.h"
#include "tests/support/temp_store_env.h"

extern char** environ;

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::read_whole_file;

class TillProcess {
 public:
  TillProcess(uint16_t port, const fs::path& app_dir, const fs::path& credential_dir) {
    std::string binary = POS_TEST_BINARY_DIR "/pos";
    std::vector<std::string> args = {binary, "--port", std::to_string(port)};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.rfind("POS_APP_DATA_DIR=", 0) != 0 && entry.rfind("POS_CREDENTIAL_DIR=", 0) != 0) {
        env_text.emplace_back(entry);
      }
    }
    env_text.push_back("POS_APP_DATA_DIR=" + app_dir.string());
    env_text.push_back("POS_CREDENTIAL_DIR=" + credential_dir.string());
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
  }
  ~TillProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  bool started() const { return pid_ > 0; }

  // The port the till announces it listens on (it may move past a busy one); 0 at end of output
  // or after the time-out.
  uint16_t wait_until_listening() {
    std::string output;
    const std::string announced = "starting embedded Native-only API at http://127.0.0.1:";
    size_t at = std::string::npos;
    while ((at = output.find(announced)) == std::string::npos ||
           output.find('\n', at) == std::string::npos) {
      pollfd fd{out_fd_, POLLIN, 0};
      if (::poll(&fd, 1, kStartTimeoutMs) <= 0) return 0;
      char chunk[4096];
      ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
      if (n <= 0) return 0;
      output.append(chunk, static_cast<size_t>(n));
    }
    return static_cast<uint16_t>(std::stoi(output.substr(at + announced.size())));
  }

 private:
  static constexpr int kStartTimeoutMs = 20'000;
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

class OnboardingBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::free_port_run(1);
    ASSERT_NE(port_, 0);
    till_ = std::make_unique<TillProcess>(port_, env_.app_data_dir(), env_.credential_dir());
    ASSERT_TRUE(till_->started());
    port_ = till_->wait_until_listening();
    ASSERT_NE(port_, 0);
  }

  test::TestResponse send(const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& token = {}) {
    test::TestConnection connection(port_);
    test::HeaderList headers = {{"Host", "127.0.0.1:" + std::to_string(port_)},
                                {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    test::TestResponse response = connection.send(method, target, headers, body);
    EXPECT_EQ(response.body.find("passwordHash"), std::string::npos) << target;
    return response;
  }

  testing_support::TempStoreEnv env_;
  uint16_t port_ = 0;
  std::unique_ptr<TillProcess> till_;
};

TEST_F(OnboardingBinaryTest, PublishThenTheOwnerLogsIn) {
  fs::path base = env_.app_data_dir();
  test::TestResponse no_owner = send("POST", "/api/onboarding/publish", R"({"industry":2})");
  EXPECT_EQ(no_owner.status, 400);
  EXPECT_EQ(Json::parse(no_owner.body)["error"], "owner_user_required");

  test::TestResponse published = send(
      "POST", "/api/onboarding/publish",
      R"({"displayName":"Shifa","industry":2,"ownerFullName":"Owner One",)"
      R"("ownerEmail":"owner@shifa.pk","ownerPassword":"secret-pass"})");
  ASSERT_EQ(published.status, 200) << published.body;
  Json status = Json::parse(published.body);
  EXPECT_EQ(status["state"], "Bound");
  std::string tenant = status["tenantId"];
  fs::path scope = base / "pharmacy" / tenant;
  EXPECT_TRUE(fs::exists(scope / "pos-local.sqlite"));
  EXPECT_TRUE(fs::exists(base / "pharmacy" / "active-tenant.txt"));
  EXPECT_EQ(read_whole_file(base / "active-industry.txt").substr(0, 1), "2");
  EXPECT_FALSE(fs::exists(base / "_onboarding"));

  test::TestResponse login = send("POST", "/api/auth/login",
                                  R"({"identifier":"owner@shifa.pk","password":"secret-pass"})");
  ASSERT_EQ(login.status, 200) << login.body;
  Json session = Json::parse(login.body);
  std::string token = session.value("accessToken", session.value("token", ""));
  ASSERT_FALSE(token.empty()) << login.body;

  test::TestResponse me = send("GET", "/api/auth/me", "", token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_NE(me.body.find("owner@shifa.pk"), std::string::npos);

  test::TestResponse again = send("POST", "/api/onboarding/publish",
                                  R"({"ownerFullName":"X","ownerEmail":"x@y.z","ownerPassword":"12345678"})",
                                  token);
  EXPECT_EQ(again.status, 409) << again.body;
  test::TestResponse status_again = send("GET", "/api/onboarding/status");
  EXPECT_EQ(status_again.status, 200);
  EXPECT_EQ(Json::parse(status_again.body)["tenantId"], tenant);

  for (const char* table : {"tenants", "stores", "locations", "registers", "terminals", "users"}) {
    auto rows = query_rows_json(scope, std::string("SELECT COUNT(*) AS n FROM ") + table, {});
    ASSERT_TRUE(rows.ok()) << table;
    EXPECT_EQ(rows->front()["n"], 1) << table;
  }
}

TEST_F(OnboardingBinaryTest, DraftRoutesAnswerOverHttp) {
  test::TestResponse store = send("POST", "/api/onboarding/draft/stores", R"({"name":"Main"})");
  ASSERT_EQ(store.status, 200) << store.body;
  std::string store_id = Json::parse(store.body)["id"];
  test::TestResponse reg = send("POST", "/api/onboarding/draft/stores/" + store_id + "/registers", "{}");
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string register_id = Json::parse(reg.body)["id"];
  test::TestResponse staff = send("POST", "/api/onboarding/draft/stores/" + store_id + "/staff",
                                  R"({"fullName":"Cash","email":"c@x.pk","password":"cashier-pw"})");
  ASSERT_EQ(staff.status, 200);
  EXPECT_EQ(Json::parse(staff.body)["role"], 3);
  test::TestResponse chosen = send("POST", "/api/onboarding/draft/this-register",
                                   R"({"storeId":")" + store_id + R"(","registerId":")" + register_id + R"("})");
  ASSERT_EQ(chosen.status, 200);
  EXPECT_EQ(Json::parse(chosen.body)["terminalId"], register_id);
  test::TestResponse draft = send("GET", "/api/onboarding/draft");
  ASSERT_EQ(draft.status, 200);
  EXPECT_TRUE(Json::parse(draft.body)["stores"][0]["terminals"][0]["isThisTerminal"].get<bool>());
  test::TestResponse local = send("POST", "/api/onboarding/local-draft",
                                  R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})");
  EXPECT_EQ(local.status, 200) << local.body;
  EXPECT_EQ(send("DELETE", "/api/onboarding/draft/registers/" + register_id).status, 204);
  test::TestResponse tenants = send("GET", "/api/onboarding/tenants?search=LOCAL");
  EXPECT_EQ(tenants.status, 200) << tenants.body;
}

}  // namespace
}  // namespace pos
