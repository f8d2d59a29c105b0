// The front desk's routes in the till executable of a hotel: one folio per stay, charges and
// payments posted to it (also after settling), a room put on a reservation, and the room list.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Sends HTTP requests to a running till and compares each JSON answer with the rows that the same
// till's store then holds. The fixture starts a till, and seed() builds a room type, a room and a
// reservation through the public routes, so a test must call it before using their ids. Answer and
// row are checked apart because they differ in places, such as a folio's status or a charge's
// description. The pattern matches a UTC time in whole seconds.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a fatal
// failure itself.
void run(const OnboardedTill& till, const std::string& sql) {
  auto ran = execute_sql(till.scope_dir(), sql, {});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An answer without
// an id yields an empty string, which the caller has to notice.
std::string created_id(const TestResponse& answer) {
  EXPECT_EQ(answer.status, 201u) << answer.body;
  return json_of(answer).value("id", std::string());
}

// The query must name its count "n". Anything but exactly one row gives -1, so a failed read
// cannot pass for a count of 0.
int64_t count(const OnboardedTill& till, const std::string& sql,
              const std::vector<std::string>& params = {}) {
  Json found = store_rows(till, sql, params);
  return found.size() == 1 ? found[0]["n"].get<int64_t>() : -1;
}

// A hotel with a room type RT, a room R and a reservation V for it.
class HotelTill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(till_.ready()); }

  // The room type comes first because the room and the reservation both carry its id. The
  // reservation names only the type, so no room is on it until a test assigns one. Tests wrap the
  // call in ASSERT_NO_FATAL_FAILURE, since an ASSERT in here would not stop them.
  void seed() {
    room_type_ = created_id(till_.send("POST", "/api/hotel/room-types", R"({"name":"Double"})"));
    room_ = add_room("101");
    reservation_ = created_id(till_.send(
        "POST", "/api/hotel/reservations",
        Json{{"roomTypeId", room_type_}, {"guestName", "Ada"}, {"checkIn", "2030-01-01T14:00:00Z"}}
            .dump()));
    ASSERT_FALSE(reservation_.empty());
  }
  // Needs room_type_, so it works only after seed() has created the type.
  std::string add_room(const std::string& number) {
    return created_id(till_.send("POST", "/api/hotel/rooms",
                                 Json{{"roomTypeId", room_type_}, {"number", number}}.dump()));
  }
  TestResponse open_folio(const Json& body) {
    return till_.send("POST", "/api/hotel/folios/open", body.dump());
  }
  // Takes the body as raw text so that tests can also send an empty or a broken one.
  TestResponse assign(const std::string& reservation, const std::string& body) {
    return till_.send("POST", "/api/hotel/reservations/" + reservation + "/assign-room", body);
  }
  Json stay() {
    return store_rows(till_, "SELECT room_id, check_in FROM reservations WHERE id = ?1",
                      {reservation_});
  }

  OnboardedTill till_{5};
  std::string room_type_;
  std::string room_;
  std::string reservation_;
};

TEST_F(HotelTill, AStayHasOneFolioAndAnOpenWithoutAStayAlwaysMakesOne) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // The open below names no location; the folio is expected to take the first one the till
  // reports.
  const std::string location =
      json_of(till_.send("GET", "/api/terminals/context"))["locations"][0]["id"].get<std::string>();
  TestResponse opened = open_folio({{"reservationId", reservation_}});
  ASSERT_EQ(opened.status, 200u) << opened.body;
  Json folio = json_of(opened);
  const std::string id = folio.value("id", "");
  // A newly opened folio answers its status as the word "Open" while its row stores 1. Opening the
  // same stay again answers the stored 1, so a client has to cope with both forms.
  EXPECT_EQ(folio["status"], "Open");
  EXPECT_EQ(folio["charges"], Json::array());
  EXPECT_EQ(folio["payments"], Json::array());
  EXPECT_EQ(folio["locationId"], location);
  EXPECT_EQ(store_rows(till_, "SELECT status, reservation_id FROM folios WHERE id = ?1", {id}),
            Json::array({{{"status", 1}, {"reservationId", reservation_}}}));

  // The padded id is trimmed before the lookup. Without that it would match no reservation, and
  // the stay's folio would not be found.
  TestResponse again = open_folio({{"reservationId", " " + reservation_ + " "}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(json_of(again)["id"], id);
  EXPECT_EQ(json_of(again)["status"], 1);
  EXPECT_EQ(json_of(again)["charges"], Json::array());
  EXPECT_EQ(count(till_, "SELECT COUNT(*) AS n FROM folios"), 1);

  // With no reservation there is nothing to match an earlier folio by, so both calls make one: 1 +
  // 2 = 3.
  Json first = json_of(open_folio(Json::object()));
  Json second = json_of(open_folio(Json::object()));
  EXPECT_EQ(first["status"], "Open");
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_NE(first["id"], id);
  EXPECT_EQ(count(till_, "SELECT COUNT(*) AS n FROM folios"), 3);

  // An unknown reservation is refused by the store's foreign key, and the count stays at 3.
  TestResponse unknown = open_folio({{"reservationId", "nope"}});
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(json_of(unknown)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(unknown)["message"], "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(till_, "SELECT COUNT(*) AS n FROM folios"), 3);
  // An array is valid JSON without fields, so it opens a folio like an empty object does. Only
  // text that does not parse is refused.
  EXPECT_EQ(open_folio(Json::parse("[1]")).status, 200u);
  EXPECT_EQ(till_.send("POST", "/api/hotel/folios/open", "{").status, 400u);
}

TEST_F(HotelTill, ChargesAndPaymentsAreNewRowsWithSaneAmountsAndOutliveSettling) {
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string id = json_of(open_folio({{"reservationId", reservation_}})).value("id", "");
  const std::string charge = "/api/hotel/folios/" + id + "/charge";
  const std::string payment = "/api/hotel/folios/" + id + "/payment";

  // The id in the body is ignored and a new one is made, so a caller cannot choose or overwrite an
  // entry. With no totalAmount the total is the amount alone: 100, not 115, and the tax is kept
  // beside it.
  TestResponse posted = till_.send("POST", charge, R"({"amount":100,"taxAmount":15,"id":"mine"})");
  ASSERT_EQ(posted.status, 200u) << posted.body;
  Json entry = json_of(posted);
  EXPECT_NE(entry["id"], "mine");
  EXPECT_EQ(entry["folioId"], id);
  EXPECT_EQ(entry["description"], "Charge");
  EXPECT_EQ(entry["taxAmount"], 15);
  // Searches the raw text because a parsed 100 equals a parsed 100.0; only the text shows that the
  // amount is written with a decimal point.
  EXPECT_NE(posted.body.find("\"amount\":100.0"), std::string::npos) << posted.body;
  EXPECT_NE(posted.body.find("\"totalAmount\":100.0"), std::string::npos) << posted.body;
  Json row = store_rows(till_, "SELECT type, tax_amount, total_amount, description, posted_at "
                               "FROM folio_charges WHERE id = ?1", {entry.value("id", "")});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["type"], 8);
  EXPECT_EQ(row[0]["taxAmount"], 15);
  EXPECT_EQ(row[0]["totalAmount"], 100);
  EXPECT_EQ(row[0]["description"], "Charge");
  EXPECT_TRUE(std::regex_match(row[0]["postedAt"].get<std::string>(), kIsoTime));

  struct Case {
    const char* body;
    unsigned status;
    // Stays null for a refused body, where there is no row to compare.
    Json stored;  // amount, total, type and description of the new row
  };
  // Numbers may come as strings: "12.5" is stored as 12.5, and a total of "23" stands beside an
  // amount of 20. A blank description becomes "Charge", " Bar " is trimmed, and a type of "nan"
  // falls back to 8. The refusals cover values that are no finite number, one that is too large,
  // and amounts, taxes or totals with the wrong sign.
  const Case cases[] = {
      {R"({"amount":"12.5","description":"   "})", 200,
       {{"amount", 12.5}, {"totalAmount", 12.5}, {"type", 8}, {"description", "Charge"}}},
      {R"({"amount":20,"totalAmount":"23","type":"nan","description":" Bar "})", 200,
       {{"amount", 20}, {"totalAmount", 23}, {"type", 8}, {"description", "Bar"}}},
      {R"({"amount":"abc"})", 400, nullptr},
      {R"({"taxAmount":"inf","type":"nan"})", 400, nullptr},
      {R"({"totalAmount":"NaN"})", 400, nullptr},
      {R"({"amount":1e13})", 400, nullptr},
      {R"({"amount":true})", 400, nullptr},
      // A charge moves the guest's balance by its amount, one way: it has one, above 0.
      {R"({"taxAmount":5})", 400, nullptr},
      {R"({"amount":0})", 400, nullptr},
      {R"({"amount":-100})", 400, nullptr},
      {R"({"amount":10,"taxAmount":-1})", 400, nullptr},
      {R"({"amount":10,"totalAmount":"-10"})", 400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Counted anew for each case, because accepted cases add rows and a refused one must leave the
    // number as it was.
    const int64_t before = count(till_, "SELECT COUNT(*) AS n FROM folio_charges");
    TestResponse answer = till_.send("POST", charge, c.body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(json_of(answer)["error"], "invalid_amount");
      EXPECT_EQ(count(till_, "SELECT COUNT(*) AS n FROM folio_charges"), before);
      continue;
    }
    // The answer repeats the description as sent, blanks included, while the row holds the cleaned
    // one. For " Bar " the answer says " Bar " and the store "Bar".
    EXPECT_EQ(json_of(answer)["description"], Json::parse(c.body)["description"]);
    EXPECT_EQ(store_rows(till_, "SELECT amount, total_amount, type, description FROM folio_charges "
                                "WHERE id = ?1", {json_of(answer).value("id", "")}),
              Json::array({c.stored}));
  }

  // A payment of nothing or less is no payment.
  for (const char* body : {"{}", "", R"({"amount":0})", R"({"amount":"-40"})"}) {
    TestResponse refused = till_.send("POST", payment, body);
    EXPECT_EQ(refused.status, 400u) << body << ": " << refused.body;
    EXPECT_EQ(json_of(refused)["error"], "invalid_amount") << body;
  }
  EXPECT_EQ(store_rows(till_, "SELECT id FROM folio_payments"), Json::array());
  // The same payment sent twice makes two rows; nothing treats the second as a repeat of the
  // first. A missing method is stored as 1 and a missing reference as null.
  for (int paid = 0; paid < 2; ++paid) {
    TestResponse answer = till_.send("POST", payment, R"({"amount":"15"})");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_NE(answer.body.find("\"amount\":15.0"), std::string::npos) << answer.body;
    EXPECT_EQ(json_of(answer)["method"], 1);
  }
  EXPECT_EQ(store_rows(till_, "SELECT method, reference_number, amount FROM folio_payments"),
            Json::parse(R"([{"method":1,"referenceNumber":null,"amount":15},
                            {"method":1,"referenceNumber":null,"amount":15}])"));
  EXPECT_EQ(till_.send("POST", payment, R"({"amount":"inf"})").status, 400u);
  // An unknown folio gives an empty 404, not the foreign key error that an unknown reservation
  // gets when a folio is opened.
  TestResponse unknown = till_.send("POST", "/api/hotel/folios/nope/charge", R"({"amount":1})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  EXPECT_EQ(till_.send("POST", charge, "{").status, 400u);

  // Settling does not close the folio to entries: the payment sent afterwards is accepted, and the
  // folio still reads as status 2.
  ASSERT_EQ(till_.send("POST", "/api/hotel/folios/" + id + "/settle").status, 200u);
  TestResponse late = till_.send("POST", payment, R"({"amount":50,"referenceNumber":" R1 "})");
  ASSERT_EQ(late.status, 200u) << late.body;
  Json read = json_of(till_.send("GET", "/api/hotel/folios/" + id));
  EXPECT_EQ(read["status"], 2);
  // The ids are collected in the order of the answer and compared with insertion order, so both a
  // lost charge and a reordered one fail.
  Json charge_ids = Json::array();
  for (const Json& stored : read["charges"]) charge_ids.push_back(stored["id"]);
  Json posted_ids = Json::array();
  for (const Json& stored :
       store_rows(till_, "SELECT id FROM folio_charges WHERE folio_id = ?1 ORDER BY rowid", {id})) {
    posted_ids.push_back(stored["id"]);
  }
  // One charge from the first post and two from the accepted cases make 3. The payments are the
  // two of 15 and the late one, which comes last.
  EXPECT_EQ(charge_ids.size(), 3u);
  EXPECT_EQ(charge_ids, posted_ids);
  ASSERT_EQ(read["payments"].size(), 3u);
  EXPECT_EQ(read["payments"][2]["referenceNumber"], "R1");
  EXPECT_EQ(read["totalCharges"], 0);
  EXPECT_EQ(read["totalPayments"], 0);
  EXPECT_EQ(read["balance"], 0);
}

TEST_F(HotelTill, AssigningARoomChangesOnlyTheReservationsRoom) {
  // Asked before seed(), when the hotel has no rooms: the answer is an empty list and not an
  // error.
  TestResponse none = till_.send("GET", "/api/hotel/reservations/availability");
  ASSERT_EQ(none.status, 200u);
  EXPECT_EQ(json_of(none), Json::array());
  ASSERT_NO_FATAL_FAILURE(seed());
  const std::string folio = json_of(open_folio({{"reservationId", reservation_}})).value("id", "");
  const Json check_in = stay()[0]["checkIn"];

  // The body also carries a check-in of its own, which must not reach the reservation; the value
  // read beforehand is expected back unchanged. The padded room id is trimmed.
  const Json padded = {{"roomId", " " + room_ + " "}, {"checkIn", "2031-01-01T12:00:00Z"}};
  TestResponse assigned = assign(reservation_, padded.dump());
  ASSERT_EQ(assigned.status, 200u) << assigned.body;
  EXPECT_EQ(json_of(assigned)["roomId"], room_);
  EXPECT_EQ(stay(), Json::array({{{"roomId", room_}, {"checkIn", check_in}}}));
  // The folio opened before the assignment must still point at its reservation afterwards.
  EXPECT_EQ(store_rows(till_, "SELECT reservation_id FROM folios WHERE id = ?1", {folio}),
            Json::array({{{"reservationId", reservation_}}}));

  // An empty body takes the room off the reservation. The answer shows that as an empty string,
  // the store as null.
  TestResponse cleared = assign(reservation_, "");
  ASSERT_EQ(cleared.status, 200u) << cleared.body;
  EXPECT_EQ(json_of(cleared)["roomId"], "");
  EXPECT_EQ(stay()[0]["roomId"], nullptr);
  // The room is put back so that the broken request has something to lose; were it treated like an
  // empty body, it would clear the room.
  ASSERT_EQ(assign(reservation_, Json{{"roomId", room_}}.dump()).status, 200u);
  TestResponse garbled = assign(reservation_, "{");
  EXPECT_EQ(garbled.status, 400u);
  EXPECT_EQ(json_of(garbled)["error"], "invalid_json");
  EXPECT_EQ(stay()[0]["roomId"], room_);

  TestResponse unknown = assign("nope", Json{{"roomId", room_}}.dump());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  // The foreign key refuses a room that does not exist, and the reservation keeps the one it had.
  TestResponse no_room = assign(reservation_, R"({"roomId":"no-room"})");
  EXPECT_EQ(no_room.status, 400u);
  EXPECT_EQ(json_of(no_room)["error"], "industry_record_write_failed");
  EXPECT_EQ(stay()[0]["roomId"], room_);

  // A store that keeps assignment rows gets one; the answer is the same as without.
  run(till_, "CREATE TABLE hotel_room_assignments (id text PRIMARY KEY, tenant_id text, "
             "room_id text, order_id text, reservation_id text, guest_name text, check_in_at text, "
             "check_out_at text, status integer, created_at text, updated_at text)");
  const std::string body = Json{{"roomId", room_}, {"guestName", " Ada "},
                                {"checkInAt", "2031-01-01T12:00:00Z"}}.dump();
  Json with_row = json_of(assign(reservation_, body));
  // The row takes its guest, trimmed, and its check-in from the body, while fields that were not
  // sent, the order and the check-out, are null.
  EXPECT_EQ(store_rows(till_, "SELECT room_id, reservation_id, status, order_id, guest_name, "
                              "check_in_at, check_out_at FROM hotel_room_assignments"),
            Json::array({{{"roomId", room_}, {"reservationId", reservation_}, {"status", 1},
                          {"orderId", nullptr}, {"guestName", "Ada"},
                          {"checkInAt", "2031-01-01T12:00:00Z"}, {"checkOutAt", nullptr}}}));
  // The same request is repeated without the table, so any difference between the two answers
  // would come from the assignment row.
  run(till_, "DROP TABLE hotel_room_assignments");
  Json without_row = json_of(assign(reservation_, body));
  // The two requests may fall in different seconds, so the update time is left out of the
  // comparison.
  with_row.erase("updatedAt");
  without_row.erase("updatedAt");
  EXPECT_EQ(with_row, without_row);

  const std::string second = add_room("102");
  // Neither the date nor the room type narrows the list: no type is called "x", yet both rooms
  // come back, with 102, added later, ahead of 101.
  Json rooms = json_of(
      till_.send("GET", "/api/hotel/reservations/availability?from=2030-01-01&roomTypeId=x"));
  ASSERT_EQ(rooms.size(), 2u) << rooms;
  EXPECT_EQ(rooms[0]["id"], second);
  EXPECT_EQ(rooms[1]["id"], room_);
}

}  // namespace
}  // namespace pos
