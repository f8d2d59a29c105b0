/*
 * Checks how an order record becomes what the API shows. normalize_order_fields and
 * customer_display_name work on plain JSON values, so their tests need no store. build_order_view
 * also reads rows through state_, so its test inserts customers, a register and an invoice before
 * calling it. The order itself is passed in as JSON, and the view is built even when the orders
 * table has no row with that id.
 */
#include "core/api_runtime/orders/order_view.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

struct StatusCase {
  const char* name;
  Json status;  // discarded: no status member
  int64_t code;
};

TEST(NormalizeOrderFields, SettlesTheStatusAsAnIntegerCode) {
  // Words match by exact case: "Open" gives 0, while "open" falls to the fallback of 1. Integers
  // pass through even when unknown, as -7 does, but a float is not converted, so 2.0 gives 1 and
  // not 2. 1 << 63 is one more than the largest int64_t, so it takes the fallback too.
  const StatusCase cases[] = {
      {"stored 2", 2, 2},
      {"a code beyond the known ones", -7, -7},
      {"Cancelled", "Cancelled", 2},
      {"Void", "Void", 2},
      {"Voided", "Voided", 2},
      {"Pending", "Pending", 0},
      {"Open", "Open", 0},
      {"lower-case open", "open", 1},
      {"Completed", "Completed", 1},
      {"a fraction", 1.5, 1},
      {"a whole float", 2.0, 1},
      {"null", nullptr, 1},
      {"a boolean", false, 1},
      {"beyond 64 signed bits", Json(uint64_t{1} << 63), 1},
      {"missing", Json(Json::value_t::discarded), 1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json order = {{"id", "o-1"}};
    // Assigning a discarded value would still create the key, so the "missing" case has to skip
    // the assignment.
    if (!c.status.is_discarded()) order["status"] = c.status;
    Json normalized = normalize_order_fields(order);
    // The type is checked apart from the value because the JSON library compares 1 and 1.0 as
    // equal; a float status would pass the next check.
    EXPECT_TRUE(normalized["status"].is_number_integer());
    EXPECT_EQ(normalized["status"], c.code);
  }
}

TEST(NormalizeOrderFields, FillsTheIdAndUpdateTimeFromTheirTwins) {
  Json from_twins = normalize_order_fields({{"orderId", "o-9"}, {"createdAt", "2026-01-02T03:04:05Z"}});
  EXPECT_EQ(from_twins["id"], "o-9");
  EXPECT_EQ(from_twins["orderId"], "o-9");
  EXPECT_EQ(from_twins["updatedAt"], "2026-01-02T03:04:05Z");

  // A key that is present beats its twin: "o-1" stays, and an updatedAt of null is not filled from
  // createdAt.
  Json kept = normalize_order_fields(
      {{"id", "o-1"}, {"orderId", "o-9"}, {"updatedAt", nullptr}, {"createdAt", "t"}});
  EXPECT_EQ(kept["id"], "o-1");
  EXPECT_TRUE(kept["updatedAt"].is_null());
  // An id that is not text counts as absent, so orderId replaces the 5. In the same way a numeric
  // createdAt is not copied to updatedAt, and an array in place of an order gives an object with
  // just the fallback status.
  EXPECT_EQ(normalize_order_fields({{"id", 5}, {"orderId", "o-9"}})["id"], "o-9");
  EXPECT_FALSE(normalize_order_fields({{"createdAt", 1700000000000}}).contains("updatedAt"));
  EXPECT_EQ(normalize_order_fields(Json::array({1, 2})), Json({{"status", 1}}));
}

TEST(CustomerDisplayName, NameThenFullNameThenPhone) {
  struct Case {
    const char* name;
    Json customer;
    std::string shown;
  };
  // Each part is trimmed before it is tested for being blank, so a name of two spaces gives way to
  // the first name. The joining space appears only when both first and last name have text.
  const Case cases[] = {
      {"name trimmed wins", {{"name", " Amna R "}, {"firstName", "X"}}, "Amna R"},
      {"first and last joined", {{"firstName", " Amna "}, {"lastName", "Raza"}}, "Amna Raza"},
      {"blank name falls to the names", {{"name", "  "}, {"firstName", "Amna"}}, "Amna"},
      {"last name alone without a space", {{"lastName", "Raza"}}, "Raza"},
      {"phone trimmed", {{"firstName", " "}, {"lastName", ""}, {"phoneNumber", " 0300 "}}, "0300"},
      {"a name that is not text is absent", {{"name", 7}, {"phoneNumber", "0300"}}, "0300"},
      {"nothing usable", {{"email", "a@b.c"}}, ""},
      {"not an object", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(customer_display_name(c.customer), c.shown);
  }
}

class OrderViewOnStore : public testing_support::SaleEffectsFixture {};

TEST_F(OrderViewOnStore, AddsOnlyWhatItFindsAndKeepsWhatTheOrderHas) {
  // c-1 has a row but nothing to show, as its phone is one space; c-2 can be shown by its first
  // name alone.
  run("INSERT INTO customers (id, tenant_id, first_name, last_name, phone_number, created_at) "
      "VALUES ('c-1', 'local-tenant', '', '', ' ', 0), ('c-2', 'local-tenant', 'Amna', '', NULL, 0)");
  Json nameless = build_order_view(state_, {{"id", "o-1"}, {"status", 1}, {"customerId", "c-1"}});
  EXPECT_FALSE(nameless.contains("customerName"));

  // A customerName of null counts as given, so the lookup leaves it alone; o-3 has no such key and
  // gets "Amna" from the same customer.
  Json given = build_order_view(state_, {{"id", "o-2"}, {"customerId", "c-2"}, {"customerName", nullptr}});
  EXPECT_TRUE(given["customerName"].is_null());
  Json looked_up = build_order_view(state_, {{"id", "o-3"}, {"customerId", "c-2"}});
  EXPECT_EQ(looked_up["customerName"], "Amna");

  // A retail store has no dining tables: the lookup fails and adds nothing.
  Json no_table = build_order_view(state_, {{"id", "o-4"}, {"diningTableId", "t-1"}});
  EXPECT_FALSE(no_table.contains("tableName"));
  EXPECT_FALSE(no_table.contains("fbrInvoice"));
  EXPECT_TRUE(no_table["printReceipt"].is_object());
  EXPECT_EQ(no_table["kitchenTicket"]["orderId"], "o-4");

  // Each of the three rows names the one before it: the order its register, the invoice its order.
  run("INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
      "('reg-1', 'local-tenant', 'local-store-main', 'Till', 0, 0)");
  run("INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, total_amount, "
      "created_at, updated_at) VALUES ('o-5', 'local-tenant', 'reg-1', 0, 0, 0, 0, 0)");
  run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, attempts, created_at) VALUES "
      "('f-1', 'local-tenant', 'o-5', 2, 1, 0)");
  // Unlike customerName, an fbrInvoice already on the order is replaced by the stored row: the 1
  // becomes an object whose status 2 reads "Submitted". The usin comes from the receiptNumber
  // passed in, as neither inserted row holds "R-5".
  Json invoiced = build_order_view(state_, {{"id", "o-5"}, {"receiptNumber", "R-5"}, {"fbrInvoice", 1}});
  EXPECT_EQ(invoiced["fbrInvoice"]["status"], "Submitted");
  EXPECT_EQ(invoiced["fbrInvoice"]["usin"], "R-5");
  // The view and its receipt show the one row; a receipt that names another order shows that one's.
  EXPECT_EQ(invoiced["printReceipt"]["fbrInvoice"], invoiced["fbrInvoice"]);
  // The view looks up the invoice by id, and o-6 has none; the receipt goes by orderId and finds
  // the one of o-5.
  Json other = build_order_view(state_, {{"id", "o-6"}, {"orderId", "o-5"}, {"receiptNumber", "R-5"}});
  EXPECT_FALSE(other.contains("fbrInvoice"));
  EXPECT_EQ(other["printReceipt"]["fbrInvoice"], invoiced["fbrInvoice"]);
}

}  // namespace
}  // namespace pos
