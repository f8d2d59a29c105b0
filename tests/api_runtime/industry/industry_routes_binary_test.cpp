// The record-by-id routes of the industry modules in the till executable itself.
#include <gtest/gtest.h>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

TEST(IndustryRoutesInTheTill, ARecordByIdIsTheRowOrAnEmpty404) {
  testing_support::OnboardedTill till(5);
  ASSERT_TRUE(till.ready());
  for (const char* target :
       {"/api/hotel/reservations/nope", "/api/hotel/folios/nope", "/api/invoices/nope"}) {
    auto answer = till.send("GET", target);
    EXPECT_EQ(answer.status, 404u) << target << " " << answer.body;
    EXPECT_EQ(answer.body, "") << target;
  }

  // The seeded row needs no room type or location of its own.
  for (const char* seed : {
           "PRAGMA foreign_keys = OFF",
           "INSERT INTO reservations (id, tenant_id, location_id, reservation_number, guest_name, "
           "room_type_id, check_in, check_out, created_at) VALUES ('R1', 'x', 'l', 'RES-1', "
           "'Ayesha', 'rt', 1, 2, 3)",
           "PRAGMA foreign_keys = ON",
       }) {
    auto ran = execute_sql(till.scope_dir(), seed, {});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }
  auto found = till.send("GET", "/api/hotel/reservations/R1");
  ASSERT_EQ(found.status, 200u) << found.body;
  Json record = Json::parse(found.body, nullptr, false);
  EXPECT_EQ(record["guestName"], "Ayesha");
  EXPECT_EQ(record["reservationNumber"], "RES-1");
}

}  // namespace
}  // namespace pos
