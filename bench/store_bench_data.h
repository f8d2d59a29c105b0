#pragma once
// The large store the sale and search bench runs on: products, stock levels and past orders
// written straight through the store layer, deterministic from one seed, and the timing samples
// the harness keeps for its percentiles.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace pos::bench {

struct StoreShape {
  uint64_t seed = 1;
  int64_t products = 100000;
  int64_t orders = 200000;
};

struct BenchProduct {
  std::string id;
  std::string name;
  std::string sku;
  std::string barcode;
  int64_t price = 0;
};

struct GeneratedStore {
  std::vector<BenchProduct> products;
  std::string digest;  // FNV-1a over names, codes, quantities and totals (never the clock ids)
  std::string error;   // empty when generation succeeded
};

// Writes the products (with their categories and a level each at `location_id`) and the orders
// (with their lines and one cash tender each) into the store of `scope_dir`.
GeneratedStore generate_store(const std::filesystem::path& scope_dir, const StoreShape& shape,
                              const std::string& tenant_id, const std::string& location_id,
                              const std::string& register_id);

// The search terms, by kind: "selective", "medium", "broad", "two words".
struct SearchTerm {
  std::string kind;
  std::string text;
};
std::vector<SearchTerm> search_terms(const std::vector<BenchProduct>& products);

// Milliseconds per sample and their summary.
struct Timing {
  std::vector<double> samples_ms;
  double percentile(double p) const;
  Json to_json() const;  // {n, p50Ms, p95Ms, p99Ms, maxMs}
};

// A prepared statement freed at scope end.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(int index, const std::string& text);
  void bind(int index, int64_t value);
  // Steps to the end, reading every column of every row; false when a step fails.
  bool run_reading_all();
};

bool exec(sqlite3* db, const char* sql);

}  // namespace pos::bench
