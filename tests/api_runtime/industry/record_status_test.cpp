// The status words of the nine collections with integer status codes.
#include "core/api_runtime/industry/record_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace pos {
namespace {

// Looks up status text per collection and compares the code that comes back. A known word gives
// its code with case respected, a signed integer that fits int64_t gives itself, and other text
// takes the collection's default: "Seated" is 2 for tables, but "seated" is 1. A leading blank, a
// lone "+" and a number one past INT64_MAX take the default too. A key without codes gives no
// value. The second test checks how a record's status member is rewritten in place.
TEST(CollectionStatusCode, NamesNumbersAndDefaultsPerCollection) {
  struct Case {
    const char* key;
    const char* text;
    std::optional<int64_t> code;
  };
  const Case cases[] = {
      {"tables", "Seated", 2},
      {"tables", "seated", 1},
      {"tables", "Cleaning", 4},
      {"tables", "Clean", 1},
      {"hotelRooms", "Dirty", 3},
      {"hotelRooms", "Maintenance", 4},
      {"prescriptions", "Voided", 4},
      {"prescriptions", "Void", 1},
      {"invoices", "Void", 6},
      {"invoices", "Voided", 6},
      {"appointments", "Booked", 1},
      {"hotelReservations", "Booked", 2},
      {"hotelReservations", "", 2},
      {"hotelReservations", "Tentative", 1},
      {"hotelReservations", "Cancelled", 6},
      {"hotelReservations", "Whatever", 2},
      {"hotelHousekeeping", "+4", 4},
      {"batches", "-3", -3},
      {"hotelFolios", " 4", 1},
      {"appointments", "+", 1},
      {"hotelRooms", "7", 7},
      {"tables", "9223372036854775807", INT64_MAX},
      {"tables", "9223372036854775808", 1},
      {"hotelReservations", "9223372036854775808", 2},
      {"invoicingDocuments", "approved", std::nullopt},
      {"HotelRooms", "Dirty", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collection_status_code(c.key, c.text), c.code) << c.key << " '" << c.text << "'";
  }
}

TEST(CollectionStatusCode, AStringStatusIsReplacedOnlyWhereTheCollectionHasCodes) {
  Json room = {{"status", "Dirty"}};
  apply_status_code("hotelRooms", room);
  EXPECT_EQ(room["status"], 3);
  // An integer status is left as it is, so a record that already holds a code keeps it.
  Json number = {{"status", 2}};
  apply_status_code("tables", number);
  EXPECT_EQ(number["status"], 2);
  Json document = {{"status", "approved"}};
  apply_status_code("invoicingDocuments", document);
  EXPECT_EQ(document["status"], "approved");
}

}  // namespace
}  // namespace pos
