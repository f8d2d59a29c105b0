/*
 * Fills a store with generated categories, products, stock levels and past orders, and holds the
 * helpers the benches use to run and time SQL. The generator prepares its inserts on one
 * connection, writes categories, then products, then orders, and the orders pick from the products
 * it keeps in memory. One digest runs through all three steps and one random generator through the
 * last two, so their order decides the result. The search terms come from the same naming scheme
 * and need a non-empty product list. A prepared-statement wrapper serves both the generator and
 * the benches, and collected samples are summed up as percentiles.
 */
#include "bench/store_bench_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"

namespace pos::bench {
namespace {

// Five adjectives, each the first word of a fifth of the names, so a two-letter prefix of one
// matches about 20%; a hundred nouns from syllables no adjective starts with, about 1% each.
constexpr std::array<const char*, 5> kAdjectives{"Amber", "Bright", "Crisp", "Dusky", "Ember"};
constexpr std::array<const char*, 10> kSyllables{"ka", "lo", "mi", "nu", "pe",
                                                 "ro", "su", "ti", "va", "ze"};
// The LL suffix makes the product 64-bit: a year is 31,536,000,000 ms, beyond a 32-bit int.
constexpr int64_t kYearMs = 365LL * 24 * 3600 * 1000;
constexpr int64_t kBaseMs = 1735689600000LL;  // 2025-01-01
// Counted in products and orders, not table rows: a product with its level counts once, and so
// does an order with its lines and payment.
constexpr int64_t kRowsPerTransaction = 20000;

// The tens digit picks the first syllable and the units digit the second, so noun(37) is "nu" +
// "ti" = "Nuti". The index must stay below 100, or index / 10 runs past the ten syllables.
std::string noun(size_t index) {
  std::string word = std::string(kSyllables[index / 10]) + kSyllables[index % 10];
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// A running hash of the generated values, in the order they are added; the same values in another
// order give another digest.
struct Digest {
  uint64_t hash = 1469598103934665603ULL;
  void add(const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    // The closing 0xff marks the end of each text, so "ab" then "c" hashes differently from "a"
    // then "bc". That byte cannot occur in UTF-8 text.
    hash = (hash ^ 0xff) * 1099511628211ULL;
  }
  // Numbers are hashed as their decimal text, so byte order plays no part.
  void add(int64_t value) { add(std::to_string(value)); }
};

}  // namespace

// A failed prepare leaves stmt null instead of throwing, so callers test stmt or rely on
// run_reading_all returning false.
Statement::Statement(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) stmt = nullptr;
}
// sqlite3_finalize does nothing on null, so a statement that failed to prepare needs no special
// case. The connection must still be open here.
Statement::~Statement() { sqlite3_finalize(stmt); }
void Statement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries such as a fresh
  // id, which are gone before the step runs.
  sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt, index, value); }
// Leaves the statement reset and with no bindings, so a caller must bind every parameter again
// before the next run; one left out would be NULL.
bool Statement::run_reading_all() {
  if (stmt == nullptr) return false;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      // Asking for the text makes SQLite fetch and convert the value, so a timed run pays for the
      // column data and not only for finding the row.
      const unsigned char* text = sqlite3_column_text(stmt, c);
      (void)text;
    }
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // rc still holds the last step's outcome, because the results of the reset and the clearing are
  // not stored in it.
  return rc == SQLITE_DONE;
}

// Runs every statement in the text and discards any rows. The error text is not returned; callers
// read it from sqlite3_errmsg.
bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Nearest-rank percentile: it returns a sample that was really measured and never interpolates. It
// sorts a copy, so samples_ms stays in the order taken. No samples gives 0.
double Timing::percentile(double p) const {
  if (samples_ms.empty()) return 0;
  std::vector<double> sorted = samples_ms;
  std::sort(sorted.begin(), sorted.end());
  // Ranks count from 1. With 5 samples p50 gives ceil(2.5) = 3, so index 2, and p95 gives
  // ceil(4.75) = 5, so index 4. The bounds on the next line keep p = 0 at the first sample and the
  // index inside the array.
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

Json Timing::to_json() const {
  return Json{{"n", samples_ms.size()},
              {"p50Ms", percentile(50)},
              {"p95Ms", percentile(95)},
              {"p99Ms", percentile(99)},
              {"maxMs", percentile(100)}};
}

GeneratedStore generate_store(const std::filesystem::path& scope_dir, const StoreShape& shape,
                              const std::string& tenant_id, const std::string& location_id,
                              const std::string& register_id) {
  GeneratedStore out;
  // Each value takes the next number from this one generator, so adding or removing a draw changes
  // every value after it, and with them the digest.
  std::mt19937_64 rng(shape.seed);
  Digest digest;
  // The end of the generated year. Orders are dated from kBaseMs up to one millisecond before it,
  // so no order is newer than the catalog rows.
  const int64_t now = kBaseMs + kYearMs;
  Status written = with_connection(scope_dir, [&](sqlite3* db) -> Status {
    // Runs one insert and readies its statement for the next row. A failure puts the step's name
    // and SQLite's message in out.error, which the callers pass on as the error they return.
    auto step = [&](Statement& s, const char* what) -> bool {
      int rc = sqlite3_step(s.stmt);
      sqlite3_reset(s.stmt);
      sqlite3_clear_bindings(s.stmt);
      if (rc != SQLITE_DONE) {
        out.error = fmt::format("{}: {}", what, sqlite3_errmsg(db));
        return false;
      }
      return true;
    };
    Statement category(db, "INSERT INTO categories (id, tenant_id, name, sort_order, created_at, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
    Statement product(db, "INSERT INTO products (id, tenant_id, location_id, category_id, name, "
                          "sku, barcode, price, sort_order, created_at, updated_at) VALUES (?1, "
                          "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)");
    Statement level(db, "INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, "
                        "quantity, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    Statement order(db, "INSERT INTO orders (id, tenant_id, register_id, status, subtotal_amount, "
                        "tax_amount, total_amount, amount_paid, created_at, updated_at) VALUES "
                        "(?1, ?2, ?3, 1, ?4, 0, ?4, ?4, ?5, ?5)");
    Statement item(db, "INSERT INTO order_items (id, tenant_id, order_id, product_id, "
                       "product_name, unit_price, quantity, line_total, created_at) VALUES (?1, "
                       "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    Statement payment(db, "INSERT INTO payments (id, tenant_id, order_id, method, amount, "
                          "created_at) VALUES (?1, ?2, ?3, 1, ?4, ?5)");
    // All six are checked before the transaction begins, so a schema that lacks a column ends the
    // run before anything is written.
    for (Statement* s : {&category, &product, &level, &order, &item, &payment}) {
      if (s->stmt == nullptr) return fail(500, "bench_prepare", sqlite3_errmsg(db));
    }
    if (!exec(db, "BEGIN IMMEDIATE")) return fail(500, "bench_begin", sqlite3_errmsg(db));
    std::vector<std::string> categories;
    for (int c = 0; c < 200; ++c) {
      categories.push_back(new_clock_uuid_text());
      std::string name = fmt::format("Category {:03d}", c + 1);
      digest.add(name);
      category.bind(1, categories.back());
      category.bind(2, tenant_id);
      category.bind(3, name);
      category.bind(4, static_cast<int64_t>(c));
      category.bind(5, now);
      if (!step(category, "category")) return fail(500, "bench_write", out.error);
    }
    int64_t rows = 0;
    // Commits after every 20000th product or order and opens the next transaction at once, so one
    // is open whenever the loops insert. With 300000 of them the last commit falls on the last
    // order, and the final COMMIT closes an empty transaction.
    auto maybe_commit = [&]() -> bool {
      if (++rows % kRowsPerTransaction != 0) return true;
      return exec(db, "COMMIT") && exec(db, "BEGIN IMMEDIATE");
    };
    for (int64_t i = 0; i < shape.products; ++i) {
      BenchProduct p;
      p.id = new_clock_uuid_text();
      p.name = fmt::format("{} {} {}", kAdjectives[rng() % kAdjectives.size()], noun(rng() % 100),
                           i + 1);
      p.sku = fmt::format("SKU-{:06d}", i + 1);
      // Groups of five share their first seven digits, so a seven-digit prefix finds five.
      p.barcode = fmt::format("20{:05d}{:06d}", i / 5, i);
      p.price = 50 + static_cast<int64_t>(rng() % 950);
      int64_t stock = 1000000;
      digest.add(p.name);
      digest.add(p.sku);
      digest.add(p.barcode);
      digest.add(p.price);
      digest.add(stock);
      product.bind(1, p.id);
      product.bind(2, tenant_id);
      product.bind(3, location_id);
      // Products go round the 200 categories in turn, so 100000 products put 500 in each.
      product.bind(4, categories[static_cast<size_t>(i % 200)]);
      product.bind(5, p.name);
      product.bind(6, p.sku);
      product.bind(7, p.barcode);
      product.bind(8, p.price);
      product.bind(9, i);
      product.bind(10, now);
      if (!step(product, "product")) return fail(500, "bench_write", out.error);
      level.bind(1, new_clock_uuid_text());
      level.bind(2, tenant_id);
      level.bind(3, location_id);
      level.bind(4, p.id);
      level.bind(5, stock);
      level.bind(6, now);
      if (!step(level, "level")) return fail(500, "bench_write", out.error);
      out.products.push_back(std::move(p));
      if (!maybe_commit()) return fail(500, "bench_commit", sqlite3_errmsg(db));
    }
    for (int64_t o = 0; o < shape.orders; ++o) {
      std::string order_id = new_clock_uuid_text();
      int64_t created = kBaseMs + static_cast<int64_t>(rng() % static_cast<uint64_t>(kYearMs));
      int lines = 1 + static_cast<int>(rng() % 5);
      int64_t total = 0;
      // The pointers into out.products stay valid because the product loop is over and the vector
      // no longer grows.
      std::vector<std::pair<const BenchProduct*, int64_t>> chosen;
      for (int l = 0; l < lines; ++l) {
        const BenchProduct& p = out.products[rng() % out.products.size()];
        int64_t quantity = 1 + static_cast<int64_t>(rng() % 3);
        chosen.emplace_back(&p, quantity);
        total += p.price * quantity;
      }
      // The total is known only after the lines are drawn, and the order row is written before its
      // lines, so the lines wait in chosen. Past orders do not lower the stock levels.
      digest.add(total);
      order.bind(1, order_id);
      order.bind(2, tenant_id);
      order.bind(3, register_id);
      order.bind(4, total);
      // As the order path stores it: ISO text, which the reports' time bounds compare with.
      order.bind(5, iso8601_from_unix_ms(created));
      if (!step(order, "order")) return fail(500, "bench_write", out.error);
      for (const auto& [p, quantity] : chosen) {
        digest.add(p->barcode);
        digest.add(quantity);
        item.bind(1, new_clock_uuid_text());
        item.bind(2, tenant_id);
        item.bind(3, order_id);
        item.bind(4, p->id);
        item.bind(5, p->name);
        item.bind(6, p->price);
        item.bind(7, quantity);
        item.bind(8, p->price * quantity);
        item.bind(9, created);
        if (!step(item, "order item")) return fail(500, "bench_write", out.error);
      }
      payment.bind(1, new_clock_uuid_text());
      payment.bind(2, tenant_id);
      payment.bind(3, order_id);
      payment.bind(4, total);
      payment.bind(5, created);
      if (!step(payment, "payment")) return fail(500, "bench_write", out.error);
      if (!maybe_commit()) return fail(500, "bench_commit", sqlite3_errmsg(db));
    }
    if (!exec(db, "COMMIT")) return fail(500, "bench_commit", sqlite3_errmsg(db));
    return {};
  });
  // Failures outside step, such as a failed commit or connection, have not set out.error yet, so
  // their message is taken from the status.
  if (!written.ok() && out.error.empty()) out.error = written.error().message;
  out.digest = fmt::format("{:016x}", digest.hash);
  return out;
}

// Expected shares follow from the naming: the barcode prefix fits the five products of one group,
// "Nuti" about 1%, "am" the fifth that start with Amber, and "Crisp Romi" a fifth of 1%, about 200
// of 100000. With 100000 products the middle one has index 50000 and the prefix "2010000".
std::vector<SearchTerm> search_terms(const std::vector<BenchProduct>& products) {
  std::vector<SearchTerm> terms;
  const BenchProduct& middle = products[products.size() / 2];
  terms.push_back({"selective", middle.barcode.substr(0, 7)});
  terms.push_back({"medium", noun(37)});
  terms.push_back({"broad", "am"});
  terms.push_back({"two words", std::string("Crisp ") + noun(52)});
  return terms;
}

}  // namespace pos::bench
