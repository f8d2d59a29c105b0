// The hospital dashboard's figures over records as the store reads them: exact statuses, amounts
// from numbers and numeric texts, flags read loosely, and sums that are not finite.
#include "core/api_runtime/industry/hospital_dashboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pos {
namespace {

// The text must be a JSON array. Text that does not parse makes parse throw, which fails the
// calling test.
std::vector<Json> records(const char* json) {
  return Json::parse(json).get<std::vector<Json>>();
}

TEST(HospitalDashboardFigures, NoRecordsGiveZeroes) {
  // This comparison goes by value, so an integer 0 would equal 0.0 here and a figure of the wrong
  // number type would pass. Only the text comparison further down tells the two apart.
  EXPECT_EQ(hospital_dashboard_figures({}),
            Json::parse(R"({"approvedAmount":0.0,"billableAmount":0.0,"claimAmount":0.0,
                "insurerAging":0,"pendingDischargeBills":0,"privacyReviewsPending":0,
                "waitingQueueTokens":0,"wardOccupancy":{"occupancyPercent":0.0,
                "occupiedBeds":0.0,"totalBeds":0.0}})"));
  // Doubles stay doubles and counts integers on the wire.
  EXPECT_EQ(hospital_dashboard_figures({}).dump(),
            R"({"approvedAmount":0.0,"billableAmount":0.0,"claimAmount":0.0,)"
            R"("insurerAging":0,"pendingDischargeBills":0,"privacyReviewsPending":0,)"
            R"("waitingQueueTokens":0,"wardOccupancy":{"occupancyPercent":0.0,)"
            R"("occupiedBeds":0.0,"totalBeds":0.0}})");
}

// The percentage is occupied beds over all beds, rounded to one decimal: 1 of 3 is 33.33 and gives
// 33.3, 2 of 3 is 66.67 and gives 66.7. The last case spells the status "Occupied", which is not
// an exact match, so the bed counts in the total but not as occupied.
TEST(HospitalDashboardFigures, OccupancyIsOneDecimalOfExactlyOccupiedBeds) {
  struct Case {
    int occupied;
    int total;
    const char* other_status;
    double percent;
  };
  const Case cases[] = {
      {1, 3, "available", 33.3},
      {2, 3, "available", 66.7},
      {1, 8, "available", 12.5},
      {0, 1, "Occupied", 0.0},
  };
  for (const Case& c : cases) {
    HospitalRecords given;
    for (int i = 0; i < c.total; ++i) {
      // The first c.occupied beds are occupied and the rest take the case's other status.
      given.beds.push_back({{"status", i < c.occupied ? "occupied" : c.other_status}});
    }
    Json ward = hospital_dashboard_figures(given)["wardOccupancy"];
    // The doubles are compared exactly, so the rounding has to land on the same double as the
    // literal in the table.
    EXPECT_EQ(ward["occupancyPercent"], c.percent) << c.occupied << "/" << c.total;
    EXPECT_EQ(ward["occupiedBeds"], static_cast<double>(c.occupied));
    EXPECT_EQ(ward["totalBeds"], static_cast<double>(c.total));
  }
}

TEST(HospitalDashboardFigures, SumsAndCountsFollowTheirStatuses) {
  HospitalRecords given;
  // Adds up to 125.5: 100 is posted and "25.5" has no status but still counts. The cancelled 50 is
  // left out, and "12 PKR" and true add nothing, since neither is read as an amount.
  given.billable_services = records(R"([{"status":"posted","totalAmount":100},
      {"status":"cancelled","totalAmount":50},{"totalAmount":"25.5"},
      {"status":"posted","totalAmount":"12 PKR"},{"status":"posted","totalAmount":true}])");
  // A claim without a status is aging just like a pending one, so the empty record makes that
  // count 2 while adding nothing to either sum. "abc" adds 0 to the approved amount.
  given.payer_claims = records(R"([{"status":"approved","claimAmount":1000,"approvedAmount":800},
      {"status":"pending","claimAmount":200,"approvedAmount":"abc"},{}])");
  // Waiting and called tokens are both still in the queue. "Waiting" with a capital is not a
  // match.
  given.queue_tokens = records(R"([{"status":"waiting"},{"status":"called"},
      {"status":"completed"},{"status":"Waiting"}])");
  // Bills are pending unless their status is cleared, completed or cancelled, so the missing
  // status, "pending" and the number 5 make 3.
  given.discharge_bills = records(R"([{},{"status":"cleared"},{"status":"completed"},
      {"status":"cancelled"},{"status":"pending"},{"status":5}])");
  // 1 and true mean reviewed; 0, "no" and a missing flag leave the audit pending.
  given.privacy_audits = records(R"([{"accessReviewed":1},{"accessReviewed":true},
      {"accessReviewed":0},{"accessReviewed":"no"},{}])");
  Json figures = hospital_dashboard_figures(given);
  EXPECT_EQ(figures["billableAmount"], 125.5);
  EXPECT_EQ(figures["claimAmount"], 1200.0);
  EXPECT_EQ(figures["approvedAmount"], 800.0);
  EXPECT_EQ(figures["insurerAging"], 2);
  EXPECT_EQ(figures["waitingQueueTokens"], 2);
  EXPECT_EQ(figures["pendingDischargeBills"], 3);
  EXPECT_EQ(figures["privacyReviewsPending"], 3);
}

TEST(HospitalDashboardFigures, ASumThatIsNotFiniteIsNull) {
  HospitalRecords given;
  // "inf" is read as infinity, not skipped like "abc", and turns its own sum into null. The
  // approved amount of the same record is still summed as 5.
  given.payer_claims = records(R"([{"claimAmount":"inf","approvedAmount":5}])");
  given.billable_services = records(R"([{"totalAmount":"-inf"},{"totalAmount":"NaN"}])");
  Json figures = hospital_dashboard_figures(given);
  EXPECT_TRUE(figures["claimAmount"].is_null());
  EXPECT_TRUE(figures["billableAmount"].is_null());
  EXPECT_EQ(figures["approvedAmount"], 5.0);
}

}  // namespace
}  // namespace pos
