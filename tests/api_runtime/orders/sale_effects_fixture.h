#pragma once
// A till's state over a real store of one industry, seeded with the default tenant's main
// location, a second location, a second tenant and helpers to seed products, stock levels and
// tenant settings, for the effects a paid sale has around its rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos::testing_support {

class SaleEffectsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Numbers an earlier test of this process gave belong to a store of its own.
    forget_given_receipt_numbers_for_tests();
    use_industry("retail", 1);
  }

  // A fresh store; give each store of one test its own scope name.
  void use_industry(const std::string& folder, int64_t code,
                    const std::string& scope = "_pending") {
    state_ = ApiState{};
    state_.data_dir = env_.scope_dir(folder, scope);
    state_.industry_code = static_cast<uint8_t>(code);
    make_schema_store(state_.data_dir, code);
    for (const char* tenant : {"local-tenant", "t2"}) {
      run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES (?1, 'T', "
          "'retail', 0, 0)",
          {tenant});
      run("INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES (?1, ?2, 'S', "
          "0, 0)",
          {std::string("store-") + tenant, tenant});
    }
    add_location("local-store-main", "local-tenant");
    add_location("branch-2", "local-tenant");
    add_location("t2-main", "t2");
  }

  void add_location(const std::string& id, const std::string& tenant) {
    run("INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, 'L', 0, 0)",
        {id, tenant, "store-" + tenant});
  }
  void add_product(const std::string& id, const std::string& price,
                   const std::string& tenant = "local-tenant",
                   std::optional<std::string> tax_rate = std::nullopt) {
    run("INSERT INTO products (id, tenant_id, location_id, name, price, tax_rate, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?1, ?4, ?5, 0, 0)",
        {id, tenant, tenant == "t2" ? "t2-main" : "local-store-main", price, tax_rate});
  }
  void add_level(const std::string& product_id, const std::string& quantity,
                 const std::string& location = "local-store-main") {
    run("INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, quantity, "
        "updated_at) VALUES (?1, 'local-tenant', ?2, ?3, ?4, 0)",
        {location + ":" + product_id, location, product_id, quantity});
  }
  void set_setting(const std::string& key, const std::string& value,
                   const std::string& tenant = "local-tenant") {
    run("INSERT INTO tenant_settings (id, tenant_id, key, value) VALUES (?1, ?2, ?3, ?4)",
        {tenant + ":" + key, tenant, key, value});
  }

  Json level(const std::string& product_id, const std::string& location = "local-store-main") {
    return single_value(
        "SELECT quantity FROM inventory_levels WHERE product_id = ?1 AND "
        "location_id = ?2",
        {product_id, location}, "quantity");
  }
  Json price(const std::string& product_id) {
    return single_value("SELECT price FROM products WHERE id = ?1", {product_id}, "price");
  }

  // Reads "catalog" so that it is cached, then changes a category behind the cache's back: the
  // name reads "after" only once something drops the cached document.
  void cache_catalog_with_hidden_change() {
    run("INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('cat-probe', "
        "'local-tenant', 'before', 0, 0)");
    invalidate_document_scope(state_.data_dir, "catalog");
    ASSERT_TRUE(stored_document(state_.data_dir, "catalog"));
    run("UPDATE categories SET name = 'after' WHERE id = 'cat-probe'");
  }
  bool catalog_was_dropped() {
    std::optional<Json> catalog = stored_document(state_.data_dir, "catalog");
    if (!catalog) ADD_FAILURE() << "catalog unreadable";
    for (const Json& category :
         catalog.value_or(Json::object()).value("categories", Json::array())) {
      if (category.value("id", "") == "cat-probe") return category.value("name", "") == "after";
    }
    ADD_FAILURE() << "probe category missing";
    return false;
  }

  void run(const std::string& sql, const WriteParams& params = {}) {
    auto ran = execute_sql(state_.data_dir, sql, params);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  TempStoreEnv env_;
  ApiState state_;

 private:
  Json single_value(const std::string& sql, const std::vector<std::string>& params,
                    const std::string& key) {
    auto rows = query_rows_json(state_.data_dir, sql, params);
    if (!rows.ok() || rows->size() != 1) {
      ADD_FAILURE() << "expected one row for " << sql;
      return nullptr;
    }
    return rows->front().value(key, Json());
  }
};

}  // namespace pos::testing_support
