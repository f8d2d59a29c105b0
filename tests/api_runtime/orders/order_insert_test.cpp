/*
 * Writes orders into a SQLite store and reads the rows back, to pin which columns are filled, how
 * members convert and what remains after a failure. The column test builds the order row's
 * statement and inspects its SQL without running it; the others hand a whole order to insert_order
 * and query orders, order_items and payments. The tests work through state_, and open_store
 * switches it to another industry's store, so a column set has to be read again after that call.
 */
#include "core/api_runtime/orders/order_insert.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/api_runtime/orders/order_item_rows.h"
#include "tests/api_runtime/orders/sale_rows_fixture.h"

namespace pos {
namespace {

using testing_support::SaleRowsStore;

// Takes the text between the first '(' and the next ')', which works because the column list comes
// before VALUES and its names hold no brackets. The split needs a comma followed by a space: "(id,
// status)" gives two names, while "(id,status)" would come back as one.
std::vector<std::string> column_list(const StatementEntry& entry) {
  std::string names = entry.sql.substr(entry.sql.find('(') + 1);
  names = names.substr(0, names.find(')'));
  std::vector<std::string> out;
  size_t start = 0;
  while (start < names.size()) {
    size_t comma = names.find(", ", start);
    out.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return out;
}

// The sequence matters, since whole vectors are compared: a column that moves within the statement
// fails the test just as a missing one does.
const std::vector<std::string> kBaseColumns = {
    "id",         "tenant_id",       "register_id", "customer_id",    "cashier_id",
    "status",     "subtotal_amount", "tax_amount",  "discount_amount", "total_amount",
    "amount_paid", "receipt_number", "void_reason", "created_by",     "updated_by",
    "created_at", "updated_at"};

class OrderInsert : public SaleRowsStore {
 protected:
  // An order of the seeded register with `lines` lines and `tenders` tenders.
  Json record(const std::string& id, int lines, int tenders) {
    // Three lines of 10 or two tenders of 15 both come to the total of 30. Tests that ask for
    // other counts rely on the insert not comparing these sums.
    Json order = {{"id", id},           {"registerId", "reg1"}, {"status", 1},
                  {"totalAmount", 30.0}, {"items", Json::array()}, {"payments", Json::array()}};
    for (int i = 0; i < lines; ++i) {
      order["items"].push_back({{"id", id + "-line-" + std::to_string(i)},
                                {"productId", "p" + std::to_string(i)},
                                {"productName", "Item"},
                                {"quantity", 1},
                                {"unitPrice", 10},
                                {"lineTotal", 10}});
    }
    for (int i = 0; i < tenders; ++i) {
      // The tenders share one id, so two of them can be stored only if the insert gives them ids
      // of its own.
      order["payments"].push_back({{"id", "front-end-tender"}, {"method", 1}, {"amount", 15}});
    }
    return order;
  }
};

TEST_F(OrderInsert, WritesTheOptionalColumnsThatTheIndustrysTableHas) {
  const std::vector<std::string> optional = {
      "service_charge_amount", "tip_amount", "dining_table_id", "guest_count",
      "seat_label", "order_type", "delivery_charge_amount", "idempotency_key"};
  // Retail lacks the charge, table and order type columns: they are left out, the rest follow
  // the seventeen in their fixed order.
  std::set<std::string> retail_columns = orders_column_names(state_);
  // An empty order is enough: the column list follows the column set, and a member that was not
  // sent still gets its column and its parameter.
  StatementEntry retail = build_order_row_insert("local-tenant", Json::object(), retail_columns, "now");
  std::vector<std::string> expected = kBaseColumns;
  for (const std::string& column : optional) {
    if (retail_columns.contains(column)) expected.push_back(column);
  }
  EXPECT_FALSE(retail_columns.contains("service_charge_amount"));
  EXPECT_TRUE(retail_columns.contains("idempotency_key"));
  EXPECT_EQ(column_list(retail), expected);
  EXPECT_EQ(retail.params.size(), expected.size());
  EXPECT_NE(retail.sql.find("VALUES (?1,?2,"), std::string::npos) << retail.sql;

  open_store(4);
  StatementEntry restaurant = build_order_row_insert("local-tenant", Json::object(),
                                                     orders_column_names(state_), "now");
  expected = kBaseColumns;
  expected.insert(expected.end(), optional.begin(), optional.end());
  EXPECT_EQ(column_list(restaurant), expected);
  // An unreadable table information writes the seventeen only.
  EXPECT_EQ(column_list(build_order_row_insert("t", Json::object(), {}, "now")), kBaseColumns);
}

TEST_F(OrderInsert, ConvertsEachMemberOrFallsBackToItsDefault) {
  // The restaurant store is needed because the retail table has no order_type column to read back.
  open_store(4);
  Json odd = {{"id", "o-1"},           {"registerId", "reg1"},     {"status", "1"},
              {"totalAmount", "abc"},  {"taxAmount", "nan"},       {"customerId", "  "},
              {"receiptNumber", " R1 "}, {"guestCount", "inf"},    {"orderType", true},
              {"amountPaid", 12.5},    {"subtotalAmount", 100.0}};
  ASSERT_TRUE(insert_order(state_, odd).ok());
  // The new variable hides the fixture's row() from its own initialiser on, so the call needs
  // this->.
  Json row = this->row("SELECT * FROM orders WHERE id = 'o-1'");
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["totalAmount"], 0);
  EXPECT_EQ(row["taxAmount"], 0);
  EXPECT_TRUE(row["customerId"].is_null());
  EXPECT_EQ(row["receiptNumber"], "R1");
  // Unusable text becomes null here, whereas the amounts above fall back to 0.
  EXPECT_TRUE(row["guestCount"].is_null());
  EXPECT_EQ(row["orderType"], 1);
  EXPECT_EQ(row["amountPaid"], 12.5);
  EXPECT_EQ(row["subtotalAmount"], 100);
  EXPECT_EQ(row["tipAmount"], 0);
  EXPECT_TRUE(row["createdAt"].is_string());
  EXPECT_EQ(row["createdAt"], row["updatedAt"]);
}

TEST_F(OrderInsert, StoresLinesThenTendersEachTenderUnderANewId) {
  ASSERT_TRUE(insert_order(state_, record("o-1", 3, 2)).ok());
  // Sorting by rowid gives the order of insertion, so index 2 is the third line sent.
  auto lines = rows("SELECT id FROM order_items WHERE order_id = 'o-1' ORDER BY rowid");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["id"], "o-1-line-2");
  auto tenders = rows("SELECT id FROM payments WHERE order_id = 'o-1' ORDER BY rowid");
  ASSERT_EQ(tenders.size(), 2u);
  EXPECT_NE(tenders[0]["id"], "front-end-tender");
  EXPECT_NE(tenders[0]["id"], tenders[1]["id"]);

  // The same tender ids again in a second order: they never collide with the first order's.
  ASSERT_TRUE(insert_order(state_, record("o-2", 0, 2)).ok());
  EXPECT_EQ(rows("SELECT id FROM payments").size(), 4u);

  // The same order again fails on its id and leaves the first one as it was.
  Status again = insert_order(state_, record("o-1", 0, 1));
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("UNIQUE constraint failed: orders.id"), std::string::npos);
  // Still the two tenders of the first insert; the one sent with the repeated order was not added.
  EXPECT_EQ(rows("SELECT id FROM payments WHERE order_id = 'o-1'").size(), 2u);
}

TEST_F(OrderInsert, AFailingLastTenderLeavesNoRowOfTheOrder) {
  // The count is 0 when the first tender arrives and 1 when the second does, so the insert fails
  // only after a tender has already been written.
  run("CREATE TRIGGER refuse_second BEFORE INSERT ON payments WHEN (SELECT COUNT(*) FROM payments "
      "WHERE order_id = NEW.order_id) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Status stored = insert_order(state_, record("o-1", 1, 2));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message, "refused");
  // RAISE(ABORT) by itself undoes just the failing statement. The earlier rows disappear only if
  // the whole order shares one transaction that is rolled back.
  EXPECT_TRUE(rows("SELECT id FROM orders").empty());
  EXPECT_TRUE(rows("SELECT id FROM order_items").empty());
  EXPECT_TRUE(rows("SELECT id FROM payments").empty());
}

}  // namespace
}  // namespace pos
