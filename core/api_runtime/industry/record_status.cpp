/*
 * Turns status words into the integers that some collections store. The vocabularies are
 * compile-time constants: collection_status_code picks one by key and searches its names, and
 * apply_status_code uses the result to rewrite a record in place. Names match exactly, letter case
 * included, so each accepted spelling needs its own entry.
 */
#include "core/api_runtime/industry/record_status.h"

#include <array>
#include <span>

#include "core/api_runtime/json_fields.h"

namespace pos {
namespace {

// Several names may share one code, so a code does not lead back to a single word: in kTables,
// Open, Free and Available are all 1.
struct StatusName {
  std::string_view name;
  int64_t code;
};

// `names` is a view of one of the static arrays below and owns nothing. `fallback` is the code for
// text that is neither a name nor a number.
struct Vocabulary {
  std::string_view key;
  std::span<const StatusName> names;
  int64_t fallback;
};

constexpr StatusName kTables[] = {
    {"Open", 1}, {"Free", 1},      {"Available", 1}, {"Seated", 2},
    {"Occupied", 2}, {"Reserved", 3}, {"Dirty", 4},     {"Cleaning", 4},
};
constexpr StatusName kBatches[] = {
    {"Active", 1}, {"Expired", 3}, {"Empty", 5}, {"Depleted", 5},
};
constexpr StatusName kInvoices[] = {
    {"Draft", 1},   {"Sent", 2},    {"Partial", 3}, {"PartiallyPaid", 3},
    {"Paid", 4},    {"Overdue", 5}, {"Void", 6},    {"Voided", 6},
};
constexpr StatusName kRooms[] = {
    {"Clean", 1}, {"Vacant", 1},     {"Available", 1},   {"Occupied", 2},
    {"Dirty", 3}, {"OutOfOrder", 4}, {"Maintenance", 4},
};
constexpr StatusName kFolios[] = {
    {"Open", 1}, {"Closed", 2}, {"Settled", 2},
};
constexpr StatusName kAppointments[] = {
    {"Booked", 1},    {"Scheduled", 1}, {"Started", 2}, {"InProgress", 2},
    {"Completed", 3}, {"Cancelled", 4}, {"NoShow", 5},
};
constexpr StatusName kPrescriptions[] = {
    {"Open", 1},    {"Pending", 1},         {"Filled", 2},  {"Dispensed", 2},
    {"Partial", 3}, {"PartiallyFilled", 3}, {"Voided", 4},  {"Cancelled", 4},
};
constexpr StatusName kReservations[] = {
    {"Tentative", 1}, {"Pending", 1},    {"Booked", 2}, {"Confirmed", 2}, {"CheckedIn", 3},
    {"CheckedOut", 4}, {"NoShow", 5},    {"Cancelled", 6},
};
constexpr StatusName kHousekeeping[] = {
    {"Open", 1}, {"Pending", 1}, {"InProgress", 2}, {"Done", 3}, {"Completed", 3}, {"Skipped", 4},
};

// The search stops at the first entry with the key, so a key belongs here once. The fallback is 1
// except for `hotelReservations`, where 2 is the code of Booked and Confirmed.
constexpr Vocabulary kVocabularies[] = {
    {"tables", kTables, 1},
    {"batches", kBatches, 1},
    {"invoices", kInvoices, 1},
    {"hotelRooms", kRooms, 1},
    {"hotelFolios", kFolios, 1},
    {"appointments", kAppointments, 1},
    {"prescriptions", kPrescriptions, 1},
    {"hotelReservations", kReservations, 2},
    {"hotelHousekeeping", kHousekeeping, 1},
};

}  // namespace

std::optional<int64_t> collection_status_code(std::string_view key, std::string_view text) {
  for (const Vocabulary& vocabulary : kVocabularies) {
    if (vocabulary.key != key) continue;
    for (const StatusName& name : vocabulary.names) {
      if (name.name == text) return name.code;
    }
    // Traced for `invoices`: "Paid" has returned 4 above, "7" gives 7 although no name has that
    // code, and "paid" gives the fallback 1.
    return parse_signed_number_text(text).value_or(vocabulary.fallback);
  }
  return std::nullopt;
}

void apply_status_code(std::string_view key, Json& record) {
  if (!record.is_object()) return;
  auto status = record.find("status");
  // A status that is already a number stays, so applying this twice changes nothing more.
  if (status == record.end() || !status->is_string()) return;
  std::optional<int64_t> code = collection_status_code(key, status->get_ref<const std::string&>());
  // Assigned only after the lookup, because it destroys the string the lookup was viewing.
  if (code) *status = *code;
}

}  // namespace pos
