#include "core/api_runtime/orders/receipt_numbers.h"

#include <bitset>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/orders/sale_lan_answers.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"

namespace pos {
namespace {

constexpr size_t kNumbersPerSecond = 900;  // the three digits 100..999
constexpr int kFirstNumber = 100;
// Seconds whose given numbers are remembered. A number only needs remembering until its order is
// stored (the store lookup covers it then), which happens within the same request.
constexpr size_t kRememberedSeconds = 8;
// Draws before the search walks to the next free number, so a random source that keeps repeating
// itself cannot hold a sale.
constexpr int kMaxDraws = 64;

using TakenNumbers = std::bitset<kNumbersPerSecond>;

struct GivenNumbers {
  std::mutex mutex;
  // Time digits of a second -> the numbers given in it by this process.
  std::map<std::string, TakenNumbers> by_second;
};

GivenNumbers& given_numbers() {
  static GivenNumbers* instance = new GivenNumbers();  // used by request threads until exit
  return *instance;
}

// The three-digit part of a number made for `prefix`; none for any other number.
std::optional<size_t> number_index(const std::string& number, const std::string& prefix) {
  if (number.size() != prefix.size() + 3 || number.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int value = 0;
  for (size_t i = prefix.size(); i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return std::nullopt;
    value = value * 10 + (number[i] - '0');
  }
  if (value < kFirstNumber) return std::nullopt;
  return static_cast<size_t>(value - kFirstNumber);
}

// The numbers stored on the tenant's orders of that exact time text; the (tenant, created_at)
// index serves the lookup. A failed read adds nothing: the order's own write would fail as well.
TakenNumbers stored_numbers(const ApiState& state, const std::string& time_text,
                            const std::string& prefix) {
  TakenNumbers taken;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return taken;
  Result<std::filesystem::path> store = initialize_local_store(state.data_dir);
  if (!store.ok()) return taken;
  // Every order of a busy second comes back: the numbers are read straight off the rows.
  (void)connection_use(*store, [&](sqlite3* db) {
    Result<sqlite3_stmt*> stmt = prepare_cached(
        db, "SELECT receipt_number FROM orders WHERE tenant_id = ?1 AND created_at = ?2");
    if (!stmt.ok()) return;
    sqlite3_bind_text(*stmt, 1, tenant->data(), static_cast<int>(tenant->size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(*stmt, 2, time_text.data(), static_cast<int>(time_text.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(*stmt) == SQLITE_ROW) {
      if (sqlite3_column_type(*stmt, 0) != SQLITE_TEXT) continue;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, 0));
      std::string number(text, static_cast<size_t>(sqlite3_column_bytes(*stmt, 0)));
      if (auto index = number_index(number, prefix)) taken.set(*index);
    }
    sqlite3_reset(*stmt);
  });
  return taken;
}

Result<std::string> unique_standalone_number(const ApiState& state, const std::string& time_text) {
  GivenNumbers& given = given_numbers();
  std::unique_lock lock(given.mutex);
  const RandomWordSource source = state.sale.receipt_random_word ? state.sale.receipt_random_word : system_random_word;
  std::string number = generate_standalone_receipt_number(time_text, source);
  const std::string prefix = number.substr(0, number.size() - 3);

  // The store is read under the lock so that two sales of one second see each other's numbers
  // either here or in the process memory.
  TakenNumbers taken = stored_numbers(state, time_text, prefix);
  TakenNumbers& mine = given.by_second[prefix];
  taken |= mine;
  if (taken.all()) return fail(409, "receipt_numbers_exhausted", kSecondNumbersExhaustedMessage);

  size_t index = *number_index(number, prefix);
  for (int draw = 1; taken.test(index) && draw < kMaxDraws; ++draw) {
    index = *number_index(generate_standalone_receipt_number(time_text, source), prefix);
  }
  while (taken.test(index)) index = (index + 1) % kNumbersPerSecond;

  mine.set(index);
  // The earliest seconds go first, but never this one: after the clock was set back, this second
  // sorts before the ones remembered and would forget its numbers as soon as it gave them.
  for (auto second = given.by_second.begin(); given.by_second.size() > kRememberedSeconds;) {
    second = second->first == prefix ? std::next(second) : given.by_second.erase(second);
  }
  return prefix + std::to_string(kFirstNumber + static_cast<int>(index));
}

}  // namespace

Result<std::string> assign_receipt_number(const ApiState& state, const std::string& time_text,
                                          const std::string& spend_id) {
  // The exact text counts: "TRUE" keeps the till on its own numbers.
  if (read_tenant_setting(state, "lan.receiptSequence.enabled") == "true") {
    return leased_receipt_number(state, spend_id);
  }
  return unique_standalone_number(state, time_text);
}

void forget_given_receipt_numbers_for_tests() {
  GivenNumbers& given = given_numbers();
  std::lock_guard lock(given.mutex);
  given.by_second.clear();
}

}  // namespace pos
