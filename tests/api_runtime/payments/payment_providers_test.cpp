// The provider list and the save of one provider, against the till in this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/payments/settlement_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Saves providers through the till and reads them back both from the list route and from the
// payment_providers table. The list merges built-in providers with stored rows, a stored row
// taking the place of the built-in one with the same key. Comparing the two views shows which
// values come from a row and which are supplied without one.
class PaymentProviders : public testing_support::SettlementTillTest {
 protected:
  TestResponse put(const std::string& key, const std::string& body) {
    return send("PUT", "/api/payments/providers/" + key, body);
  }
  // A body that is not an array gives an empty vector, so a test fails on its size or key check
  // instead of on a conversion error.
  std::vector<Json> listed() {
    TestResponse list = send("GET", "/api/payments/providers");
    EXPECT_EQ(list.status, 200u) << list.body;
    Json body = json_of(list);
    return body.is_array() ? body.get<std::vector<Json>>() : std::vector<Json>{};
  }
  static std::vector<std::string> keys_of(const std::vector<Json>& providers) {
    std::vector<std::string> keys;
    for (const Json& provider : providers) keys.push_back(provider.value("providerKey", ""));
    return keys;
  }
  // Answers null unless exactly one row has the key, so a save that inserted a second row instead
  // of updating the first would fail the caller's field checks.
  Json provider_row(const std::string& key) {
    std::vector<Json> found = rows("SELECT * FROM payment_providers WHERE provider_key = ?1", {key});
    return found.size() == 1 ? found[0] : Json();
  }
};

TEST_F(PaymentProviders, AFreshStoreListsTheSevenBuiltInProvidersInKeyOrder) {
  struct BuiltIn {
    const char* key;
    const char* label;
    int method;
    const char* mode;
  } expected[] = {
      {"bank.transfer", "Bank transfer", 6, "bank-transfer"},
      {"card.manual", "Manual card", 2, "manual-card"},
      {"cash", "Cash", 1, "cash"},
      {"gift-card", "Gift card", 7, "gift-card"},
      {"offline.manual", "Offline manual reference", 9, "offline-manual"},
      {"store-credit", "Loyalty / store credit", 8, "store-credit"},
      {"wallet.qr", "QR / wallet", 4, "qr-wallet"},
  };
  std::vector<Json> providers = listed();
  // This has to stop the test on a mismatch, because the loop below indexes expected by the length
  // of the answer.
  ASSERT_EQ(providers.size(), std::size(expected));
  for (size_t i = 0; i < providers.size(); ++i) {
    // Id and times are null because no row stands behind a built-in provider; the tenant is still
    // filled in.
    Json want = {{"createdAt", nullptr},     {"id", nullptr},
                 {"isActive", true},         {"label", expected[i].label},
                 {"method", expected[i].method}, {"mode", expected[i].mode},
                 {"providerKey", expected[i].key}, {"settingsJson", "{}"},
                 {"tenantId", tenant_id_},   {"updatedAt", nullptr}};
    EXPECT_EQ(providers[i], want);
  }
  // Listing must not store the built-in providers as a side effect.
  EXPECT_EQ(count("payment_providers"), 0);
}

TEST_F(PaymentProviders, ASaveOverridesABuiltInProviderAndKeepsItsIdAndCreation) {
  // Keys are compared by exact case, so "Cash" in the body does not match cash in the path. The
  // count below shows that neither this refusal nor the broken JSON stored a row.
  expect_error(put("cash", R"({"providerKey":"Cash"})"), 400, "provider_key_mismatch",
               "Provider key mismatch.");
  expect_error(put("cash", "{"), 400, "invalid_json");
  EXPECT_EQ(count("payment_providers"), 0);

  const std::string owner_id = json_of(send("GET", "/api/users/me"))["id"];
  // An empty body does not inherit from the built-in entry: the label becomes the bare key, and
  // the mode is offline-manual although the built-in cash provider lists cash.
  TestResponse first = put("cash", "{}");
  ASSERT_EQ(first.status, 200u) << first.body;
  Json saved = json_of(first);
  const std::string id = saved["id"];
  EXPECT_EQ(saved, (Json{{"id", id}, {"isActive", true}, {"label", "cash"}, {"method", 1},
                         {"mode", "offline-manual"}, {"providerKey", "cash"},
                         {"tenantId", tenant_id_}}));
  Json row = provider_row("cash");
  EXPECT_EQ(row["settingsJson"], "{}");
  EXPECT_EQ(row["createdBy"], owner_id);
  EXPECT_EQ(row["createdAt"], kPinnedMs);

  // The key in the body is trimmed before it is compared with the path, and the label before it is
  // stored. The same id coming back shows an update, not a new row.
  TestResponse second = put(
      "cash",
      R"({"providerKey":" cash ","label":" Till ","isActive":false,"settings":{"b":1,"a":2}})");
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(json_of(second)["id"], id);
  EXPECT_EQ(json_of(second)["isActive"], false);
  row = provider_row("cash");
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["createdAt"], kPinnedMs);
  EXPECT_EQ(row["label"], "Till");
  EXPECT_EQ(row["isActive"], 0);
  // The settings are stored as text with their keys sorted, so b before a in the request comes
  // back as a before b.
  EXPECT_EQ(row["settingsJson"], R"({"a":2,"b":1})");

  struct MethodCase {
    const char* method;
    Json stored;
  } methods[] = {{"3.0", 3}, {"2.5", 1}, {"\"2\"", 1}, {"1e30", 9223372036854775807LL}};
  // All four saves go to one key, so each overwrites the method of the one before. Because 3 is
  // stored first, the 1 after 2.5 shows that an unusable method resets the stored value instead of
  // leaving it.
  for (const MethodCase& c : methods) {
    TestResponse saved_upi = put("upi", std::string(R"({"method":)") + c.method + "}");
    EXPECT_EQ(saved_upi.status, 200u) << saved_upi.body;
    EXPECT_EQ(json_of(saved_upi)["method"], c.stored) << c.method;
    EXPECT_EQ(provider_row("upi")["method"], c.stored) << c.method;
  }

  std::vector<Json> providers = listed();
  // Eight keys, not nine: the stored cash row replaces its built-in entry, while upi has none and
  // is added in key order.
  EXPECT_EQ(keys_of(providers),
            (std::vector<std::string>{"bank.transfer", "card.manual", "cash", "gift-card",
                                      "offline.manual", "store-credit", "upi", "wallet.qr"}));
  EXPECT_EQ(providers[2]["id"], id);
  // A stored row lists isActive as the number 0, where the save answered false and a built-in
  // entry lists true.
  EXPECT_EQ(providers[2]["isActive"], 0);
  EXPECT_EQ(providers[2]["label"], "Till");
}

TEST_F(PaymentProviders, AWriteTheStoreAbortsAnswersTheSaveFailureWithItsText) {
  // The trigger's own text must reach the caller as the message, and the refused insert must leave
  // the table empty.
  run("CREATE TRIGGER refuse_providers BEFORE INSERT ON payment_providers BEGIN "
      "SELECT RAISE(ABORT, 'providers are frozen'); END");
  expect_error(put("cash", "{}"), 500, "payment_provider_save_failed", "providers are frozen");
  EXPECT_EQ(count("payment_providers"), 0);
}

}  // namespace
}  // namespace pos
