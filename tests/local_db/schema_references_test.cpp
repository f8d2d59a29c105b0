/*
 * Checks the uniqueness and foreign key rules of the store schemas by running plain SQL against a
 * fresh in-memory SQLite database in each test. A test builds an IndustryStore for one industry
 * code, which applies that bundle and seeds the parent rows 't1', 'l1', 'r1' and 'u1' that later
 * inserts point at. Setup goes through ok, which fails the test with SQLite's message, while
 * statements whose acceptance or refusal is in question go through exec, which just returns the
 * outcome. After a delete, value reads back one cell to show whether dependent rows went too,
 * stayed, or lost their link.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/local_db/schema_bundles.h"

namespace pos {
namespace {

// A store of one industry with a tenant, store, location, register and user in place.
class IndustryStore {
 public:
  // Seed rows are inserted parent first, since foreign keys are already enforced by then. Failures
  // are recorded with EXPECT because gtest's ASSERT macros cannot be used in a constructor, so a
  // failed open or schema is followed by further failures from the seeding.
  explicit IndustryStore(int industry_code) {
    // A ":memory:" database belongs to this one connection, so tests share no rows and the data
    // vanishes on close.
    EXPECT_EQ(sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    ok("PRAGMA foreign_keys = ON;");
    const Status applied = apply_store_schema(db_, schema_bundle_for_industry(industry_code),
                                              SchemaApplication::full);
    EXPECT_TRUE(applied.ok()) << applied.error().message;
    ok("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
       "'x', 1, 1);"
       "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
       "'S', 1, 1);"
       "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
       "('l1', 't1', 's1', 'L', 1, 1);"
       "INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
       "('r1', 't1', 'l1', 'R', 1, 1);"
       "INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
       "updated_at) VALUES ('u1', 't1', 'a@x', 'A', 'h', 1, 1, 1);");
  }
  // Closing a null handle does nothing, but a connection with unfinalized statements refuses to
  // close, which is why value finalizes its statement before returning.
  ~IndustryStore() { sqlite3_close(db_); }
  // A copy would hold the same connection and close it a second time.
  IndustryStore(const IndustryStore&) = delete;
  IndustryStore& operator=(const IndustryStore&) = delete;

  // False covers any SQLite error, not just a broken constraint, so the SQL passed here must be
  // valid apart from the rule being tested. No message is requested, which keeps expected refusals
  // quiet.
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Runs the statements in order and stops at the first error; the ones before it stay applied.
  // SQLite leaves the message null on success, so a non-null message is the failure signal.
  void ok(const std::string& sql) {
    char* message = nullptr;
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (message) {
      ADD_FAILURE() << message << " in " << sql;
      // SQLite allocated the message, so its own free function has to release it.
      sqlite3_free(message);
    }
  }
  std::string value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text belongs to the statement and dies with it, so it is copied into out before the
      // finalize.
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SchemaReferencesTest, UsersAreUniqueByEmailAndUsernamePerTenant) {
  IndustryStore store(1);
  // Only the email 'a@x' repeats the seeded user; the id is new, so the refusal comes from the
  // email within tenant 't1'.
  EXPECT_FALSE(store.exec(
      "INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
      "updated_at) VALUES ('u2', 't1', 'a@x', 'B', 'h', 1, 1, 1);"));
  EXPECT_TRUE(store.exec(
      "INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
      "updated_at) VALUES ('u3', 't1', 'c@x', 'C', 'h', 1, 1, 1);"));
  // Both users were inserted without a username and accepted, so leaving it out does not collide.
  // Giving both the same one does, on update as well.
  store.ok("UPDATE users SET username = 'same' WHERE id = 'u1';");
  EXPECT_FALSE(store.exec("UPDATE users SET username = 'same' WHERE id = 'u3';"));
}

// The approval names 'm1' as requester and 'u1' as approver. Since 'm1' is never deleted, the
// approval can only disappear through its approver link.
TEST(SchemaReferencesTest, DeletingAUserDeletesItsOverridesTokensAndApprovals) {
  IndustryStore store(1);
  store.ok(
      "INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
      "updated_at) VALUES ('m1', 't1', 'm@x', 'M', 'h', 2, 1, 1);"
      "INSERT INTO user_permission_overrides (id, tenant_id, user_id, permission_key, "
      "is_allowed, created_at, updated_at) VALUES ('o1', 't1', 'u1', 'k', 1, 1, 1);"
      "INSERT INTO refresh_tokens (id, tenant_id, user_id, token, expires_at, created_at, "
      "updated_at) VALUES ('rt1', 't1', 'u1', 'tok', 9, 1, 1);"
      "INSERT INTO manager_approvals (id, tenant_id, requested_by_user_id, approving_user_id, "
      "permission_key, action, approved_at, created_at, updated_at) VALUES ('a1', 't1', 'm1', "
      "'u1', 'k', 'void', 1, 1, 1);");
  store.ok("DELETE FROM users WHERE id = 'u1';");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM user_permission_overrides"), "0");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM refresh_tokens"), "0");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM manager_approvals"), "0");
}

// The delete has to travel two levels: vendor 'v1' takes order 'po1', which in turn takes item
// 'poi1'. The item's insert names no vendor, and its product stays in place.
TEST(SchemaReferencesTest, DeletingAVendorDeletesItsPurchaseOrders) {
  IndustryStore store(1);
  store.ok(
      "INSERT INTO vendors (id, tenant_id, name, created_at) VALUES ('v1', 't1', 'V', 1);"
      "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
      "VALUES ('p1', 't1', 'l1', 'Tea', 5, 1, 1);"
      "INSERT INTO purchase_orders (id, tenant_id, vendor_id, location_id, "
      "purchase_order_number, created_at) VALUES ('po1', 't1', 'v1', 'l1', 'PO-1', 1);"
      "INSERT INTO purchase_order_items (id, tenant_id, purchase_order_id, product_id, "
      "quantity_ordered, created_at) VALUES ('poi1', 't1', 'po1', 'p1', 3, 1);");
  store.ok("DELETE FROM vendors WHERE id = 'v1';");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM purchase_orders"), "0");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM purchase_order_items"), "0");
}

TEST(SchemaReferencesTest, SecondHardwareConfigOfARegisterIsRefused) {
  IndustryStore store(1);
  store.ok(
      "INSERT INTO hardware_configs (id, tenant_id, register_id, created_at) VALUES ('h1', "
      "'t1', 'r1', 1);");
  // Differs from the first row in id alone, so the clash is on the register.
  EXPECT_FALSE(store.exec(
      "INSERT INTO hardware_configs (id, tenant_id, register_id, created_at) VALUES ('h2', "
      "'t1', 'r1', 1);"));
  // Neither insert sets the two columns read here, so these are the column defaults, taken from
  // the single row 'h1'. The fee reads back as "1"; a REAL column would give "1.0".
  EXPECT_EQ(store.value("SELECT fbr_local_base_url FROM hardware_configs"),
            "http://localhost:8524");
  EXPECT_EQ(store.value("SELECT fbr_pos_fee_amount FROM hardware_configs"), "1");
}

TEST(SchemaReferencesTest, SalonCustomerTakesItsPackagesButNotItsAppointments) {
  IndustryStore store(3);
  store.ok(
      "INSERT INTO customers (id, tenant_id, created_at) VALUES ('c1', 't1', 1);"
      "INSERT INTO service_packages (id, tenant_id, name, created_at) VALUES ('sp1', 't1', "
      "'Five cuts', 1);"
      "INSERT INTO customer_packages (id, tenant_id, customer_id, package_id, purchased_at, "
      "created_at) VALUES ('cp1', 't1', 'c1', 'sp1', 1, 1);"
      "INSERT INTO appointments (id, tenant_id, location_id, customer_id, service_name, "
      "scheduled_at, created_at) VALUES ('ap1', 't1', 'l1', 'c1', 'Cut', 1, 1);");
  // The customer has one row of each kind: 'cp1' must go with it, while 'ap1' must stay.
  store.ok("DELETE FROM customers WHERE id = 'c1';");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM customer_packages"), "0");
  // The appointment still holds 'c1' although that customer is gone. With foreign keys on, this is
  // possible only if the column is not an enforced reference.
  EXPECT_EQ(store.value("SELECT customer_id FROM appointments"), "c1");
}

TEST(SchemaReferencesTest, RestaurantModifierOutlivedByTheLinesThatUsedIt) {
  IndustryStore store(4);
  // The line's product 'p' has no row in products, yet the insert is expected to pass, so a line
  // does not need an existing product here.
  store.ok(
      "INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
      "total_amount, created_at, updated_at) VALUES ('o1', 't1', 'r1', 1, 0, 1, 1, 1);"
      "INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
      "quantity, line_total, created_at) VALUES ('i1', 't1', 'o1', 'p', 'Tea', 1, 1, 1, 1);"
      "INSERT INTO modifier_groups (id, tenant_id, name, created_at) VALUES ('g1', 't1', 'G', "
      "1);"
      "INSERT INTO modifiers (id, tenant_id, modifier_group_id, name, price_delta, created_at) "
      "VALUES ('m1', 't1', 'g1', 'Extra', 0.5, 1);"
      "INSERT INTO order_item_modifiers (id, tenant_id, order_item_id, modifier_id, name, "
      "price_delta, created_at) VALUES ('im1', 't1', 'i1', 'm1', 'Extra', 0.5, 1);");
  store.ok("DELETE FROM modifiers WHERE id = 'm1';");
  // The link is cleared but the name and price copied onto the line remain. In SQLite, joining
  // NULL with || makes the whole result NULL, so coalesce is needed to see the other two fields.
  EXPECT_EQ(store.value("SELECT coalesce(modifier_id, 'null') || '|' || name || '|' || "
                        "price_delta FROM order_item_modifiers"),
            "null|Extra|0.5");
  store.ok(
      "INSERT INTO restaurant_menu_boards (id, tenant_id, name, created_at) VALUES ('b1', 't1', "
      "'Lunch', 1);"
      "INSERT INTO categories (id, tenant_id, name, created_at, updated_at) VALUES ('c1', 't1', "
      "'Mains', 1, 1);"
      "INSERT INTO restaurant_menu_board_categories (id, tenant_id, menu_board_id, category_id, "
      "created_at) VALUES ('bc1', 't1', 'b1', 'c1', 1);");
  // Same board and category under a new id, so the pair itself must be unique.
  EXPECT_FALSE(store.exec(
      "INSERT INTO restaurant_menu_board_categories (id, tenant_id, menu_board_id, category_id, "
      "created_at) VALUES ('bc2', 't1', 'b1', 'c1', 1);"));
}

TEST(SchemaReferencesTest, HotelRoomAndReservationLinksAreCleared) {
  IndustryStore store(5);
  store.ok(
      "INSERT INTO room_types (id, tenant_id, name, created_at) VALUES ('rt1', 't1', 'Double', "
      "1);"
      "INSERT INTO rooms (id, tenant_id, location_id, room_type_id, number, created_at) VALUES "
      "('rm1', 't1', 'l1', 'rt1', '101', 1);"
      "INSERT INTO reservations (id, tenant_id, location_id, reservation_number, guest_name, "
      "room_id, room_type_id, check_in, check_out, created_at) VALUES ('res1', 't1', 'l1', "
      "'R-1', 'G', 'rm1', 'rt1', 1, 2, 1);"
      "INSERT INTO folios (id, tenant_id, reservation_id, location_id, opened_at, created_at) "
      "VALUES ('f1', 't1', 'res1', 'l1', 1, 1);"
      "INSERT INTO housekeeping_tasks (id, tenant_id, room_id, location_id, created_at) VALUES "
      "('hk1', 't1', 'rm1', 'l1', 1);");
  // One delete, two outcomes: the reservation survives with an empty room link, while the
  // housekeeping task is removed.
  store.ok("DELETE FROM rooms WHERE id = 'rm1';");
  EXPECT_EQ(store.value("SELECT coalesce(room_id, 'null') FROM reservations"), "null");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM housekeeping_tasks"), "0");
  // This works because 'res1' outlived its room. The folio then has to outlive the reservation in
  // the same way.
  store.ok("DELETE FROM reservations WHERE id = 'res1';");
  EXPECT_EQ(store.value("SELECT coalesce(reservation_id, 'null') FROM folios"), "null");
}

TEST(SchemaReferencesTest, HospitalRecordsOutliveTheirPatient) {
  IndustryStore store(7);
  store.ok(
      "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, created_at) "
      "VALUES ('pt1', 't1', 'MRN-1', 'P', 1);"
      "INSERT INTO patient_encounters (id, tenant_id, patient_id, location_id, encounter_type, "
      "encountered_at, created_at) VALUES ('e1', 't1', 'pt1', 'l1', 'opd', 1, 1);"
      "INSERT INTO hospital_billable_services (id, tenant_id, location_id, patient_id, "
      "encounter_id, service_category, service_name, created_at) VALUES ('b1', 't1', 'l1', "
      "'pt1', 'e1', 'lab', 'CBC', 1);");
  // Must run while 'pt1' still exists, because its record number 'MRN-1' is what the second
  // patient collides with.
  EXPECT_FALSE(store.exec(
      "INSERT INTO patients (id, tenant_id, medical_record_number, full_name, created_at) "
      "VALUES ('pt2', 't1', 'MRN-1', 'Q', 1);"));
  store.ok("DELETE FROM patients WHERE id = 'pt1';");
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM patient_encounters"), "0");
  // The service 'b1' loses both links from one delete: the patient link because 'pt1' is gone, and
  // the encounter link because 'e1' was removed along with the patient.
  EXPECT_EQ(store.value("SELECT coalesce(patient_id, 'null') || '|' || coalesce(encounter_id, "
                        "'null') FROM hospital_billable_services"),
            "null|null");
}

TEST(SchemaReferencesTest, PharmacyOrderWithAReturnCannotBeDeleted) {
  IndustryStore store(2);
  store.ok(
      "INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
      "total_amount, created_at, updated_at) VALUES ('o1', 't1', 'r1', 1, 0, 1, 1, 1);"
      "INSERT INTO returns (id, tenant_id, original_order_id, return_number, status, "
      "subtotal_amount, tax_amount, total_amount, refund_method, reason, created_at) VALUES "
      "('rt1', 't1', 'o1', 'R-1', 1, 1, 0, 1, 1, 'x', 1);"
      "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
      "VALUES ('p1', 't1', 'l1', 'Pill', 5, 1, 1);"
      "INSERT INTO product_batches (id, tenant_id, product_id, location_id, batch_number, "
      "expiry_date, created_at) VALUES ('pb1', 't1', 'p1', 'l1', 'B1', 9, 1);");
  // The return 'rt1' names 'o1' as its original order, and that reference blocks the delete
  // instead of cascading or being cleared.
  EXPECT_FALSE(store.exec("DELETE FROM orders WHERE id = 'o1';"));
  store.ok("DELETE FROM products WHERE id = 'p1';");
  // Unlike the order, the product can be deleted, and its batch 'pb1' stays behind.
  EXPECT_EQ(store.value("SELECT COUNT(*) FROM product_batches"), "1");
}

}  // namespace
}  // namespace pos
