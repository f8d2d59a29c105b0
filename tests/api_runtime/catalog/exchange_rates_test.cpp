// Exchange rates through the till's API, and on a hospital store.
#include "core/api_runtime/catalog/exchange_rates.h"

#include <gtest/gtest.h>

#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/catalog_till_fixture.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// post is for rates that must be accepted and returns the parsed answer. pair hands back the raw
// response, because a pair without a rate is answered with 404 and an empty body, which could not
// be parsed.
class ExchangeRatesTest : public testing_support::CatalogTillTest {
 protected:
  Json post(const Json& body) {
    testing_support::TestResponse answer = send("POST", "/api/fxrates", body.dump());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json_of(answer);
  }
  testing_support::TestResponse pair(const std::string& query) {
    return send("GET", "/api/fxrates/rate" + query);
  }
};

TEST_F(ExchangeRatesTest, OneRatePerPairStoredAsSent) {
  // The rate is sent as text and comes back as the number 305.5. The id is built from the two
  // codes, which is what makes a second post for the pair meet the same row.
  Json eur = post({{"fromCurrency", "EUR"}, {"toCurrency", "PKR"}, {"rate", "305.5"}});
  EXPECT_EQ(eur["id"], "EUR-PKR");
  EXPECT_EQ(eur["rate"], 305.5);
  EXPECT_EQ(eur["source"], "manual");
  EXPECT_EQ(eur["tenantId"], till_->tenant_id());
  EXPECT_TRUE(eur["effectiveAt"].is_number_integer()) << eur;
  EXPECT_FALSE(eur.contains("createdAt"));
  // The answer leaves out createdAt, so it is read from the table, to be compared after the second
  // post.
  Json first = rows("SELECT created_at FROM fx_rates WHERE id = 'EUR-PKR'");

  Json again = post({{"fromCurrency", "EUR"}, {"toCurrency", "PKR"}, {"rate", 306}});
  EXPECT_EQ(again["rate"], 306.0);
  EXPECT_EQ(rows("SELECT id, rate, source FROM fx_rates WHERE from_currency = 'EUR'"),
            Json::parse(R"([{"id":"EUR-PKR","rate":306,"source":"manual"}])"));
  // The second post replaces the rate in the same row but must keep the time at which the pair was
  // first stored.
  EXPECT_EQ(rows("SELECT created_at FROM fx_rates WHERE id = 'EUR-PKR'"), first);
  EXPECT_TRUE(first[0]["createdAt"].is_number_integer());

  // Without codes a rate is USD to PKR at 1; codes keep their letter case, and `from` / `to` win
  // over the long names.
  Json usd = post(Json::object());
  EXPECT_EQ(usd["id"], "USD-PKR");
  EXPECT_EQ(usd["rate"], 1.0);
  // " usd " is trimmed but not put in capitals, so "usd-PKR" is a second row beside "USD-PKR". A
  // rate that is not a number does not get the request refused.
  EXPECT_EQ(post({{"from", " usd "}, {"fromCurrency", "GBP"}, {"to", "PKR"}, {"rate", "abc"}})["id"],
            "usd-PKR");

  testing_support::TestResponse listed = send("GET", "/api/fxrates");
  ASSERT_EQ(listed.status, 200u);
  Json ids = Json::array();
  for (const Json& row : json_of(listed)) ids.push_back(row["id"]);
  // The pair posted last comes first. EUR was posted twice, but both times before the others, so
  // it is at the end.
  EXPECT_EQ(ids, Json::parse(R"(["usd-PKR","USD-PKR","EUR-PKR"])"));

  EXPECT_EQ(send("POST", "/api/fxrates", "{").status, 400u);
}

TEST_F(ExchangeRatesTest, ThePairRate) {
  post({{"fromCurrency", "EUR"}, {"toCurrency", "PKR"}, {"rate", 306}});
  post({{"from", "USD"}, {"to", "PKR"}, {"rate", 278.5}});
  // A rate for the pair that arrived under another id (from sync) is newer.
  run("INSERT INTO fx_rates (id, tenant_id, from_currency, to_currency, rate, effective_at, "
      "created_at) VALUES ('synced', ?1, 'USD', 'PKR', 280, 0, 0)",
      {till_->tenant_id()});

  // Two codes that differ only in letter case count as the same currency. The rate is 1 although
  // no such pair is stored, and the codes are echoed as sent.
  testing_support::TestResponse same = pair("?from=PKR&to=pkr");
  ASSERT_EQ(same.status, 200u);
  EXPECT_EQ(json_of(same), Json::parse(R"({"from":"PKR","rate":1,"to":"pkr"})"));
  EXPECT_EQ(json_of(pair("?from=EUR&to=PKR")), Json::parse(R"({"from":"EUR","rate":306,"to":"PKR"})"));
  // Two rows now match USD to PKR, and the one inserted later wins with 280 over 278.5. The
  // encoded space before the code is trimmed.
  EXPECT_EQ(json_of(pair("?from=%20USD&to=PKR"))["rate"], 280);

  // No inverse is derived, codes match exactly, and missing codes find nothing.
  for (const char* query : {"?from=PKR&to=EUR", "?from=eur&to=PKR", "", "?from=PKR", "?from=&to="}) {
    // Two empty codes are equal to each other, yet they must not be answered with the rate 1 of a
    // same-currency pair.
    testing_support::TestResponse missing = pair(query);
    EXPECT_EQ(missing.status, 404u) << query;
    EXPECT_EQ(missing.body, "") << query;
  }
}

// Every store is given the rates table, the hospital one too; a store without it takes a rate
// and keeps nothing.
TEST(HospitalExchangeRatesTest, RatesWithAndWithoutTheirTable) {
  testing_support::TempStoreEnv env;
  ApiState state;
  state.data_dir = env.scope_dir("hospital", "scope");
  state.industry_code = 7;
  testing_support::make_schema_store(state.data_dir, 7);
  ASSERT_TRUE(execute_sql(state.data_dir,
                          "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                          "VALUES ('local-tenant', 'Clinic', 'hospital', 0, 0)",
                          {})
                  .ok());
  // The handlers are called directly, so the fixed GET and path also serve for the upsert.
  auto request = [](const std::string& body, std::map<std::string, std::string> query = {}) {
    return ApiRequest{"GET", "/api/fxrates", std::move(query), body};
  };
  auto rate_of_pair = [&] {
    return get_fx_rate(state, request("", {{"from", "USD"}, {"to", "PKR"}}), RouteArgs{});
  };

  // No codes are sent, so the rate is stored for the default pair USD to PKR, the one rate_of_pair
  // asks for.
  EXPECT_EQ(upsert_fx_rate(state, request(R"({"rate":280})"), RouteArgs{}).status, 200u);
  EXPECT_EQ(Json::parse(list_fx_rates(state, request(""), RouteArgs{}).body).size(), 1u);
  EXPECT_EQ(Json::parse(rate_of_pair().body)["rate"], 280);

  ASSERT_TRUE(execute_sql(state.data_dir, "DROP TABLE fx_rates", {}).ok());
  ApiResponse stored = upsert_fx_rate(state, request("{}"), RouteArgs{});
  EXPECT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(Json::parse(stored.body)["id"], "USD-PKR");
  ApiResponse listed = list_fx_rates(state, request(""), RouteArgs{});
  EXPECT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.body, "[]");
  ApiResponse rate = rate_of_pair();
  // A missing table looks to the caller just like a pair without a rate: 404 with an empty body,
  // not a server error.
  EXPECT_EQ(rate.status, 404u);
  EXPECT_EQ(rate.body, "");
}

}  // namespace
}  // namespace pos
