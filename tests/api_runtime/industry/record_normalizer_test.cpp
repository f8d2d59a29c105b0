// The record engine's normaliser, the hotel and salon columns, and the generic reads and status
// write called directly; on hotel and salon stores with tenant 'local-tenant' and its default
// location, the clock pinned.
#include "core/api_runtime/industry/record_normalizer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Gives the tests two separate ways in: normalized() shows what the normaliser does to a record,
// and upsert() writes a record without normalising it first. Differences between the two tell
// which step supplies a default.
class RecordEngineStoreTest : public testing_support::IndustryStoreTest {
 protected:
  void make_store(int64_t industry) { make_seeded_store(industry); }
  // Takes the record by value because the normaliser changes it in place; the caller's own copy
  // stays as it was.
  Json normalized(std::string_view key, Json record) {
    normalize_collection_record(state_, key, record);
    return record;
  }
  // A failed assertion leaves just this helper, not the test that called it, so later checks in
  // that test still run.
  void upsert(std::string_view key, const Json& record) {
    Status written = upsert_industry_record(state_, key, record);
    ASSERT_TRUE(written.ok()) << key << ": " << written.error().message;
  }
};

TEST_F(RecordEngineStoreTest, TheNormaliserFillsEachCollectionsDefaults) {
  make_store(5);
  Json invoice = normalized("invoices", {{"id", "0190ab3f-77"}, {"total", 150}});
  // The number is "INV-" and the first eight characters of the id in upper case, so 0190ab3f-77
  // gives 0190AB3F.
  EXPECT_EQ(invoice["invoiceNumber"], "INV-0190AB3F");
  EXPECT_EQ(invoice["issueDate"], kPinnedTime);
  // Compared as text because Json treats 150 and 150.0 as equal; the text shows that the total has
  // become a floating-point number.
  EXPECT_EQ(invoice["totalAmount"].dump(), "150.0");
  // A number that is present but empty is kept, not replaced by one built from the id.
  EXPECT_EQ(normalized("invoices", {{"invoiceNumber", ""}})["invoiceNumber"], "");
  EXPECT_EQ(normalized("invoices", {{"total", "150.5"}})["totalAmount"], 150.5);
  EXPECT_FALSE(normalized("invoices", {{"total", "abc"}}).contains("totalAmount"));
  // A totalAmount of null counts as present, so the total of 3 is not copied over it.
  EXPECT_TRUE(normalized("invoices", {{"total", 3}, {"totalAmount", nullptr}})["totalAmount"]
                  .is_null());

  EXPECT_EQ(normalized("prescriptions", {{"createdAt", "2020-01-01T00:00:00Z"}})["issuedAt"],
            "2020-01-01T00:00:00Z");
  // Here null counts as missing, unlike totalAmount above. The createdAt of 5 is not text and
  // cannot stand in, so the clock is used.
  Json prescription = normalized("prescriptions", {{"issuedAt", nullptr}, {"createdAt", 5}});
  EXPECT_EQ(prescription["issuedAt"], kPinnedTime);
  EXPECT_EQ(prescription["status"], 1);

  Json room = normalized("hotelRooms", {{"number", 101}});
  EXPECT_EQ(room["number"], 101);
  EXPECT_EQ(room["locationId"], "local-store-main");
  EXPECT_EQ(room["roomTypeId"], "");
  // A roomNumber is trimmed and used when there is no number; the numeric 101 above kept its type.
  EXPECT_EQ(normalized("hotelRooms", {{"roomNumber", " 101 "}})["number"], "101");

  // A null expiry date gets the far-off default, while a null quantity is left null.
  Json batch = normalized("batches", {{"expiryDate", nullptr}, {"quantity", nullptr}});
  EXPECT_EQ(batch["expiryDate"], "2099-12-31T00:00:00.000Z");
  EXPECT_TRUE(batch["quantity"].is_null());
  EXPECT_EQ(batch["status"], 1);

  Json reservation = normalized("hotelReservations", {{"id", "ñandú-0190"}});
  // Eight characters are counted, not bytes. In UTF-8 the two accented letters take two bytes
  // each, so a cut after eight bytes would stop at "ÑANDÚ-" and lose the "01".
  EXPECT_EQ(reservation["reservationNumber"], "RES-ÑANDÚ-01");
  EXPECT_EQ(reservation["checkOut"], kPinnedTime);
  // The normaliser leaves the status out; the 2 appears when the record's columns are filled.
  EXPECT_FALSE(reservation.contains("status"));
  EXPECT_EQ(normalized("hotelReservations", {{"id", "ab"}})["reservationNumber"], "RES-AB");

  Json appointment = normalized("appointments", {{"status", "InProgress"}});
  EXPECT_EQ(appointment["status"], 2);
  EXPECT_EQ(appointment["serviceName"], "Service");
  EXPECT_EQ(normalized("appointments", {{"status", 3}})["status"], 3);
  EXPECT_EQ(normalized("tables", {{"status", "Seated"}})["status"], 2);
  // Status names become numbers for appointments and tables, but an invoicing document keeps its
  // word.
  EXPECT_EQ(normalized("invoicingDocuments", {{"status", "approved"}})["status"], "approved");

  Json package = normalized("salonPackages", {{"sessions", "5"}});
  EXPECT_EQ(package["sessionsTotal"].dump(), "5.0");
  EXPECT_EQ(package["price"], 0);
  Json schedule = normalized("salonStaffSchedules", Json::object());
  // The whole object is compared, so a fifth field added by the normaliser would fail here too.
  EXPECT_EQ(schedule, Json::parse(R"({"staffId":"","dayOfWeek":0,"startTime":"00:00",
                                      "endTime":"00:00"})"));

  // A value that is not an object comes back unchanged.
  Json not_object = Json::array({1});
  EXPECT_EQ(normalized("invoices", not_object), not_object);
}

TEST_F(RecordEngineStoreTest, HotelRecordsFillTheirColumnsAndRefuseAMissingRoomType) {
  make_store(5);
  upsert("hotelRoomTypes", {{"id", "RT"}, {"name", " Deluxe "}});
  // The blank number is passed over in favour of roomNumber, so 7 is stored. The room type has to
  // be written first because this room names it.
  upsert("hotelRooms", {{"id", "R"}, {"roomTypeId", "RT"}, {"number", " "}, {"roomNumber", "7"}});
  upsert("hotelReservations", {{"id", "V"}, {"roomTypeId", "RT"}});
  upsert("hotelFolios", {{"id", "F"}, {"reservationId", "V"}});
  EXPECT_EQ(rows("SELECT name, base_rate, max_occupancy, is_active FROM room_types"),
            Json::parse(R"([{"name":"Deluxe","baseRate":0,"maxOccupancy":2,"isActive":1}])"));
  EXPECT_EQ(rows("SELECT number, floor, status, location_id FROM rooms"),
            Json::parse(R"([{"number":"7","floor":0,"status":1,
                             "locationId":"local-store-main"}])"));
  // The reservation number is empty because this record did not go through the normaliser. The
  // check-in time still falls back to the pinned clock, and the status to 2.
  EXPECT_EQ(rows("SELECT status, check_in, reservation_number FROM reservations"),
            Json::parse(R"([{"status":2,"checkIn":"2023-11-14T22:13:20Z",
                             "reservationNumber":""}])"));
  EXPECT_EQ(rows("SELECT currency, status FROM folios"),
            Json::parse(R"([{"currency":"PKR","status":1}])"));

  for (const char* key : {"hotelRooms", "hotelRatePlans", "hotelReservations"}) {
    // Without a room type the write has to fail with the database's own message, rather than store
    // an empty reference.
    Status refused = upsert_industry_record(state_, key, Json{{"id", "X"}});
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_NE(refused.error().message.find("NOT NULL constraint failed"), std::string::npos)
        << refused.error().message;
  }
  EXPECT_FALSE(upsert_industry_record(state_, "hotelHousekeeping", Json{{"id", "X"}}).ok());
  EXPECT_EQ(rows("SELECT count(*) AS n FROM rooms WHERE id = 'X'")[0]["n"], 0);
}

TEST_F(RecordEngineStoreTest, SalonRecordsFillTheirColumns) {
  make_store(3);
  // The start time also fills scheduled_at, and a deposit that is not a number is stored as null.
  // Appointment B has no start time, so its scheduled_at takes the clock and starts_at stays null.
  upsert("appointments", {{"id", "A"}, {"startsAt", "2030-01-01T10:00:00Z"}, {"deposit", "abc"}});
  upsert("appointments", {{"id", "B"}});
  EXPECT_EQ(rows("SELECT id, starts_at, scheduled_at, duration_minutes, deposit, service_name "
                 "FROM appointments ORDER BY id"),
            Json::parse(R"([
              {"id":"A","startsAt":"2030-01-01T10:00:00Z","scheduledAt":"2030-01-01T10:00:00Z",
               "durationMinutes":60,"deposit":null,"serviceName":"Service"},
              {"id":"B","startsAt":null,"scheduledAt":"2023-11-14T22:13:20Z",
               "durationMinutes":60,"deposit":null,"serviceName":"Service"}])"));

  upsert("salonPackages", {{"id", "P5"}, {"sessions", 5}});
  upsert("salonPackages", {{"id", "P8"}, {"sessionsTotal", 8}});
  upsert("salonPackages", {{"id", "P1"}});
  // P5 gives sessions and fills just session_count, P8 gives sessionsTotal and fills both columns,
  // and P1 gives neither and gets a count of 1.
  EXPECT_EQ(rows("SELECT id, session_count, sessions_total, price FROM service_packages "
                 "ORDER BY id"),
            Json::parse(R"([
              {"id":"P1","sessionCount":1,"sessionsTotal":null,"price":0},
              {"id":"P5","sessionCount":5,"sessionsTotal":null,"price":0},
              {"id":"P8","sessionCount":8,"sessionsTotal":8,"price":0}])"));

  Status refused = upsert_industry_record(state_, "salonCustomerPackages",
                                          Json{{"id", "CP"}, {"packageId", "P1"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("customer_packages.customer_id"), std::string::npos);
}

TEST_F(RecordEngineStoreTest, AStatusWriteKeepsTheFoliosEntriesAndListsCanBeWhole) {
  make_store(5);
  upsert("hotelFolios", {{"id", "F"}});
  run("INSERT INTO folio_charges (id, tenant_id, folio_id, posted_at, description, amount, "
      "total_amount, created_at) VALUES ('c1', 'local-tenant', 'F', 1, 'Room', 10, 10, 1)");
  run("INSERT INTO folio_payments (id, tenant_id, folio_id, paid_at, amount, created_at) "
      "VALUES ('p1', 'local-tenant', 'F', 1, 10, 1)");
  // The charge and payment hang from folio F in tables of their own. A status write that replaced
  // the folio and lost them would show in this answer and in the list below.
  ApiResponse settled = write_collection_status(state_, "hotelFolios", "F", "Settled");
  ASSERT_EQ(settled.status, 200u) << settled.body;
  Json folio = Json::parse(settled.body);
  EXPECT_EQ(folio["status"], 2);
  EXPECT_EQ(folio["charges"][0]["id"], "c1");
  EXPECT_EQ(folio["payments"][0]["id"], "p1");
  std::vector<Json> listed = list_collection_records(state_, "hotelFolios", std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["charges"].size(), 1u);
  EXPECT_EQ(listed[0]["payments"].size(), 1u);

  upsert("hotelRoomTypes", {{"id", "RT"}});
  // Counts from 1 to 600 inside SQLite and makes one room per number, r1 to r600.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO rooms (id, tenant_id, location_id, room_type_id, number, created_at) "
      "SELECT 'r' || i, 'local-tenant', 'local-store-main', 'RT', i, 1 FROM n");
  // With no limit all 600 rooms come back, more than the 500 the hotel list route answers.
  EXPECT_EQ(list_collection_records(state_, "hotelRooms", std::nullopt).size(), 600u);
  EXPECT_EQ(list_collection_records(state_, "hotelRooms", 3).size(), 3u);
  // Collections go by their own keys: "rooms" is the table's name, not a key, so it lists nothing.
  EXPECT_EQ(list_collection_records(state_, "rooms", std::nullopt).size(), 0u);
}

}  // namespace
}  // namespace pos
