#include "core/local_db/customer_schema.h"

#include <optional>
#include <string_view>

#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/migrations.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_layout_cache.h"

namespace pos {
namespace {

// Every industry's `customers` lacks `name`; the others are there in every bundle today and stay
// here for stores made by older layouts.
constexpr const char* kCustomerColumns[] = {
    "ALTER TABLE customers ADD COLUMN name text",
    "ALTER TABLE customers ADD COLUMN date_of_birth text",
    "ALTER TABLE customers ADD COLUMN loyalty_points numeric NOT NULL DEFAULT 0",
    "ALTER TABLE customers ADD COLUMN store_credit_cents numeric NOT NULL DEFAULT 0",
    "ALTER TABLE customers ADD COLUMN created_by text",
    "ALTER TABLE customers ADD COLUMN updated_by text",
};

// The customer-side tables with the bundle's columns, made only where a store lacks them.
constexpr const char* kFallbackTables = "platform/customer_side_fallback.sql";

bool is_duplicate_column(const std::string& message) {
  return trim_lowercase(message).find("duplicate column") != std::string::npos;
}

// The member as a trimmed text; nothing when it is not a string or is blank.
std::optional<std::string> trimmed_text(const Json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  auto member = record.find(key);
  if (member == record.end() || !member->is_string()) return std::nullopt;
  std::string_view text = trim_unicode(member->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A time as the caller gave it: a non-blank text trimmed, a number in decimal form, a boolean as
// "1"/"0"; else the current time.
std::string text_or_now(const Json& record, std::string_view key) {
  if (auto text = trimmed_text(record, key)) return *text;
  if (record.is_object()) {
    auto member = record.find(key);
    if (member != record.end() && member->is_number()) return display_number(member->get<double>());
    if (member != record.end() && member->is_boolean()) return member->get<bool>() ? "1" : "0";
  }
  return now_iso8601();
}

}  // namespace

Status ensure_customer_schema(const std::filesystem::path& scope_dir) {
  bool added = false;
  for (const char* statement : kCustomerColumns) {
    Result<int64_t> ran = execute_sql(scope_dir, statement, {});
    if (ran.ok()) {
      added = true;
    } else if (!is_duplicate_column(ran.error().message)) {
      return std::move(ran).error();
    }
  }
  // The row writers keep each table's columns; a new one must reach them before the next write.
  if (added) forget_table_columns("customers");
  return run_customers_migration(scope_dir, std::string(schema_file_text(kFallbackTables)));
}

Result<int64_t> apply_customer_balance_adjustment(const std::filesystem::path& scope_dir,
                                                  const std::string& tenant_id,
                                                  const Json& record) {
  Result<std::optional<double>> amount =
      read_amount(record, "amount", "amount of the balance adjustment");
  if (!amount.ok()) return std::move(amount).error();
  std::string id = new_clock_uuid_text();
  if (record.is_object()) {
    auto given = record.find("id");
    if (given != record.end() && given->is_string()) id = given->get<std::string>();
  }
  // Nothing references these rows, so a record sent again under its id replaces the first.
  return execute_sql(
      scope_dir,
      "INSERT OR REPLACE INTO customer_balance_adjustments (id, tenant_id, customer_id, "
      "document_id, adjustment_type, amount, reason, created_at, created_by) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      {id, tenant_id, trimmed_text(record, "customerId"), trimmed_text(record, "documentId"),
       trimmed_text(record, "adjustmentType").value_or("manual_credit"),
       display_number(amount->value_or(0)), trimmed_text(record, "reason"),
       text_or_now(record, "createdAt"), trimmed_text(record, "createdBy")});
}

}  // namespace pos
