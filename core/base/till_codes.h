#pragma once
// The codes every module shares: which industry a till serves and where an order stands.
#include <cstdint>

namespace pos {

// Industry codes; an unset code and codes above 7 count as retail.
inline constexpr int64_t kOnboardingIndustry = 0;
inline constexpr int64_t kRetailIndustry = 1;
inline constexpr int64_t kPharmacyIndustry = 2;
inline constexpr int64_t kSalonIndustry = 3;
inline constexpr int64_t kRestaurantIndustry = 4;
inline constexpr int64_t kHotelIndustry = 5;
inline constexpr int64_t kInvoicingIndustry = 6;
inline constexpr int64_t kHospitalIndustry = 7;

// Whether the till's store keeps stock levels at all: a hospital's keeps no stock tables.
inline constexpr bool keeps_stock(int64_t industry) { return industry != kHospitalIndustry; }
// Whether the till's sales, voids and returns move stock: a restaurant sells dishes, not its
// stock, and a till that keeps no stock has none to move.
inline constexpr bool sales_move_stock(int64_t industry) {
  return keeps_stock(industry) && industry != kRestaurantIndustry;
}

// The `status` of an order: open, paid in full, voided.
inline constexpr int64_t kOrderOpen = 0;
inline constexpr int64_t kOrderPaid = 1;
inline constexpr int64_t kOrderVoided = 2;

}  // namespace pos
