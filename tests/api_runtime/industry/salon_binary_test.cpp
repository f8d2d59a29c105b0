// The salon's routes in the till executable: packages sold with their own sessions and counted
// off (every redemption counts, also many at once), the calendar, and the staff's schedules and
// time off.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Checks the salon's routes against a till that each test starts for itself, with one customer and
// one package of five sessions already in place. A purchase copies the package's session count
// into a record of its own, and redemptions count that record down. The fixture's helpers send
// these requests or go round the routes to set and read the stored count, so answer and store can
// be compared. Appointments, schedules and time off are made through their routes and then listed
// or read back.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// Reports a wrong status but still returns, with an empty text when the answer has no id. A caller
// that cannot go on without the id has to check for that.
std::string created_id(const TestResponse& answer) {
  EXPECT_EQ(answer.status, 201u) << answer.body;
  return json_of(answer).value("id", std::string());
}

// A salon with a customer C and a package PK of five sessions.
class SalonTill : public ::testing::Test {
 protected:
  // The till must be ready before its store is written. The customer goes in by SQL under a fixed
  // id, which lets the request bodies name it literally, while the package gets its id from the
  // route.
  void SetUp() override {
    ASSERT_TRUE(till_.ready());
    auto seeded = execute_sql(
        till_.scope_dir(),
        "INSERT INTO customers (id, tenant_id, created_at) VALUES ('C', ?1, 1)",
        {till_.tenant_id()});
    ASSERT_TRUE(seeded.ok()) << seeded.error().message;
    package_ =
        created_id(till_.send("POST", "/api/salon/packages", R"({"name":"Cut","sessions":5})"));
    ASSERT_FALSE(package_.empty());
  }
  TestResponse purchase(const std::string& package, const std::string& body) {
    return till_.send("POST", "/api/salon/packages/" + package + "/purchase", body);
  }
  // The id wanted here is that of the purchase, not of the package that was sold.
  TestResponse redeem(const std::string& bought, const std::string& body) {
    return till_.send("POST", "/api/salon/customer-packages/" + bought + "/decrement", body);
  }
  // Counts the purchases of the whole store, so a test can tell that a refused one left no row.
  int64_t bought_count() {
    return store_rows(till_, "SELECT COUNT(*) AS n FROM customer_packages")[0]["n"].get<int64_t>();
  }
  // Gives a JSON null unless exactly one row matches, so a missing purchase fails the comparison
  // instead of the indexing.
  Json sessions_left(const std::string& bought) {
    Json found = store_rows(till_, "SELECT sessions_remaining FROM customer_packages WHERE id = ?1",
                            {bought});
    return found.size() == 1 ? found[0]["sessionsRemaining"] : Json();
  }
  // Writes the count directly, so a case can start from any number. The assertion ends only this
  // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void set_sessions(const std::string& bought, int sessions) {
    auto set = execute_sql(till_.scope_dir(),
                           "UPDATE customer_packages SET sessions_remaining = ?1 WHERE id = ?2",
                           {std::to_string(sessions), bought});
    ASSERT_TRUE(set.ok()) << set.error().message;
  }

  OnboardedTill till_{3};
  std::string package_;
};

TEST_F(SalonTill, APurchaseTakesItsSessionsFromThePackageNotTheRequest) {
  TestResponse bought = purchase(package_, R"({"customerId":"C"})");
  ASSERT_EQ(bought.status, 201u) << bought.body;
  Json record = json_of(bought);
  EXPECT_EQ(record["packageId"], package_);
  // The text is compared because 5 and 5.0 are equal as JSON numbers, and the answer has to carry
  // the fraction.
  EXPECT_EQ(record["sessionsRemaining"].dump(), "5.0");
  EXPECT_TRUE(std::regex_match(record["purchasedAt"].get<std::string>(), kIsoTime));

  // The request tries to set the sessions, the package and the remaining count itself. All three
  // are overruled: the record keeps the package from the path and its five sessions.
  TestResponse asked_more = purchase(
      package_, R"({"customerId":"C","sessions":1e12,"packageId":"x","sessionsRemaining":99})");
  ASSERT_EQ(asked_more.status, 201u) << asked_more.body;
  EXPECT_EQ(json_of(asked_more)["packageId"], package_);
  EXPECT_EQ(json_of(asked_more)["sessionsRemaining"].dump(), "5.0");
  EXPECT_FALSE(json_of(asked_more).contains("sessions"));
  EXPECT_EQ(store_rows(till_, "SELECT package_id, sessions_remaining, customer_id FROM "
                              "customer_packages WHERE id = ?1", {json_of(asked_more).value("id", "")}),
            Json::array(
                {{{"packageId", package_}, {"sessionsRemaining", 5}, {"customerId", "C"}}}));
  ASSERT_EQ(bought_count(), 2);

  struct Refused {
    std::string package;
    const char* body;
    unsigned status;
    const char* code;
    const char* message;  // a part of it
  };
  // Each refusal stops at a different point: the package is unknown, the customer is missing and
  // the store refuses the null, or the body cannot be parsed.
  const Refused refusals[] = {
      {"nope", R"({"customerId":"C"})", 404, "package_not_found", "No salon package"},
      {package_, R"({"sessions":2})", 400, "customer_package_write_failed", "NOT NULL"},
      {package_, "{", 400, "invalid_json", "not valid JSON"},
  };
  for (const Refused& c : refusals) {
    SCOPED_TRACE(c.body);
    TestResponse answer = purchase(c.package, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], c.code);
    EXPECT_NE(json_of(answer).value("message", "").find(c.message), std::string::npos);
  }
  // Still the two purchases from above, so none of the refusals stored anything.
  EXPECT_EQ(bought_count(), 2);
}

TEST_F(SalonTill, RedeemingCountsOffNeverBelowZeroAndEveryRedemptionCounts) {
  const std::string bought = json_of(purchase(package_, R"({"customerId":"C"})")).value("id", "");
  ASSERT_FALSE(bought.empty());
  struct Case {
    const char* body;
    int start;
    const char* left;
  };
  // An empty object, an empty body or an unreadable count takes one session, so 3 becomes 2. The
  // text 2 is read as a number and leaves 1. Taking 5 from 3 stops at 0, and redeeming at 0 is
  // still answered with 200.
  for (const Case& c : {Case{"{}", 3, "2.0"}, Case{"", 3, "2.0"}, Case{R"({"by":5})", 3, "0.0"},
                        Case{"{}", 0, "0.0"},
                        Case{R"({"by":"2"})", 3, "1.0"}, Case{R"({"by":"x"})", 3, "2.0"}}) {
    SCOPED_TRACE(std::string(c.body) + " at " + std::to_string(c.start));
    ASSERT_NO_FATAL_FAILURE(set_sessions(bought, c.start));
    TestResponse answer = redeem(bought, c.body);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(json_of(answer)["sessionsRemaining"].dump(), c.left);
    EXPECT_EQ(json_of(answer)["customerId"], "C");
    // The store gives a whole number and the answer a fraction, so the ending is added to compare
    // the two as text.
    EXPECT_EQ(sessions_left(bought).dump() + ".0", c.left);
  }

  // Every check in the loop below expects this count of 3, so a refused redemption that took a
  // session would show.
  ASSERT_NO_FATAL_FAILURE(set_sessions(bought, 3));
  TestResponse unknown = redeem("nope", "{}");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  // A count never adds sessions back, and a redemption of none is no redemption.
  for (const char* refused : {"{", R"({"by":"inf"})", R"({"by":1e300})", R"({"by":-2})",
                              R"({"by":0})", R"({"by":"-0.5"})"}) {
    TestResponse answer = redeem(bought, refused);
    EXPECT_EQ(answer.status, 400u) << refused;
    EXPECT_EQ(sessions_left(bought), 3) << refused;
  }

  // Twenty redemptions of one session each must leave 10 of 30. If two of them read the same count
  // and both wrote it back less one, more than 10 would remain.
  ASSERT_NO_FATAL_FAILURE(set_sessions(bought, 30));
  // Sized before the threads start, so each one writes only its own slot and no lock is needed.
  std::vector<unsigned> statuses(20);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value because the loop moves on while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, i] { statuses[i] = redeem(bought, "{}").status; });
  }
  // All threads must have ended before the statuses and the remaining count are read.
  for (std::thread& client : clients) client.join();
  for (unsigned status : statuses) EXPECT_EQ(status, 200u);
  EXPECT_EQ(sessions_left(bought), 10);
}

TEST_F(SalonTill, TheCalendarListsEveryAppointmentNewestFirst) {
  TestResponse empty = till_.send("GET", "/api/salon/calendar");
  ASSERT_EQ(empty.status, 200u);
  EXPECT_EQ(json_of(empty), Json::parse(R"({"appointments":[]})"));
  const std::string first = created_id(till_.send(
      "POST", "/api/appointments", R"({"customerId":"C","scheduledAt":"2030-01-02T10:00:00Z"})"));
  // This appointment has neither a customer nor a time and is still accepted.
  const std::string second =
      created_id(till_.send("POST", "/api/appointments", R"({"serviceName":"Colour"})"));
  // The query names an unknown location and a start date, yet both appointments come back: the
  // calendar does not narrow by them.
  Json calendar = json_of(till_.send("GET", "/api/salon/calendar?locationId=x&from=2030-01-01"));
  ASSERT_EQ(calendar.size(), 1u);
  ASSERT_EQ(calendar["appointments"].size(), 2u) << calendar;
  // The appointment made last comes first, ahead of the one booked for 2030.
  EXPECT_EQ(calendar["appointments"][0]["id"], second);
  EXPECT_EQ(calendar["appointments"][1]["id"], first);
  EXPECT_EQ(calendar["appointments"][1]["customerId"], "C");
}

TEST_F(SalonTill, StaffSchedulesAndTimeOffAreKeptAndListed) {
  // The schedule is kept although no user has this id: the staff id is not checked against the
  // users, unlike for time off below.
  TestResponse made = till_.send("POST", "/api/salon/staff/schedules",
                                 R"({"staffId":"S","dayOfWeek":2,"startTime":"10:00"})");
  const std::string schedule = created_id(made);
  // The end time was not sent and is stored as 00:00, and the schedule starts out active.
  EXPECT_EQ(store_rows(till_, "SELECT staff_id, day_of_week, start_time, end_time, is_active "
                              "FROM staff_schedules WHERE id = ?1", {schedule}),
            Json::parse(R"([{"staffId":"S","dayOfWeek":2,"startTime":"10:00","endTime":"00:00",
                             "isActive":1}])"));
  Json listed = json_of(till_.send("GET", "/api/salon/staff/S/schedules"));
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["id"], schedule);
  EXPECT_EQ(json_of(till_.send("GET", "/api/salon/staff/T/schedules")), Json::array());

  // Time off needs a real user, and the owner is the only one in this store.
  Json users = store_rows(till_, "SELECT id FROM users");
  ASSERT_EQ(users.size(), 1u);
  const std::string owner = users[0]["id"].get<std::string>();
  const std::string leave = created_id(till_.send(
      "POST", "/api/salon/staff/time-off", Json{{"staffId", owner}, {"reason", " Leave "}}.dump()));
  // The staff id sent is stored as the user id, and the reason loses its blanks. Neither time was
  // sent, yet both columns hold one.
  Json row = store_rows(till_, "SELECT user_id, reason, starts_at, ends_at FROM staff_time_off "
                               "WHERE id = ?1", {leave});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["userId"], owner);
  EXPECT_EQ(row[0]["reason"], "Leave");
  EXPECT_TRUE(std::regex_match(row[0]["startsAt"].get<std::string>(), kIsoTime));
  EXPECT_TRUE(std::regex_match(row[0]["endsAt"].get<std::string>(), kIsoTime));

  // An unknown staff id breaks the foreign key, while a missing one is stored as null and breaks
  // the NOT NULL rule. Both give 400, and the message tells them apart.
  TestResponse unknown = till_.send("POST", "/api/salon/staff/time-off", R"({"staffId":"nope"})");
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(json_of(unknown)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(unknown)["message"], "FOREIGN KEY constraint failed");
  TestResponse nobody = till_.send("POST", "/api/salon/staff/time-off", "{}");
  EXPECT_EQ(nobody.status, 400u);
  EXPECT_EQ(json_of(nobody)["message"], "NOT NULL constraint failed: staff_time_off.user_id");
}

}  // namespace
}  // namespace pos
