// What one sale asks of the store, counted in statements and store steps, never in time: the
// catalog rows its lines name are read once for all of its checks, the store's layout is not
// asked again on every sale, and no statement of a sale walks the orders or payments the till
// has already taken.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/api_runtime/orders/order_change_fixture.h"
#include "core/base/time_ids.h"
#include "tests/support/settable_clock.h"
#include "tests/support/statement_trace.h"

namespace pos::testing_support {
namespace {

using RanStatement = StatementTrace::Run;

// The tables a sale's lines may name rows of: what the line check, the tax and the price sources
// read.
constexpr std::string_view kCatalogTables[] = {
    "products",
    "product_variants",
    "composite_product_components",
    "restaurant_menu_boards",
    "restaurant_menu_board_products",
    "restaurant_menu_board_categories",
    "modifiers",
    "appointments",
};

// The catalog table a read statement names first after FROM, or empty for any other statement.
std::string catalog_table_read(std::string_view text) {
  if (!text.starts_with("SELECT")) return {};
  const size_t from = text.find(" FROM ");
  if (from == std::string_view::npos) return {};
  std::string_view rest = text.substr(from + 6);
  rest = rest.substr(0, rest.find_first_of(" (\n"));
  for (std::string_view table : kCatalogTables) {
    if (rest == table) return std::string(table);
  }
  return {};
}

class SaleStatements : public OrderChangeTest {
 protected:
  // The statements of the one sale `body`, which must be stored: 201. The fiscal work after the
  // sale waits until the count is over, so only the sale itself is counted.
  std::vector<RanStatement> statements_of_sale(const Json& body) {
    std::vector<std::function<void()>> after_sale;
    std::mutex after_sale_mutex;
    set_after_sale_thread_starter([&](std::function<void()> work) {
      std::lock_guard lock(after_sale_mutex);
      after_sale.push_back(std::move(work));
      return Status{};
    });
    std::vector<RanStatement> ran;
    TestResponse sold;
    {
      StatementTrace trace(store_file_path(scope_dir_));
      sold = post_order(body);
      ran = trace.take();
    }
    set_after_sale_thread_starter({});
    for (std::function<void()>& work : after_sale) work();
    EXPECT_EQ(sold.status, 201u) << sold.body;
    // Other threads of the till may look at the store meanwhile; only the sale's own thread, the
    // one that stored the order, counts.
    auto stored = std::find_if(ran.begin(), ran.end(), [](const RanStatement& statement) {
      return statement.sql.starts_with("INSERT INTO orders ");
    });
    EXPECT_NE(stored, ran.end()) << listing(ran);
    if (stored == ran.end()) return ran;
    const std::thread::id sale_thread = stored->thread;
    std::erase_if(ran, [&](const RanStatement& statement) { return statement.thread != sale_thread; });
    int steps = 0;
    for (const RanStatement& statement : ran) steps += statement.steps;
    std::cout << "[ statements ] the sale ran " << ran.size() << " statements in " << steps
              << " store steps\n";
    return ran;
  }

  // How many statements of `ran` read each catalog table.
  static std::map<std::string, int> catalog_reads(const std::vector<RanStatement>& ran) {
    std::map<std::string, int> reads;
    for (const RanStatement& statement : ran) {
      if (std::string table = catalog_table_read(statement.sql); !table.empty()) ++reads[table];
    }
    return reads;
  }
  static int count_starting(const std::vector<RanStatement>& ran, std::string_view prefix) {
    return static_cast<int>(std::count_if(ran.begin(), ran.end(), [&](const RanStatement& s) {
      return s.sql.starts_with(prefix);
    }));
  }
  static std::string listing(const std::vector<RanStatement>& ran) {
    std::string text;
    for (const RanStatement& statement : ran) {
      text += std::to_string(statement.steps) + "  " + statement.sql + "\n";
    }
    return text;
  }

  // Each step of the store's plans for `ran` (parameters unbound) that walks a table rather than
  // finding its rows by an index, as "statement -> step". A walk of the constant rows a statement
  // builds itself grows with nothing. Nor does the check of payment_reconciliation_lines: its
  // plan stands beside a new payment's row for the foreign key, but the store runs it only while
  // a deferred violation is outstanding, never in a sale.
  std::string table_scans(const std::vector<RanStatement>& ran) {
    std::string scans;
    Status planned = connection_use(store_file_path(scope_dir_), [&](sqlite3* db) {
      for (const RanStatement& statement : ran) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "EXPLAIN QUERY PLAN " + statement.sql;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) continue;
        std::vector<std::string> built = {"CONSTANT ROW", "payment_reconciliation_lines"};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(stmt, 3);
          const std::string step = text != nullptr ? reinterpret_cast<const char*>(text) : "";
          if (step.starts_with("CO-ROUTINE ")) built.push_back(step.substr(11));
          if (!step.starts_with("SCAN ")) continue;
          const bool own = std::any_of(built.begin(), built.end(), [&](const std::string& name) {
            return step == "SCAN " + name || step.starts_with("SCAN " + name + " ");
          });
          if (!own) scans += statement.sql + " -> " + step + "\n";
        }
        sqlite3_finalize(stmt);
      }
    });
    EXPECT_TRUE(planned.ok()) << planned.error().message;
    return scans;
  }

  // The store's plan for `sql`, its steps one a line.
  std::string plan_of(const std::string& sql) {
    std::string plan;
    Status planned = connection_use(store_file_path(scope_dir_), [&](sqlite3* db) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(stmt, 3);
          plan += std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "") + "\n";
        }
      }
      sqlite3_finalize(stmt);
    });
    EXPECT_TRUE(planned.ok()) << planned.error().message;
    return plan;
  }

  Json paid_sale(const std::string& key, const Json& lines) const {
    double total = 0;
    for (const Json& sold : lines) total += sold.value("lineTotal", 0.0);
    return Json{{"idempotencyKey", key},
                {"items", lines},
                {"payments", Json::array({{{"method", 1}, {"amount", total * 2 + 10}}})}};
  }
};

TEST_F(SaleStatements, ARetailSaleReadsItsProductsOnceAsksNoLayoutAndWalksNoTable) {
  const std::string kettle = create_product({{"name", "Kettle"}, {"price", 30}, {"initialStock", 9}});
  const std::string mug = create_product({{"name", "Mug"}, {"price", 5}, {"initialStock", 9}});
  // A shop that re-prices at the counter weighs each line against the stored price too.
  set_setting("pricing.useLastUsedPrice", "true");
  // The first sale of the till may learn what it keeps for every later one.
  ASSERT_EQ(post_order(tea_and_cake("first")).status, 201u);
  const std::vector<RanStatement> ran = statements_of_sale(paid_sale(
      "counted", Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 1, 40),
                              line(kettle, "Kettle", 1, 30), line(mug, "Mug", 3, 6)})));
  const std::map<std::string, int> reads = catalog_reads(ran);
  EXPECT_EQ(reads, (std::map<std::string, int>{{"products", 1}})) << listing(ran);
  // From the index that holds all it reads, whose pages the till warms when it starts again.
  for (const RanStatement& statement : ran) {
    if (catalog_table_read(statement.sql) != "products") continue;
    EXPECT_EQ(plan_of(statement.sql), "SEARCH products USING COVERING INDEX products_sale_idx (id=?)\n");
  }
  EXPECT_EQ(count_starting(ran, "PRAGMA table_info"), 0) << listing(ran);
  // A register that files no fiscal invoices wrote none with the sale: its answer looks none up.
  EXPECT_EQ(count_starting(ran, "SELECT * FROM fbr_invoices"), 0) << listing(ran);
  EXPECT_EQ(table_scans(ran), "");
  // The counter price is still remembered.
  const std::vector<Json> mug_row = rows("SELECT price FROM products WHERE id = ?1", {mug});
  ASSERT_EQ(mug_row.size(), 1u);
  EXPECT_DOUBLE_EQ(mug_row[0]["price"].get<double>(), 6);
}

TEST_F(SaleStatements, TheReceiptNumberAsksOneIndexEntryPerDrawHoweverBusyItsSecond) {
  ASSERT_EQ(post_order(tea_and_cake("first")).status, 201u);
  // The clock held in the middle of one second that other tills filled with 400 orders (numbers
  // 100 to 499); the first draw meets one of them, the second is free.
  const int64_t held_ms =
      (platform::wall_clock_ticks() - platform::kUnixEpochTicks) / 10000 / 1000 * 1000 + 500;
  platform::set_wall_clock_for_tests([=] { return platform::ticks_from_unix_ms(held_ms); });
  const std::string created_at = iso8601_from_unix_ms(held_ms);
  const std::string digits = std::regex_replace(created_at, std::regex("[^0-9]"), "");
  run("WITH RECURSIVE n(x) AS (SELECT 100 UNION ALL SELECT x + 1 FROM n WHERE x < 499) "
      "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, tax_amount, "
      "total_amount, receipt_number, created_at, updated_at) SELECT 'other-' || x, ?1, ?2, 1, 0, "
      "0, 0, ?3 || x, ?4, ?4 FROM n",
      {tenant_id_, register_, digits, created_at});
  std::vector<uint32_t> words = {0, 450};
  size_t next_word = 0;
  set_receipt_random_source([&]() -> std::optional<uint32_t> { return words[next_word++ % 2]; });

  const std::vector<RanStatement> ran = statements_of_sale(paid_sale(
      "busy-second", Json::array({line(p1_, "Tea", 2, 50), line(p2_, "Cake", 1, 40)})));
  platform::set_wall_clock_for_tests({});
  // Walking the second's orders would take some ten store steps for each of the 400.
  int receipt_reads = 0;
  for (const RanStatement& statement : ran) {
    if (!statement.sql.starts_with("SELECT") || statement.sql.find("receipt_number") == std::string::npos) {
      continue;
    }
    ++receipt_reads;
    EXPECT_LE(statement.steps, 40) << listing(ran);
  }
  EXPECT_EQ(receipt_reads, 2) << listing(ran);
  const std::vector<Json> stored = rows("SELECT receipt_number FROM orders WHERE idempotency_key = ?1", {"busy-second"});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["receiptNumber"], digits + "550");
  EXPECT_EQ(table_scans(ran), "");
}

class RestaurantSaleStatements : public SaleStatements {
 protected:
  void SetUp() override {
    start_till(4);
    ASSERT_NO_FATAL_FAILURE(open_session());
  }
};

TEST_F(RestaurantSaleStatements, ASaleWithABoardAndAddOnsReadsEachCatalogTableOnceAndWalksNone) {
  const std::string burger = create_product({{"name", "Burger"}, {"price", 500}});
  TestResponse board = send("POST", "/api/restaurant/menu-boards",
                            Json{{"name", "Happy hour"}, {"discountPercent", 20}, {"isActive", true},
                                 {"productIds", Json::array({p1_})}}
                                .dump());
  ASSERT_EQ(board.status, 201u) << board.body;
  TestResponse group = send("POST", "/api/modifiers/groups",
                            Json{{"name", "Sauces"}, {"maxSelect", 2}}.dump());
  ASSERT_LT(group.status, 300u) << group.body;
  const std::string group_id = json_of(group).value("id", "");
  ASSERT_LT(send("POST", "/api/modifiers/groups/" + group_id + "/attach/" + burger, "{}").status, 300u);
  TestResponse ketchup = send("POST", "/api/modifiers/groups/" + group_id + "/modifiers",
                              Json{{"name", "Ketchup"}, {"priceDelta", 10}}.dump());
  ASSERT_LT(ketchup.status, 300u) << ketchup.body;

  Json on_board = line(p1_, "Tea", 1, 40);
  on_board["menuBoardId"] = json_of(board).value("id", "");
  Json with_sauce = line(burger, "Burger", 1, 500);
  with_sauce["modifiers"] = Json::array(
      {{{"modifierId", json_of(ketchup).value("id", "")}, {"name", "Ketchup"}, {"priceDelta", 10}}});
  with_sauce["lineTotal"] = 510;
  ASSERT_EQ(post_order(tea_and_cake("first")).status, 201u);
  const std::vector<RanStatement> ran = statements_of_sale(
      paid_sale("counted", Json::array({on_board, with_sauce, line(p2_, "Cake", 1, 40)})));
  const std::map<std::string, int> reads = catalog_reads(ran);
  EXPECT_EQ(reads.count("products") ? reads.at("products") : 0, 1) << listing(ran);
  for (const auto& [table, times] : reads) EXPECT_EQ(times, 1) << table << "\n" << listing(ran);
  EXPECT_EQ(count_starting(ran, "PRAGMA table_info"), 0) << listing(ran);
  EXPECT_EQ(table_scans(ran), "");
}

}  // namespace
}  // namespace pos::testing_support
