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

// The `status` of an order: open, paid in full, voided.
inline constexpr int64_t kOrderOpen = 0;
inline constexpr int64_t kOrderPaid = 1;
inline constexpr int64_t kOrderVoided = 2;

}  // namespace pos
