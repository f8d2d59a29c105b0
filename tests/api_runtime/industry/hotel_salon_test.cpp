// The hotel and salon handlers and the staff collections called directly on hotel and salon stores
// with tenant 'local-tenant' and its default location, the clock pinned: the times an entry, a
// purchase and a staff record take, what a folio entry stores, and the staff records' fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/industry/hotel.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/industry/salon.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Runs the hotel, salon and staff code in process on a freshly seeded store and compares whole
// rows with what was sent. A test first calls make_store, then puts down the records it needs
// through upsert or plain SQL, and only then calls a handler. The clock is pinned, so a defaulted
// time can be compared exactly and told apart from one taken from the body. Several checks set an
// answer against its row, since a handler may echo a value that the store replaces.
class HotelSalonStoreTest : public testing_support::IndustryStoreTest {
 protected:
  void make_store(int64_t industry) { make_seeded_store(industry); }
  // Writes through the same routine that the product code offers for records, so the defaults it
  // fills in apply to set-up rows too.
  void upsert(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
  static ApiRequest post(const std::string& body) { return {"POST", "/", {}, body}; }
};

TEST_F(HotelSalonStoreTest, FolioEntriesStoreTheirRowsAndLeaveTheFolioAlone) {
  make_store(5);
  upsert("hotelFolios", {{"id", "F"}});
  // Keeps every column of the folio, so that a change to any of them by an entry shows up at the
  // end.
  const Json folio_before = rows("SELECT * FROM folios");

  // The time in the body is kept as postedAt, while createdAt takes the clock. The second charge
  // sends no time, so both of its times are the clock's.
  ApiResponse charge =
      add_folio_entry(state_, "F", "charges",
                      post(R"({"amount":10,"taxAmount":"1.5","postedAt":"2030-05-05T10:00:00Z"})"));
  ASSERT_EQ(charge.status, 200u) << charge.body;
  // Every kind but "payments" posts a charge.
  ASSERT_EQ(add_folio_entry(state_, "F", "Payments", post(R"({"amount":2})")).status, 200u);
  // The answer echoes the method "nan" as it was sent, but the row stores 1. A reference of blanks
  // is stored as null.
  ApiResponse payment = add_folio_entry(
      state_, "F", "payments", post(R"({"amount":"7.5","method":"nan","referenceNumber":"  "})"));
  ASSERT_EQ(payment.status, 200u) << payment.body;
  EXPECT_EQ(Json::parse(payment.body)["paidAt"], kPinnedTime);
  EXPECT_EQ(Json::parse(payment.body)["method"], "nan");

  // The tax sent as "1.5" is stored as a number and not added to the total, which stays 10 and
  // does not become 11.5.
  EXPECT_EQ(rows("SELECT folio_id, tenant_id, posted_at, amount, tax_amount, total_amount, type, "
                 "description, created_at FROM folio_charges ORDER BY rowid"),
            Json::parse(std::string(R"([
              {"folioId":"F","tenantId":"local-tenant","postedAt":"2030-05-05T10:00:00Z",
               "amount":10,"taxAmount":1.5,"totalAmount":10,"type":8,"description":"Charge",
               "createdAt":")") + kPinnedTime + R"("},
              {"folioId":"F","tenantId":"local-tenant","postedAt":")" + kPinnedTime + R"(",
               "amount":2,"taxAmount":0,"totalAmount":2,"type":8,"description":"Charge",
               "createdAt":")" + kPinnedTime + R"("}])"));
  EXPECT_EQ(rows("SELECT paid_at, amount, method, reference_number FROM folio_payments"),
            Json::parse(std::string(R"([{"paidAt":")") + kPinnedTime +
                        R"(","amount":7.5,"method":1,"referenceNumber":null}])"));
  // Two charges and a payment later, the folio's own row is the same: entries live in their tables
  // and are not summed into it.
  EXPECT_EQ(rows("SELECT * FROM folios"), folio_before);
}

TEST_F(HotelSalonStoreTest, APurchaseIsBoughtNowAndARedemptionKeepsTheRestOfTheRecord) {
  make_store(3);
  run("INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', 'local-tenant', 1)");
  upsert("salonPackages", {{"id", "P"}, {"sessionCount", 4}});
  // The number of sessions comes from the package, 4, and not from the 9 in the body. The expiry
  // is taken from the body.
  ApiResponse bought = purchase_salon_package(
      state_, post(R"({"customerId":"C","sessions":9,"expiresAt":"2031-01-01T00:00:00Z"})"), "P");
  ASSERT_EQ(bought.status, 201u) << bought.body;
  const std::string id = Json::parse(bought.body).value("id", "");
  EXPECT_EQ(Json::parse(bought.body)["purchasedAt"], kPinnedTime);

  // Part of a session can be redeemed: 4 - 1.5 leaves 2.5, in the answer and in the row.
  ApiResponse redeemed = redeem_package_session(state_, post(R"({"by":1.5})"), id);
  ASSERT_EQ(redeemed.status, 200u) << redeemed.body;
  EXPECT_EQ(Json::parse(redeemed.body)["sessionsRemaining"], 2.5);
  // Customer, package, purchase time and expiry must survive the redemption; an update that wrote
  // only the new count over a blank record would lose them.
  EXPECT_EQ(rows("SELECT customer_id, package_id, sessions_remaining, purchased_at, expires_at, "
                 "created_at FROM customer_packages"),
            Json::parse(std::string(R"([{"customerId":"C","packageId":"P","sessionsRemaining":2.5,
                "purchasedAt":")") + kPinnedTime + R"(","expiresAt":"2031-01-01T00:00:00Z",
                "createdAt":")" + kPinnedTime + R"("}])"));
  // A count the store holds as a word reads as none left.
  run("UPDATE customer_packages SET sessions_remaining = 'many'");
  // The word counts as 0, and taking 1 from it answers 0 and not -1.
  ApiResponse from_word = redeem_package_session(state_, post(R"({"by":1})"), id);
  EXPECT_EQ(Json::parse(from_word.body)["sessionsRemaining"], 0.0);
}

TEST_F(HotelSalonStoreTest, StaffRecordsWrittenDirectlyTakeTheirFallbacks) {
  make_store(3);
  // Only an id and a day are given. The hours fall back to 09:00 and 17:00, the schedule is
  // active, and the missing staff id is stored as an empty string, not as null.
  upsert("salonStaffSchedules", {{"id", "W"}, {"dayOfWeek", 1}});
  EXPECT_EQ(rows("SELECT staff_id, day_of_week, start_time, end_time, is_active, created_at, "
                 "updated_at, created_by FROM staff_schedules"),
            Json::parse(std::string(R"([{"staffId":"","dayOfWeek":1,"startTime":"09:00",
                "endTime":"17:00","isActive":1,"createdAt":")") + kPinnedTime +
                R"(","updatedAt":")" + kPinnedTime + R"(","createdBy":null}])"));
  // A schedule with an empty staff id is still listed when no filter is given.
  EXPECT_EQ(list_collection_records(state_, "salonStaffSchedules", std::nullopt).size(), 1u);

  run("INSERT INTO users (id, tenant_id, email, display_name, password_hash, role, created_at, "
      "updated_at) VALUES ('U', 'local-tenant', 'u@x.invalid', 'U', 'x', 3, 1, 1)");
  // A blank staffId does not count as given, so userId supplies the person. With no times sent,
  // the start and the end both take the pinned clock.
  upsert("salonStaffTimeOff", {{"id", "T"}, {"staffId", "  "}, {"userId", "U"}});
  EXPECT_EQ(rows("SELECT user_id, starts_at, ends_at, reason FROM staff_time_off"),
            Json::parse(std::string(R"([{"userId":"U","startsAt":")") + kPinnedTime +
                        R"(","endsAt":")" + kPinnedTime + R"(","reason":null}])"));
}

}  // namespace
}  // namespace pos
