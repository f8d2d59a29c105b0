/*
 * Checks which request bodies yield an idempotency key and which yield nullopt, by passing a table
 * of key values and then two bodies without a usable key through the reader.
 */
#include "core/api_runtime/orders/idempotency_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos {
namespace {

TEST(ReadIdempotencyKey, TakesOnlyAWellFormedKeyTrimmed) {
  struct Case {
    Json key;
    std::optional<std::string> read;
  };
  // Length bounds are tested on both sides: 7 characters fail and 8 pass, 128 pass and 129 fail.
  // The number 12345678 has enough digits but is not a string.
  const Case cases[] = {
      {"chk-0000001", "chk-0000001"},
      {"a.b:c_d-12", "a.b:c_d-12"},
      {" \t chk-0000001\n", "chk-0000001"},
      {"\u00a0chk-0000004\u2003", "chk-0000004"},
      {"1234567", std::nullopt},
      {"12345678", "12345678"},
      {std::string(128, 'k'), std::string(128, 'k')},
      {std::string(129, 'k'), std::nullopt},
      {"chk 0000003", std::nullopt},
      {"chk/0000003", std::nullopt},
      {"chk-00000\u00e9", std::nullopt},
      {12345678, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_idempotency_key(Json{{"idempotencyKey", c.key}}), c.read) << c.key.dump();
  }
  EXPECT_EQ(read_idempotency_key(Json::object()), std::nullopt);
  // A body that is not an object gives nullopt too.
  EXPECT_EQ(read_idempotency_key(Json::array({"chk-0000001"})), std::nullopt);
}

}  // namespace
}  // namespace pos
