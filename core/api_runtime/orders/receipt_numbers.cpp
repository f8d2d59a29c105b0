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

// The tenant's stored orders, asked through the (tenant, receipt number) index so that a question
// costs the same however many orders the till took in that second. A number on any of the
// tenant's orders counts, whatever the text of its time. A failed read finds nothing: the order's
// own write would fail as well.
class StoredNumbers {
 public:
  StoredNumbers(const ApiState& state, std::string prefix) : prefix_(std::move(prefix)) {
    Result<std::string> tenant = current_tenant_id(state);
    Result<std::filesystem::path> store = initialize_local_store(state.data_dir);
    if (tenant.ok() && store.ok()) {
      tenant_ = std::move(*tenant);
      store_ = std::move(*store);
    }
  }

  // Whether the number of `index` is stored on one of the tenant's orders.
  bool holds(size_t index) const {
    if (!store_) return false;
    const std::string number = number_of(index);
    bool found = false;
    (void)connection_use(*store_, [&](sqlite3* db) {
      Result<sqlite3_stmt*> stmt = prepare_cached(
          db, "SELECT 1 FROM orders WHERE tenant_id = ?1 AND receipt_number = ?2 LIMIT 1");
      if (!stmt.ok()) return;
      bind(*stmt, 1, tenant_);
      bind(*stmt, 2, number);
      found = sqlite3_step(*stmt) == SQLITE_ROW;
      sqlite3_reset(*stmt);
    });
    return found;
  }

  // Every stored number of the prefix: at most 900 entries of the index.
  TakenNumbers all() const {
    TakenNumbers taken;
    if (!store_) return taken;
    (void)connection_use(*store_, [&](sqlite3* db) {
      Result<sqlite3_stmt*> stmt = prepare_cached(
          db, "SELECT receipt_number FROM orders WHERE tenant_id = ?1 AND receipt_number BETWEEN ?2 "
              "AND ?3");
      if (!stmt.ok()) return;
      bind(*stmt, 1, tenant_);
      bind(*stmt, 2, number_of(0));
      bind(*stmt, 3, number_of(kNumbersPerSecond - 1));
      while (sqlite3_step(*stmt) == SQLITE_ROW) {
        if (sqlite3_column_type(*stmt, 0) != SQLITE_TEXT) continue;
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, 0));
        std::string number(text, static_cast<size_t>(sqlite3_column_bytes(*stmt, 0)));
        if (auto index = number_index(number, prefix_)) taken.set(*index);
      }
      sqlite3_reset(*stmt);
    });
    return taken;
  }

  std::string number_of(size_t index) const {
    return prefix_ + std::to_string(kFirstNumber + static_cast<int>(index));
  }

 private:
  static void bind(sqlite3_stmt* stmt, int at, const std::string& text) {
    sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

  std::string prefix_;
  std::string tenant_;
  std::optional<std::filesystem::path> store_;
};

Result<std::string> unique_standalone_number(const ApiState& state, const std::string& time_text) {
  GivenNumbers& given = given_numbers();
  std::unique_lock lock(given.mutex);
  const RandomWordSource source = state.sale.receipt_random_word ? state.sale.receipt_random_word : system_random_word;
  std::string number = generate_standalone_receipt_number(time_text, source);
  const std::string prefix = number.substr(0, number.size() - 3);

  // The store is asked under the lock so that two sales of one second see each other's numbers
  // either there or in the process memory.
  const StoredNumbers stored(state, prefix);
  TakenNumbers& mine = given.by_second[prefix];
  auto taken = [&](size_t at) { return mine.test(at) || stored.holds(at); };

  size_t index = *number_index(number, prefix);
  bool available = !taken(index);
  for (int draw = 1; !available && draw < kMaxDraws; ++draw) {
    index = *number_index(generate_standalone_receipt_number(time_text, source), prefix);
    available = !taken(index);
  }
  if (!available) {
    // Every draw met a taken number: the second is nearly full, so it is read whole and walked.
    TakenNumbers all = stored.all() | mine;
    if (all.all()) return fail(409, "receipt_numbers_exhausted", kSecondNumbersExhaustedMessage);
    while (all.test(index)) index = (index + 1) % kNumbersPerSecond;
  }

  mine.set(index);
  // The earliest seconds go first, but never this one: after the clock was set back, this second
  // sorts before the ones remembered and would forget its numbers as soon as it gave them.
  for (auto second = given.by_second.begin(); given.by_second.size() > kRememberedSeconds;) {
    second = second->first == prefix ? std::next(second) : given.by_second.erase(second);
  }
  return stored.number_of(index);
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
