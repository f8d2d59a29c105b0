// The generic record routes in the till executable: hotel and salon records created, edited,
// moved through their statuses and listed; the restaurant's manager guard and child rows; a till
// whose layout lacks the table; a write route left for later.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// Plants rows straight in the store the running till uses. A failure leaves this helper alone, and
// the calling test carries on.
void run(const testing_support::OnboardedTill& till, const std::string& sql) {
  auto ran = execute_sql(till.scope_dir(), sql, {});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

// A query that fails is recorded and answered with an empty array, so the caller's comparison
// fails as well instead of reading a missing result.
Json rows(const testing_support::OnboardedTill& till, const std::string& sql) {
  auto read = query_rows_json(till.scope_dir(), sql, {});
  EXPECT_TRUE(read.ok()) << sql;
  return read.ok() ? Json(*read) : Json::array();
}

// The created record's id, after checking the answer is 201.
std::string created_id(const TestResponse& answer) {
  // An EXPECT because the function returns a value, and gtest's ASSERT macros work just in
  // functions that return nothing.
  EXPECT_EQ(answer.status, 201u) << answer.body;
  return json_of(answer).value("id", std::string());
}

// Answers -1 unless exactly one row has the id. The statuses expected in these tests are all
// positive, so a row that was lost or doubled cannot pass as a match.
int64_t stored_status(const testing_support::OnboardedTill& till, const std::string& table,
                      const std::string& id) {
  Json found = rows(till, "SELECT status FROM " + table + " WHERE id = '" + id + "'");
  return found.size() == 1 ? found[0]["status"].get<int64_t>() : -1;
}

// Builds a chain of room type, room, reservation and housekeeping task, then moves the records
// through their statuses and checks that the links between them are still there.
TEST(RecordRoutesInTheTill, HotelRecordsAreCreatedMovedAndKeepWhatPointsAtThem) {
  testing_support::OnboardedTill till(5);
  ASSERT_TRUE(till.ready());
  const std::string location =
      json_of(till.send("GET", "/api/terminals/context"))["locations"][0]["id"].get<std::string>();

  // The body tries to choose its own id and tenant; the checks below show that the till sets both
  // itself.
  TestResponse type_answer = till.send("POST", "/api/hotel/room-types",
                                       R"({"name":" Deluxe ","id":"mine","tenantId":"x"})");
  const std::string room_type = created_id(type_answer);
  Json type = json_of(type_answer);
  EXPECT_NE(room_type, "mine");
  EXPECT_EQ(type["tenantId"], till.tenant_id());
  // The answer still has the spaces the body had, while the list further down gives "Deluxe". The
  // name is trimmed when the column is filled, not in the record that is answered.
  EXPECT_EQ(type["name"], " Deluxe ");
  EXPECT_EQ(type["createdAt"], type["updatedAt"]);
  // regex_match must fit the whole text, so fractions of a second or an offset other than Z would
  // fail.
  EXPECT_TRUE(std::regex_match(type["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  Json types = json_of(till.send("GET", "/api/hotel/room-types"));
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0]["name"], "Deluxe");
  EXPECT_EQ(types[0]["baseRate"], 0);
  EXPECT_EQ(types[0]["maxOccupancy"], 2);
  EXPECT_EQ(types[0]["isActive"], 1);

  TestResponse room_answer = till.send(
      "POST", "/api/hotel/rooms", Json{{"roomNumber", " 101 "}, {"roomTypeId", room_type}}.dump());
  const std::string room = created_id(room_answer);
  // Unlike the room type's name, the number is already trimmed in the answer, because it is taken
  // over from roomNumber before the write.
  EXPECT_EQ(json_of(room_answer)["number"], "101");
  EXPECT_EQ(json_of(room_answer)["locationId"], location);
  EXPECT_EQ(rows(till, "SELECT floor, status FROM rooms"),
            Json::parse(R"([{"floor":0,"status":1}])"));
  struct Refused {
    std::string body;
    std::string message;
  };
  // The two bodies fail at different rules of the table. An empty one has no room type at all,
  // while "nope" satisfies NOT NULL but points at no room type. Both database messages reach the
  // caller unchanged.
  for (const Refused& refused : {Refused{"{}", "NOT NULL constraint failed: rooms.room_type_id"},
                                 Refused{R"({"roomTypeId":"nope"})",
                                         "FOREIGN KEY constraint failed"}}) {
    TestResponse answer = till.send("POST", "/api/hotel/rooms", refused.body);
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], "industry_record_write_failed");
    EXPECT_EQ(json_of(answer)["message"], refused.message);
  }
  EXPECT_EQ(rows(till, "SELECT count(*) AS n FROM rooms")[0]["n"], 1);
  // Made inactive on purpose: a status write further down rewrites this room, and the flag has to
  // survive it.
  const std::string other_room = created_id(till.send(
      "POST", "/api/hotel/rooms",
      Json{{"number", "102"}, {"roomTypeId", room_type}, {"isActive", false}}.dump()));

  TestResponse reservation_answer = till.send(
      "POST", "/api/hotel/reservations",
      Json{{"roomTypeId", room_type}, {"roomId", room}}.dump());
  const std::string reservation = created_id(reservation_answer);
  Json booked = json_of(reservation_answer);
  EXPECT_EQ(booked["reservationNumber"], "RES-" + upper_first_chars(reservation, 8));
  // Check-in, check-out and creation come from one reading of the clock, so they are equal without
  // any tolerance.
  EXPECT_EQ(booked["checkIn"], booked["createdAt"]);
  EXPECT_EQ(booked["checkOut"], booked["createdAt"]);
  // The answer carries no status although the stored row has 2, since that default is filled in
  // with the columns.
  EXPECT_FALSE(booked.contains("status"));
  EXPECT_EQ(stored_status(till, "reservations", reservation), 2);

  TestResponse task_answer =
      till.send("POST", "/api/hotel/housekeeping", Json{{"roomId", room}}.dump());
  const std::string task = created_id(task_answer);
  EXPECT_EQ(json_of(task_answer)["locationId"], location);
  // A create refuses a body that is not JSON. The status writes below accept one and use their
  // default instead.
  TestResponse broken = till.send("POST", "/api/hotel/housekeeping", "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");

  // One status write, with the row to read back afterwards and the number expected both in the
  // answer and in that row.
  struct StatusWrite {
    std::string target;
    std::string body;
    std::string table;
    std::string id;
    int64_t stored;
  };
  const std::string rooms = "/api/hotel/rooms/" + room + "/status";
  const std::string reservations = "/api/hotel/reservations/" + reservation + "/status";
  const std::string tasks = "/api/hotel/housekeeping/" + task;
  // The rows run in this order on the same records. Names are trimmed and must match in case: "
  // OutOfOrder " gives 4, while "dirty" is unknown and gives the room's default of 1. The 7 just
  // before it shows that this 1 was really written and not left over. A reservation falls back to
  // 2 instead, which is why its unreadable body comes after CheckedIn has stored 3.
  const StatusWrite writes[] = {
      {rooms, R"({"status":"Dirty"})", "rooms", room, 3},
      {rooms, R"({"status":" OutOfOrder "})", "rooms", room, 4},
      {rooms, R"({"status":7})", "rooms", room, 7},
      {rooms, R"({"status":"dirty"})", "rooms", room, 1},
      {rooms, "{}", "rooms", room, 1},
      {rooms, "not json", "rooms", room, 1},
      {reservations, R"({"status":"CheckedIn"})", "reservations", reservation, 3},
      {reservations, "not json", "reservations", reservation, 2},
      {tasks + "/start", "", "housekeeping_tasks", task, 2},
      {tasks + "/complete", "", "housekeeping_tasks", task, 3},
      {"/api/hotel/rooms/" + other_room + "/status", R"({"status":"Dirty"})", "rooms",
       other_room, 3},
  };
  for (const StatusWrite& write : writes) {
    TestResponse answer = till.send("POST", write.target, write.body);
    EXPECT_EQ(answer.status, 200u) << write.target << " " << answer.body;
    EXPECT_EQ(json_of(answer)["status"], write.stored) << write.target << " " << write.body;
    // Read from the table as well, because the answer alone would not prove that the new status
    // was stored.
    EXPECT_EQ(stored_status(till, write.table, write.id), write.stored) << write.target;
  }
  TestResponse missing = till.send("POST", "/api/hotel/rooms/nope/status", R"({"status":"Dirty"})");
  // An unknown id answers 404 with an empty body, not an error object.
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");

  // The rewrites kept the rows pointing at the records, and the flag of the inactive room.
  Json tasks_listed = json_of(till.send("GET", "/api/hotel/housekeeping"));
  ASSERT_EQ(tasks_listed.size(), 1u);
  EXPECT_EQ(tasks_listed[0]["id"], task);
  // The room was rewritten six times above. Had a rewrite deleted the row and put it back, the
  // reservation could have lost its room.
  EXPECT_EQ(json_of(till.send("GET", "/api/hotel/reservations/" + reservation))["roomId"], room);
  Json rooms_listed = json_of(till.send("GET", "/api/hotel/rooms"));
  ASSERT_EQ(rooms_listed.size(), 2u);
  // The other room was created later and was also the last to get a status, so it comes first.
  EXPECT_EQ(rooms_listed[0]["id"], other_room);
  EXPECT_EQ(rooms_listed[0]["isActive"], 0);
  EXPECT_EQ(rooms_listed[1]["id"], room);

  // The folio, its charge and its payment are put in by SQL with known ids, so the settle route
  // can be checked for keeping both.
  run(till, "INSERT INTO folios (id, tenant_id, location_id, opened_at, created_at) VALUES "
            "('F', '" + till.tenant_id() + "', '" + location + "', 1, 1)");
  run(till, "INSERT INTO folio_charges (id, tenant_id, folio_id, posted_at, description, amount, "
            "total_amount, created_at) VALUES ('c1', '" + till.tenant_id() +
            "', 'F', 1, 'Room', 10, 10, 1)");
  run(till, "INSERT INTO folio_payments (id, tenant_id, folio_id, paid_at, amount, created_at) "
            "VALUES ('p1', '" + till.tenant_id() + "', 'F', 1, 10, 1)");
  TestResponse settled = till.send("POST", "/api/hotel/folios/F/settle");
  ASSERT_EQ(settled.status, 200u) << settled.body;
  EXPECT_EQ(json_of(settled)["status"], 2);
  EXPECT_EQ(json_of(settled)["charges"].size(), 1u);
  EXPECT_EQ(json_of(settled)["payments"].size(), 1u);
  // Read again through the single-record route, to show that the charge and payment are still
  // stored and were not merely repeated in the settle answer.
  Json folio = json_of(till.send("GET", "/api/hotel/folios/F"));
  EXPECT_EQ(folio["charges"].size(), 1u);
  EXPECT_EQ(folio["payments"].size(), 1u);

  // 600 rooms: the list answers the newest 500, a room given a status just now first.
  run(till, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
            "INSERT INTO rooms (id, tenant_id, location_id, room_type_id, number, created_at) "
            "SELECT 'bulk-' || i, '" + till.tenant_id() + "', '" + location + "', '" + room_type +
            "', 'B' || i, 1 FROM n");
  // The newest 500 of the 600 bulk rooms are bulk-101 to bulk-600, so bulk-7 would be left out of
  // the list. The status write is what brings it to the front.
  ASSERT_EQ(till.send("POST", "/api/hotel/rooms/bulk-7/status", R"({"status":"Dirty"})").status,
            200u);
  Json newest = json_of(till.send("GET", "/api/hotel/rooms"));
  ASSERT_EQ(newest.size(), 500u);
  EXPECT_EQ(newest[0]["id"], "bulk-7");
  // The bulk rooms have a created_at of 1 and the first two rooms a far later one, yet bulk-600
  // still comes before them. The order therefore does not follow created_at.
  EXPECT_EQ(newest[1]["id"], "bulk-600");
}

TEST(RecordRoutesInTheTill, AppointmentsAndPackagesAreCreatedAndEdited) {
  testing_support::OnboardedTill till(3);
  ASSERT_TRUE(till.ready());
  // The status is given by name and the deposit as text that is no number, so one request covers
  // both conversions: the status is answered as 2 and the deposit is stored as null.
  TestResponse created = till.send(
      "POST", "/api/appointments",
      R"({"startsAt":"2030-01-01T10:00:00Z","status":"InProgress","deposit":"abc"})");
  const std::string appointment = created_id(created);
  Json booked = json_of(created);
  EXPECT_EQ(booked["status"], 2);
  EXPECT_EQ(booked["serviceName"], "Service");
  EXPECT_EQ(booked["scheduledAt"], booked["createdAt"]);
  const std::string where = " FROM appointments WHERE id = '" + appointment + "'";
  EXPECT_EQ(rows(till, "SELECT starts_at, duration_minutes, deposit" + where),
            Json::parse(R"([{"startsAt":"2030-01-01T10:00:00Z","durationMinutes":60,
                             "deposit":null}])"));
  // A second appointment, so that the edit below can name a real record in its body while its path
  // names another.
  const std::string other = created_id(till.send("POST", "/api/appointments", R"({"notes":"B"})"));

  TestResponse moved = till.send("PATCH", "/api/appointments/" + appointment + "/status",
                                 R"({"status":"Completed"})");
  EXPECT_EQ(moved.status, 200u) << moved.body;
  EXPECT_EQ(json_of(moved)["status"], 3);

  // An edit writes the record its path names, whatever id the body carries.
  TestResponse edited = till.send("PUT", "/api/appointments/" + appointment,
                                  Json{{"notes", " x "}, {"id", other}}.dump());
  EXPECT_EQ(edited.status, 200u) << edited.body;
  EXPECT_EQ(json_of(edited)["id"], appointment);
  // The edit sent no status, and the 3 from the PATCH is still there, so an edit changes the
  // fields it carries and keeps the rest. The note is stored without its spaces.
  EXPECT_EQ(rows(till, "SELECT notes, status" + where),
            Json::parse(R"([{"notes":"x","status":3}])"));
  // The appointment named in the body must be untouched; had the body's id won, its note would now
  // be "x".
  EXPECT_EQ(rows(till, "SELECT notes FROM appointments WHERE id = '" + other + "'"),
            Json::parse(R"([{"notes":"B"}])"));
  TestResponse missing = till.send("PUT", "/api/appointments/nope", "{}");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  TestResponse broken = till.send("PUT", "/api/appointments/" + appointment, "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");

  TestResponse package = till.send("POST", "/api/salon/packages", R"({"name":"Spa","sessions":"5"})");
  const std::string package_id = created_id(package);
  EXPECT_EQ(json_of(package)["sessionsTotal"].dump(), "5.0");
  // Both columns hold 5 because the record is normalised before it is written: sessions fills the
  // count, and the sessionsTotal made from it fills the other. Json takes 5 and 5.0 as equal here.
  EXPECT_EQ(rows(till, "SELECT session_count, sessions_total, price FROM service_packages"),
            Json::parse(R"([{"sessionCount":5,"sessionsTotal":5,"price":0}])"));

  const std::string tenant = till.tenant_id();
  run(till, "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', '" + tenant +
                "', 1), ('D', '" + tenant + "', 1)");
  // Each text fills two SQL values at once. The quotes around it in the statement close the
  // package id and open the customer id, so "cp1', 'C" becomes 'cp1', 'C'.
  for (const char* bought : {"cp1', 'C", "cp2', 'D", "cp3', 'C"}) {
    run(till, "INSERT INTO customer_packages (id, customer_id, tenant_id, package_id, "
              "purchased_at, created_at) VALUES ('" + std::string(bought) + "', '" + tenant +
              "', '" + package_id + "', 1, 1)");
  }
  // Customer C bought cp1 and cp3, and D's cp2 must stay out. All three rows carry the same times,
  // so neither date explains why cp3 comes first.
  Json packages = json_of(till.send("GET", "/api/salon/customers/C/packages"));
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0]["id"], "cp3");
  EXPECT_EQ(packages[1]["id"], "cp1");
  // A staff member without schedules gets 200 and an empty list rather than a 404.
  TestResponse schedules = till.send("GET", "/api/salon/staff/S/schedules");
  EXPECT_EQ(schedules.status, 200u);
  EXPECT_EQ(json_of(schedules), Json::array());
}

TEST(RecordRoutesInTheTill, RestaurantDeletesNeedAManagerAndGroupsCarryActiveModifiers) {
  testing_support::OnboardedTill till(4);
  ASSERT_TRUE(till.ready());
  const std::string tenant = till.tenant_id();
  // G3 is the newest group but inactive, so a list that forgot the active flag would return three
  // groups with G3 on top.
  run(till, "INSERT INTO modifier_groups (id, tenant_id, name, is_active, created_at) VALUES "
            "('G1', '" + tenant + "', 'Sauce', 1, 1), ('G2', '" + tenant + "', 'Size', 1, 2), "
            "('G3', '" + tenant + "', 'Old', 0, 3)");
  // The sort order runs against the order of insertion: m2 has 1 and m1 has 2, so Green comes
  // before Red. m3 would be first with 0, but it is inactive and has to be missing.
  run(till, "INSERT INTO modifiers (id, tenant_id, modifier_group_id, name, sort_order, "
            "is_active, created_at) VALUES ('m1', '" + tenant + "', 'G1', 'Red', 2, 1, 1), "
            "('m2', '" + tenant + "', 'G1', 'Green', 1, 1, 1), "
            "('m3', '" + tenant + "', 'G1', 'Gone', 0, 0, 1)");
  Json groups = json_of(till.send("GET", "/api/modifiers/groups"));
  ASSERT_EQ(groups.size(), 2u) << groups;
  EXPECT_EQ(groups[0]["id"], "G2");
  EXPECT_EQ(groups[1]["id"], "G1");
  ASSERT_EQ(groups[1]["modifiers"].size(), 2u);
  EXPECT_EQ(groups[1]["modifiers"][0]["id"], "m2");
  EXPECT_EQ(groups[1]["modifiers"][1]["id"], "m1");
  // A group without modifiers carries an empty array, so a reader of the list finds the key in
  // both groups.
  EXPECT_EQ(groups[0]["modifiers"], Json::array());

  // Sends with the owner's session, so both users have to be created before the first sign-in
  // below ends it. The lambda returns nothing, which is what allows the ASSERT inside it.
  auto create_user = [&](const char* email, int role) {
    TestResponse made = till.send(
        "POST", "/api/users",
        Json{{"email", email}, {"password", "user-pass-1"}, {"role", role}}.dump());
    ASSERT_EQ(made.status, 201u) << made.body;
  };
  create_user("manager@table.pk", 2);
  create_user("cashier@table.pk", 3);
  // The till keeps one session: each sign-in ends the one before.
  auto sign_in = [&](const char* email) {
    TestResponse login = testing_support::send_to_till(
        till.port(), "POST", "/api/auth/login",
        Json{{"identifier", email}, {"password", "user-pass-1"}}.dump());
    EXPECT_EQ(login.status, 200u) << login.body;
    return json_of(login).value("accessToken", std::string());
  };
  std::string cashier = sign_in("cashier@table.pk");
  // Has to be sent before the manager signs in, because that would end the cashier's session and
  // the answer would no longer be about the role.
  TestResponse refused =
      testing_support::send_to_till(till.port(), "DELETE", "/api/tables/x", "", cashier);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(json_of(refused)["error"], "manager_required");
  std::string manager = sign_in("manager@table.pk");
  // No table "x" was ever created, yet the manager gets 204 where the cashier got 403. The role
  // decides the answer here, not whether the record exists.
  TestResponse deleted =
      testing_support::send_to_till(till.port(), "DELETE", "/api/tables/x", "", manager);
  EXPECT_EQ(deleted.status, 204u) << deleted.body;
  EXPECT_EQ(deleted.body, "");
}

// Two kinds of refusal with the same error code: the retail till has no rooms table at all, while
// the pharmacy till has its batch table but the record lacks a required column. The message tells
// them apart.
TEST(RecordRoutesInTheTill, ATillWithoutTheTableListsNothingAndRefusesTheWrite) {
  testing_support::OnboardedTill retail(1);
  ASSERT_TRUE(retail.ready());
  TestResponse listed = retail.send("GET", "/api/hotel/rooms");
  EXPECT_EQ(listed.status, 200u);
  // Reading from a table that is not there counts as an empty list, while writing to it is refused
  // below with the database's message.
  EXPECT_EQ(json_of(listed), Json::array());
  TestResponse refused = retail.send("POST", "/api/hotel/rooms", "{}");
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(refused)["message"], "no such table: rooms");

  testing_support::OnboardedTill pharmacy(2);
  ASSERT_TRUE(pharmacy.ready());
  // The product is the one thing the empty body cannot do without: the refusal names product_id, a
  // column with no default to fall back on.
  TestResponse batch = pharmacy.send("POST", "/api/batches", "{}");
  EXPECT_EQ(batch.status, 400u) << batch.body;
  EXPECT_EQ(json_of(batch)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(batch)["message"], "NOT NULL constraint failed: product_batches.product_id");
}

}  // namespace
}  // namespace pos
