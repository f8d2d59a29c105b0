/*
 * Checks how the till's device credential is read, stored and revoked, by looking at the row in
 * device_credential_state and at the log files. Reading is tried on raw texts written straight
 * into the table, while the other tests go through store_device_credential. Revoking also touches
 * DeviceSelfCache, a process-wide instance shared between tests.
 */
#include "core/sync/device_credential.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/schema_store.h"

namespace pos {
namespace {

using testing_support::TenantStoreTest;

const std::string kCredential = "dvc_" + std::string(64, 'b');

class DeviceCredentialTest : public TenantStoreTest {
 protected:
  void SetUp() override {
    TenantStoreTest::SetUp();
    // Storing takes scope_ and reading takes state_, so both must name the same folder for a
    // stored credential to be read back.
    state_.data_dir = scope_;
  }
  void put_text(const std::string& text) {
    // Clearing the table first leaves the new row as the only one, whatever the case before it
    // wrote.
    run("DELETE FROM device_credential_state");
    // The text is spliced between single quotes, so a case must not contain one.
    run("INSERT INTO device_credential_state (id, value, updated_at) VALUES (1, '" + text + "', 0)");
  }
  std::string stored_text() {
    Json found = rows("SELECT value FROM device_credential_state WHERE id = 1");
    return found.empty() ? std::string() : found[0]["value"].get<std::string>();
  }
  std::string log_text() {
    std::string all;
    // directory_iterator throws on a missing folder, so having no logs folder counts as an empty
    // log.
    if (!std::filesystem::exists(scope_ / "logs")) return all;
    for (const auto& entry : std::filesystem::directory_iterator(scope_ / "logs")) {
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      all += text.str();
    }
    return all;
  }
  ApiState state_;
};

TEST_F(DeviceCredentialTest, ReadsOnlyTheStrictShapeWithADeviceCredential) {
  struct Case {
    std::string text;
    std::optional<bool> revoked;  // none: reads as absent
  };
  // Right prefix and length; the capital last letter is what gets it refused.
  const std::string upper = "dvc_" + std::string(63, 'b') + "B";
  // The first three show that a missing revoked reads as false, and that extra members and an
  // empty deviceId pass. A non-boolean revoked, even null, or a repeated key makes the whole text
  // read as absent.
  const Case cases[] = {
      {R"({"deviceId":"d1","credential":")" + kCredential + R"("})", false},
      {R"({"deviceId":"d1","credential":")" + kCredential + R"(","revoked":true,"extra":1})", true},
      {R"({"deviceId":"","credential":")" + kCredential + R"(","revoked":false})", false},
      {R"({"deviceId":"d1","credential":")" + kCredential + R"(","revoked":"x"})", std::nullopt},
      {R"({"deviceId":"d1","credential":")" + kCredential + R"(","revoked":null})", std::nullopt},
      {R"({"deviceId":"d1","credential":")" + kCredential + R"(","credential":")" + kCredential + R"("})", std::nullopt},
      {R"({"deviceId":"d1","credential":")" + upper + R"("})", std::nullopt},
      {R"({"deviceId":"d1","credential":")" + kCredential + R"(a"})", std::nullopt},
      {R"({"deviceId":"d1","credential":")" + kCredential.substr(1) + R"("})", std::nullopt},
      {R"({"deviceId":"d1","credential":" )" + kCredential + R"("})", std::nullopt},
      {R"({"deviceId":"d1","credential":"key_)" + std::string(64, 'b') + R"("})", std::nullopt},
      {R"({"credential":")" + kCredential + R"("})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const Case& c : cases) {
    put_text(c.text);
    std::optional<StoredDeviceCredential> read = read_device_credential(state_);
    EXPECT_EQ(read.has_value(), c.revoked.has_value()) << c.text;
    if (read && c.revoked) {
      EXPECT_EQ(read->revoked, *c.revoked) << c.text;
    }
    // Reading must leave the row as it was, even when the text is refused.
    EXPECT_EQ(stored_text(), c.text);
  }
  run("DELETE FROM device_credential_state");
  EXPECT_FALSE(read_device_credential(state_));
}

TEST_F(DeviceCredentialTest, StoresAndReadsBack) {
  ASSERT_TRUE(store_device_credential(scope_, {"dev-9", kCredential, false}).ok());
  auto read = read_device_credential(state_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->device_id, "dev-9");
  EXPECT_EQ(read->credential, kCredential);
  EXPECT_FALSE(read->revoked);
}

TEST_F(DeviceCredentialTest, RevokingWritesAndLogsOnceAndAlwaysEmptiesTheSelfCache) {
  auto& cache = DeviceSelfCache::instance();
  cache.put({kCredential, 1, Json{{"tenant", 1}}});
  revoke_device_credential(state_);  // nothing stored
  EXPECT_FALSE(cache.get());
  EXPECT_EQ(stored_text(), "");
  EXPECT_EQ(log_text(), "");

  ASSERT_TRUE(store_device_credential(scope_, {"dev-9", kCredential, false}).ok());
  revoke_device_credential(state_);
  // Refilled between the two calls, to show that revoking an already revoked credential still
  // empties the cache.
  cache.put({kCredential, 2, Json{{"tenant", 2}}});
  revoke_device_credential(state_);
  EXPECT_FALSE(cache.get());
  auto read = read_device_credential(state_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->revoked);
  const std::string logs = log_text();
  const std::string line = "[INFO] [sync] cloud rejected this till's device credential; it was revoked in governance";
  ASSERT_NE(logs.find(line), std::string::npos) << logs;
  // The search restarts one character past the first hit, so a second copy of the line would be
  // found.
  EXPECT_EQ(logs.find(line, logs.find(line) + 1), std::string::npos) << logs;
}

}  // namespace
}  // namespace pos
