// The method code readers: the full label of reports and the method a saved provider stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/api_runtime/payments/payment_method_labels.h"
#include "core/api_runtime/payments/payment_providers.h"

namespace pos {
namespace {

// Feeds tables of codes and bodies to two plain functions, with no till or store behind them. The
// label reader takes any double and cuts it to a whole number, while the provider reader accepts
// only whole JSON numbers and otherwise falls back to 1. Both hold values beyond the int64 range
// at its limits.
TEST(PaymentMethodLabel, ReadsTheCodeTruncatedAndSaturated) {
  struct Case {
    double code;
    const char* label;
  } cases[] = {
      {1, "Cash"},
      {2, "Credit card"},
      {3.99, "Debit card"},
      {4, "JazzCash"},
      {5, "EasyPaisa"},
      {6, "Stripe"},
      {7.9, "Store credit"},
      {8, "Method 8"},
      {1e300, "Method 9223372036854775807"},
      {0.5, "Unspecified"},
      {0, "Unspecified"},
      {-3, "Unspecified"},
      {-1e300, "Unspecified"},
      {std::numeric_limits<double>::quiet_NaN(), "Unspecified"},
  };
  // Cutting goes toward zero: 3.99 reads as 3, Debit card, and 0.5 as 0, Unspecified. A code above
  // 7 has no name and shows its number, so 1e300 prints the int64 maximum.
  for (const Case& c : cases) EXPECT_EQ(payment_method_label(c.code), c.label) << c.code;
}

TEST(ProviderMethod, OnlyAWholeJsonNumberNamesAMethod) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* body;
    int64_t method;
  } cases[] = {
      {R"({"method":3})", 3},
      {R"({"method":3.0})", 3},
      {R"({"method":-4})", -4},
      {R"({"method":9223372036854775807})", kMax},
      {R"({"method":9223372036854775808})", kMax},
      {R"({"method":1e30})", kMax},
      {R"({"method":-1e30})", std::numeric_limits<int64_t>::min()},
      {R"({"method":2.5})", 1},
      {R"({"method":"2"})", 1},
      {R"({"method":true})", 1},
      {R"({"method":null})", 1},
      {R"({})", 1},
      {R"([3])", 1},
  };
  // 3.0 counts as whole but 2.5 does not, and gives 1 rather than 2. 9223372036854775808 is one
  // past the maximum and is held there instead of wrapping to a negative.
  for (const Case& c : cases) EXPECT_EQ(provider_method(Json::parse(c.body)), c.method) << c.body;
}

}  // namespace
}  // namespace pos
