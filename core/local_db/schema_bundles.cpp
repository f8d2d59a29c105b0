/*
 * Builds the SQL schema text of a store from embedded files and applies it to a database
 * connection. An industry code selects a fixed, ordered list of files, and their texts are joined
 * under header lines into one bundle. Applying a bundle first adds a few columns to tables made
 * earlier, then runs the bundle rewritten so that existing tables and indexes are left alone, then
 * the operational scripts and the migrations. The lists are compile-time constants, so the text
 * for a code depends only on them and on the embedded files.
 */
#include "core/local_db/schema_bundles.h"

#include <array>
#include <cctype>
#include <span>

#include "core/base/text_helpers.h"
#include "core/local_db/migrations.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/transaction.h"
#include "embedded/schema_sql.h"

namespace pos {
namespace {

// One entry per file position in a bundle: the name its header carries and the embedded file
// holding its text (the restaurant bundle's hardware file has the text of the common one).
struct BundleFile {
  std::string_view name;
  // Must match the path of an embedded file exactly. An unmatched path yields empty text and no
  // error, leaving a header with nothing under it in the bundle.
  std::string_view source;
};

constexpr BundleFile kPragma{"00_pragma.sql", "00_pragma.sql"};
constexpr BundleFile kIdentity{"platform/identity.sql", "platform/identity.sql"};
constexpr BundleFile kAuditOnboarding{"platform/audit_onboarding.sql",
                                      "platform/audit_onboarding.sql"};
constexpr BundleFile kFeatureFlags{"platform/feature_flags.sql", "platform/feature_flags.sql"};
constexpr BundleFile kCommonIndexes{"indexes/common.sql", "indexes/common.sql"};
constexpr BundleFile kCustomers{"platform/customers.sql", "platform/customers.sql"};
constexpr BundleFile kCategories{"platform/categories.sql", "platform/categories.sql"};
constexpr BundleFile kCatalogExtensions{"commerce/catalog_extensions.sql",
                                        "commerce/catalog_extensions.sql"};
constexpr BundleFile kInventory{"commerce/inventory.sql", "commerce/inventory.sql"};
constexpr BundleFile kRegisterSessions{"commerce/register_sessions.sql",
                                       "commerce/register_sessions.sql"};
constexpr BundleFile kPayments{"commerce/payments.sql", "commerce/payments.sql"};
constexpr BundleFile kFbrInvoices{"commerce/fbr_invoices.sql", "commerce/fbr_invoices.sql"};
constexpr BundleFile kProductsRetail{"commerce/products_retail.sql",
                                     "commerce/products_retail.sql"};
constexpr BundleFile kOrdersRetail{"commerce/orders_retail.sql", "commerce/orders_retail.sql"};
constexpr BundleFile kProductsPharmacy{"commerce/products_pharmacy.sql",
                                       "commerce/products_pharmacy.sql"};
constexpr BundleFile kOrdersPharmacy{"commerce/orders_pharmacy.sql",
                                     "commerce/orders_pharmacy.sql"};
constexpr BundleFile kProductsRestaurant{"commerce/products_restaurant.sql",
                                         "commerce/products_restaurant.sql"};
constexpr BundleFile kOrdersRestaurant{"commerce/orders_restaurant.sql",
                                       "commerce/orders_restaurant.sql"};
constexpr BundleFile kReturns{"domains/returns.sql", "domains/returns.sql"};
constexpr BundleFile kGiftCards{"domains/gift_cards.sql", "domains/gift_cards.sql"};
constexpr BundleFile kPromotions{"domains/promotions.sql", "domains/promotions.sql"};
constexpr BundleFile kPurchasing{"domains/purchasing.sql", "domains/purchasing.sql"};
constexpr BundleFile kPharmacy{"domains/pharmacy.sql", "domains/pharmacy.sql"};
constexpr BundleFile kSalon{"domains/salon.sql", "domains/salon.sql"};
constexpr BundleFile kRestaurant{"domains/restaurant.sql", "domains/restaurant.sql"};
constexpr BundleFile kHotel{"domains/hotel.sql", "domains/hotel.sql"};
constexpr BundleFile kInvoicing{"domains/invoicing.sql", "domains/invoicing.sql"};
constexpr BundleFile kHospital{"domains/hospital.sql", "domains/hospital.sql"};
constexpr BundleFile kSuspendedCarts{"platform/suspended_carts.sql",
                                     "platform/suspended_carts.sql"};
constexpr BundleFile kHardware{"platform/hardware.sql", "platform/hardware.sql"};
constexpr BundleFile kHardwareRestaurant{"platform/hardware_restaurant.sql",
                                         "platform/hardware.sql"};
constexpr BundleFile kReportingIndexes{"indexes/reporting.sql", "indexes/reporting.sql"};

// The order in each of these lists is the order of the SQL text, so a file goes after the files
// whose tables its statements need. The array length is deduced from the entries.
constexpr std::array kRetail{
    kPragma,    kIdentity,    kAuditOnboarding,   kFeatureFlags, kCommonIndexes,
    kCustomers, kCategories,  kCatalogExtensions, kInventory,    kRegisterSessions,
    kPayments,  kFbrInvoices, kProductsRetail,    kOrdersRetail, kReturns,
    kGiftCards, kPromotions,  kPurchasing,        kHardware,     kReportingIndexes};
constexpr std::array kPharmacyBundle{
    kPragma,     kIdentity,    kAuditOnboarding,   kFeatureFlags,    kCommonIndexes,
    kCustomers,  kCategories,  kCatalogExtensions, kInventory,       kRegisterSessions,
    kPayments,   kFbrInvoices, kProductsPharmacy,  kOrdersPharmacy,  kReturns,
    kPurchasing, kPharmacy,    kHardware,          kReportingIndexes};
constexpr std::array kSalonBundle{
    kPragma,    kIdentity,    kAuditOnboarding,   kFeatureFlags, kCommonIndexes,
    kCustomers, kCategories,  kCatalogExtensions, kInventory,    kRegisterSessions,
    kPayments,  kFbrInvoices, kProductsRetail,    kOrdersRetail, kPurchasing,
    kSalon,     kHardware,    kReportingIndexes};
constexpr std::array kRestaurantBundle{
    kPragma,     kIdentity,    kAuditOnboarding,    kFeatureFlags,       kCommonIndexes,
    kCustomers,  kCategories,  kCatalogExtensions,  kInventory,          kRegisterSessions,
    kPayments,   kFbrInvoices, kSuspendedCarts,     kProductsRestaurant, kOrdersRestaurant,
    kPurchasing, kRestaurant,  kHardwareRestaurant, kReportingIndexes};
constexpr std::array kHotelBundle{
    kPragma,    kIdentity,    kAuditOnboarding,   kFeatureFlags, kCommonIndexes,
    kCustomers, kCategories,  kCatalogExtensions, kInventory,    kRegisterSessions,
    kPayments,  kFbrInvoices, kProductsRetail,    kOrdersRetail, kPurchasing,
    kHotel,     kHardware,    kReportingIndexes};
constexpr std::array kInvoicingBundle{
    kPragma,     kIdentity,    kAuditOnboarding,   kFeatureFlags,    kCommonIndexes,
    kCustomers,  kCategories,  kCatalogExtensions, kInventory,       kRegisterSessions,
    kPayments,   kFbrInvoices, kProductsRetail,    kOrdersRetail,    kReturns,
    kPurchasing, kInvoicing,   kHardware,          kReportingIndexes};
// Unlike the other bundles, this one has no catalog extension, inventory, fiscal invoice or
// purchasing files, and its register sessions and payments come before categories.
constexpr std::array kHospitalBundle{
    kPragma,       kIdentity,         kAuditOnboarding, kFeatureFlags,    kCommonIndexes,
    kCustomers,    kRegisterSessions, kPayments,        kCategories,      kProductsRetail,
    kOrdersRetail, kHospital,         kHardware,        kReportingIndexes};

// The returned span points into the constant lists above, so it stays valid after the call.
std::span<const BundleFile> bundle_of(int64_t industry_code) {
  switch (industry_code) {
    // An empty list gives an empty bundle text and no file names, and schema_bundle_defines_table
    // then answers false.
    case 0:
      return {};
    case 2:
      return kPharmacyBundle;
    case 3:
      return kSalonBundle;
    case 4:
      return kRestaurantBundle;
    case 5:
      return kHotelBundle;
    case 6:
      return kInvoicingBundle;
    case 7:
      return kHospitalBundle;
    // Code 1 lands here, and so does any code without a case, such as 8 or -1. A new industry gets
    // the retail schema until it has its own case.
    default:
      return kRetail;
  }
}

// Columns an existing table must have before the bundle runs, because the bundle's indexes name
// them and would fail on a table made before them: the partial unique index on orders
// (tenant_id, idempotency_key), and the sort indexes on categories and products (stores made
// before the sort order columns). The fiscal line snapshot joins older fiscal invoice tables.
struct PreBundleColumn {
  std::string_view table;
  std::string_view column;
  // The column's type and constraints in SQL. SQLite adds a NOT NULL column to a table that has
  // rows only with a non-null default, hence DEFAULT 0 on the sort orders; existing rows then read
  // 0.
  std::string_view declaration;
};

// The count is written out, so it changes together with the list: a larger one would leave blank
// entries that apply_store_schema still passes on.
constexpr std::array<PreBundleColumn, 4> kPreBundleColumns{{
    {"orders", "idempotency_key", "text"},
    {"fbr_invoices", "line_snapshot", "text"},
    {"categories", "sort_order", "integer NOT NULL DEFAULT 0"},
    {"products", "sort_order", "integer NOT NULL DEFAULT 0"},
}};

// Replaces in place, from left to right. `from` must not be empty, since an empty one is found at
// every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contains `from` is not replaced
    // again.
    at += to.size();
  }
}

}  // namespace

std::string_view schema_file_text(std::string_view path) {
  for (const EmbeddedFile& file : embedded::schema_sql_files()) {
    if (file.path == path) return file.bytes;
  }
  return {};
}

// These are header names, not lookup paths: code 4 lists platform/hardware_restaurant.sql, whose
// text is embedded as platform/hardware.sql.
std::vector<std::string> schema_bundle_files(int64_t industry_code) {
  std::vector<std::string> names;
  for (const BundleFile& file : bundle_of(industry_code)) names.emplace_back(file.name);
  return names;
}

std::string schema_bundle_for_industry(int64_t industry_code) {
  std::string text;
  bool first = true;
  for (const BundleFile& file : bundle_of(industry_code)) {
    // Keeps the header on a line of its own even when the previous file does not end with a line
    // break.
    if (!first) text += '\n';
    first = false;
    text += "-- \u2500\u2500 ";
    text += file.name;
    // The line break ends the SQL comment; without it the file's first line would be part of the
    // comment.
    text += " \u2500\u2500\n";
    text += schema_file_text(file.source);
  }
  return text;
}

// Works on plain text: only upper-case statements with a backtick right after the keyword change,
// so CREATE TABLE `orders` becomes CREATE TABLE IF NOT EXISTS `orders`. A statement that already
// has IF NOT EXISTS does not match, so a second pass changes nothing.
std::string normalize_bundle_sql(std::string_view text) {
  std::string out(text);
  replace_all(out, "--> statement-breakpoint", "");
  replace_all(out, "CREATE UNIQUE INDEX `", "CREATE UNIQUE INDEX IF NOT EXISTS `");
  replace_all(out, "CREATE INDEX `", "CREATE INDEX IF NOT EXISTS `");
  replace_all(out, "CREATE TABLE `", "CREATE TABLE IF NOT EXISTS `");
  return out;
}

Status apply_store_schema(sqlite3* db, std::string_view bundle, SchemaApplication form) {
  // `bundle` is not read in this form, and no transaction is opened here around the two steps.
  if (form == SchemaApplication::short_form) {
    if (Status scripts = run_operational_scripts(db); !scripts.ok()) return scripts;
    return run_schema_migrations(db);
  }
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the schema between the column checks and the bundle.
  return in_transaction(db, TransactionKind::immediate, [&](sqlite3*) -> Status {
    // In a store whose tables are yet to be created by the bundle, this step relies on
    // add_column_if_missing returning ok for a missing table.
    for (const PreBundleColumn& column : kPreBundleColumns) {
      if (Status s = add_column_if_missing(db, column.table, column.column, column.declaration);
          !s.ok()) {
        return s;
      }
    }
    // IF NOT EXISTS skips a table that is already there, whatever its columns, so a column newly
    // added to a bundle file does not reach older stores this way.
    if (Status s = run_batch(db, normalize_bundle_sql(bundle)); !s.ok()) return s;
    if (Status s = run_operational_scripts(db); !s.ok()) return s;
    return run_schema_migrations(db);
  });
}

// Searches the bundle's text without a database. Both sides are lower-cased, so case does not
// matter, but the whole bundle is built again on each call.
bool schema_bundle_defines_table(int64_t industry_code, std::string_view table) {
  std::string bundle = trim_lowercase(schema_bundle_for_industry(industry_code));
  std::string name = trim_lowercase(table);
  // The name may stand in backticks, in double quotes or bare, and each form is tried with and
  // without IF NOT EXISTS because the text searched is not normalized.
  for (std::string_view quote : {"`", "\"", ""}) {
    std::string quoted = std::string(quote) + name + std::string(quote);
    for (std::string_view create : {"create table if not exists ", "create table "}) {
      size_t at = bundle.find(std::string(create) + quoted);
      while (at != std::string::npos) {
        // The position just after the match: for a bare "stores" after "create table " it is 13 +
        // 6 = 19 characters past `at`.
        size_t end = at + create.size() + quoted.size();
        // The name must end there: "stores" is not "stores_archive".
        if (end == bundle.size() || !(std::isalnum(static_cast<unsigned char>(bundle[end])) || bundle[end] == '_'))
          return true;
        // A rejected match does not settle the answer: "create table stores_archive" may come
        // before "create table stores", so the search goes on.
        at = bundle.find(std::string(create) + quoted, at + 1);
      }
    }
  }
  return false;
}

}  // namespace pos
