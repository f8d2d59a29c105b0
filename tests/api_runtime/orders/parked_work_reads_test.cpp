// Reading back a till's work in progress from its store: the saved order pad of one tenant,
// register and location, and the carts parked on a register with their lines.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/orders/order_pad_state.h"
#include "core/api_runtime/orders/suspended_carts.h"
#include "tests/api_runtime/orders/register_store_fixture.h"

namespace pos {
namespace {

// Writes pads and carts straight into the tables and reads them through the handlers, so stored
// values that a save might not produce can be tested too.
class ParkedWorkReadsTest : public testing_support::RegisterStoreTest {
 protected:
  // The register is fixed to 'R' and the id is the tenant followed by the location, so a second
  // save for the same pair repeats the id; delete the old row first. Passing std::nullopt stores
  // NULL.
  void save_pad(const std::string& tenant, const std::string& location,
                const WriteParam& state_json, const WriteParam& created_at,
                const WriteParam& updated_at) {
    run("INSERT INTO order_pad_state (id, tenant_id, register_id, location_id, state_json, "
        "created_at, updated_at) VALUES (?1 || ?2, ?1, 'R', ?2, ?3, ?4, ?5)",
        {tenant, location, state_json, created_at, updated_at});
  }
  ApiResponse read_pad(const std::string& register_id, const std::string& location_id) {
    return call(get_order_pad_state, {},
                {{"registerId", register_id}, {"locationId", location_id}});
  }
  // Every cart gets the same created_at, so that column alone cannot tell which is newer; the
  // order in which a test parks them matters.
  void park(const std::string& id, const std::string& register_id, int lines) {
    run("INSERT INTO suspended_carts (id, tenant_id, register_id, location_id, label, line_count, "
        "estimated_total, created_at) VALUES (?1, 'local-tenant', ?2, 'L1', 'Table ' || ?1, ?3, "
        "4.5, '2026-03-01T10:00:00Z')",
        {id, register_id, std::to_string(lines)});
    // Counts down so that the order of insertion is the reverse of the order of the ids: with two
    // lines, line-2 goes in first. A reader that sorted by id would be caught.
    for (int i = lines; i > 0; --i) {
      run("INSERT INTO suspended_cart_items (id, tenant_id, cart_id, name, quantity, line_total) "
          "VALUES (?1 || '-line-' || ?2, 'local-tenant', ?1, 'Tea', ?2, 1.5)",
          {id, std::to_string(i)});
    }
  }
};

void expect_error(const ApiResponse& answer, unsigned status, const std::string& code,
                  const std::string& message) {
  EXPECT_EQ(answer.status, status) << answer.body;
  Json error = Json::parse(answer.body, nullptr, false);
  EXPECT_EQ(error["error"], code) << answer.body;
  EXPECT_EQ(error["message"], message) << answer.body;
}

TEST_F(ParkedWorkReadsTest, ThePadNeedsARegisterThenALocation) {
  // With both values missing the register is reported, so it is checked first. A space or a tab
  // counts as missing too.
  expect_error(call(get_order_pad_state), 400, "register_id_required", "registerId is required");
  expect_error(read_pad(" ", "L1"), 400, "register_id_required", "registerId is required");
  expect_error(call(get_order_pad_state, {}, {{"registerId", "R"}}), 400, "location_id_required",
               "locationId is required");
  expect_error(read_pad("R", "\t"), 400, "location_id_required", "locationId is required");
}

TEST_F(ParkedWorkReadsTest, ThePadOfTheTenantRegisterAndLocation) {
  // Having no pad is not an error: the answer has both keys, set to null.
  const std::string nothing = R"({"state":null,"updatedAt":null})";
  EXPECT_EQ(read_pad("R", "L1").body, nothing);
  save_pad("local-tenant", "L2", R"({"version":1})", "2026-03-01T10:00:00Z", std::nullopt);
  save_pad("t2", "L1", R"({"version":1})", "2026-03-01T10:00:00Z", std::nullopt);
  EXPECT_EQ(read_pad("R", "L1").body, nothing) << "another location's pad, another tenant's pad";
  // The spaces around both values are trimmed before the lookup. As this pad was not updated, its
  // creation time is shown as updatedAt.
  EXPECT_EQ(read_pad(" R ", " L2 ").body,
            R"({"state":{"version":1},"updatedAt":"2026-03-01T10:00:00Z"})");

  struct Case {
    const char* label;
    WriteParam state_json;
    WriteParam created_at;
    WriteParam updated_at;
    const char* answer;
  };
  // Stored text that is not JSON gives a null state instead of a failure, and the time is still
  // answered. A time written as a number of milliseconds is not passed on: updatedAt is null even
  // though both columns hold one.
  const Case cases[] = {
      {"saved", R"({"orderTabs":[],"version":1})", "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z",
       R"({"state":{"orderTabs":[],"version":1},"updatedAt":"2026-03-01T10:00:00Z"})"},
      {"unreadable, never updated", "{bad", "2026-03-01T09:00:00Z", std::nullopt,
       R"({"state":null,"updatedAt":"2026-03-01T09:00:00Z"})"},
      {"times in milliseconds", "[1]", "1772355600000", "1772355600000",
       R"({"state":[1],"updatedAt":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the pad of the previous case, which has the same tenant and location and therefore
    // the same id.
    run("DELETE FROM order_pad_state WHERE tenant_id = 'local-tenant' AND location_id = 'L1'");
    save_pad("local-tenant", "L1", c.state_json, c.created_at, c.updated_at);
    ApiResponse answer = read_pad("R", "L1");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.answer);
  }

  // A table that cannot be read must not look like an empty pad: it answers 500, with the table's
  // name in the message.
  run("DROP TABLE order_pad_state");
  ApiResponse failed = read_pad("R", "L1");
  EXPECT_EQ(failed.status, 500u) << failed.body;
  EXPECT_EQ(json_of(failed)["error"], "order_pad_state_read_failed");
  EXPECT_NE(json_of(failed)["message"].get<std::string>().find("order_pad_state"),
            std::string::npos)
      << failed.body;
}

TEST_F(ParkedWorkReadsTest, TheCartsOfARegisterNewestFirstWithTheirLines) {
  park("c1", "R", 2);
  // A cart without lines must still be listed, with an empty items array; c3 sits on another
  // register and must stay out.
  park("c2", "R", 0);
  park("c3", "R2", 1);
  ApiResponse answer = call(list_suspended_carts, {}, {{"registerId", "R"}});
  ASSERT_EQ(answer.status, 200u);
  Json carts = json_of(answer);
  ASSERT_EQ(carts.size(), 2u) << answer.body;
  EXPECT_EQ(carts[0]["id"], "c2");
  EXPECT_EQ(carts[0]["payload"], (Json{{"items", Json::array()}}));

  Json c1 = carts[1];
  Json stored = rows("SELECT * FROM suspended_carts WHERE id = 'c1'")[0];
  // Every stored column must appear unchanged under its own key. The size check then proves that
  // payload is the one key added.
  for (const auto& [key, value] : stored.items()) EXPECT_EQ(c1[key], value) << key;
  EXPECT_EQ(c1.size(), stored.size() + 1) << c1.dump();
  EXPECT_EQ(c1["estimatedTotal"], 4.5);
  EXPECT_EQ(c1["payload"], (Json{{"items", rows("SELECT * FROM suspended_cart_items WHERE "
                                                "cart_id = 'c1' ORDER BY rowid")}}));
  EXPECT_EQ(c1["payload"]["items"][0]["id"], "c1-line-2") << "the line parked first comes first";
  EXPECT_EQ(c1["payload"]["items"].size(), 2u);

  for (const char* blank : {"", "  "}) {
    expect_error(call(list_suspended_carts, {}, {{"registerId", blank}}), 400,
                 "register_id_required", "registerId is required");
  }
  expect_error(call(list_suspended_carts), 400, "register_id_required", "registerId is required");
}

TEST_F(ParkedWorkReadsTest, ATillWithoutParkedCartsListsNone) {
  // Opens a store in which this test parks nothing. Both reads must answer with their empty form,
  // not an error.
  open_store(1);
  ApiResponse answer = call(list_suspended_carts, {}, {{"registerId", "R"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "[]");
  EXPECT_EQ(read_pad("R", "L1").body, R"({"state":null,"updatedAt":null})");
}

}  // namespace
}  // namespace pos
