/*
 * Creates the settings row of a register on demand and turns order type texts into numeric codes.
 * The row path goes from tenant lookup to a key, then to a process-wide set that tells whether the
 * database can be skipped, and to SQL when it cannot. That set is guarded by one mutex and belongs
 * to one store generation, so a key counts only for the store it was recorded against. The order
 * type path works on the caller's JSON in place and touches neither the set nor the database.
 */
#include "core/hardware/register_settings.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {


// Case and surrounding blanks do not matter, so " Dine-In " gives 2. A text outside the lists,
// such as "4", gives no code, and the caller then keeps the original text.
std::optional<int64_t> order_type_code(std::string_view text) {
  std::string key = trim_lowercase(text);
  if (key == "1" || key == "takeaway" || key == "take-away" || key == "take_away") return 1;
  if (key == "2" || key == "dinein" || key == "dine-in" || key == "dine_in") return 2;
  if (key == "3" || key == "delivery") return 3;
  return std::nullopt;
}

// The registers whose row this process has ensured, per store and generation of the store: every
// sale reads the register's settings, and after the first time the insert would change nothing.
// A store replaced or forgotten since (a restore, a reset) is asked again.
std::mutex ensured_mutex;
uint64_t ensured_generation = 0;
std::set<std::string> ensured_rows;

// The NUL separators keep neighbouring parts apart: tenant "a" with register "bc" must not share a
// key with tenant "ab" and register "c". The industry code is part of the key because the
// restaurant statements differ from the others.
std::string ensured_key(const ApiState& state, const std::string& tenant_id,
                        const std::string& register_id) {
  return state.data_dir.string() + '\0' + std::to_string(state.industry_code) + '\0' + tenant_id +
         '\0' + register_id;
}

bool already_ensured(const std::string& key) {
  std::lock_guard lock(ensured_mutex);
  // The first lookup after a generation change drops all the keys, since they describe rows of the
  // former store.
  if (ensured_generation != store_generation()) {
    ensured_rows.clear();
    ensured_generation = store_generation();
  }
  return ensured_rows.contains(key);
}

// `generation` is the one read before the insert. If another lookup has moved the set on to a
// newer store meanwhile, the key is dropped and the next call runs the insert again.
void remember_ensured(const std::string& key, uint64_t generation) {
  std::lock_guard lock(ensured_mutex);
  if (ensured_generation == generation) ensured_rows.insert(key);
}

Result<int64_t> insert_hardware_config_row(const ApiState& state, const std::string& tenant_id,
                                           const std::string& register_id) {
  std::string created_at = std::to_string(now_unix_ms());
  std::string id = new_clock_uuid_text();
  if (state.industry_code == kRestaurantIndustry) {
    // The insert covers a missing row and the update below an untouched row at 1; both run each
    // time. After a fresh insert the row already holds 2, so the update changes nothing and the
    // result is 0.
    auto inserted = execute_sql(
        state.data_dir,
        "INSERT OR IGNORE INTO hardware_configs (id, tenant_id, register_id, "
        "restaurant_default_order_type, created_at) VALUES (?1, ?2, ?3, 2, ?4)",
        {id, tenant_id, register_id, created_at});
    if (!inserted) return inserted;
    return execute_sql(state.data_dir,
                       "UPDATE hardware_configs SET restaurant_default_order_type = 2 WHERE "
                       "tenant_id = ?1 AND register_id = ?2 AND restaurant_default_order_type = 1 "
                       "AND updated_at IS NULL AND updated_by IS NULL",
                       {tenant_id, register_id});
  }
  return execute_sql(state.data_dir,
                     "INSERT OR IGNORE INTO hardware_configs (id, tenant_id, register_id, "
                     "created_at) VALUES (?1, ?2, ?3, ?4)",
                     {id, tenant_id, register_id, created_at});
}

}  // namespace

Result<int64_t> ensure_hardware_config_row(const ApiState& state, const std::string& register_id) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  const std::string& tenant_id = *tenant;
  std::string key = ensured_key(state, tenant_id, register_id);
  // 0 means no row changed, the same answer a repeated insert would give.
  if (already_ensured(key)) return 0;
  // Must be read before the insert: read afterwards, a store swapped in between would be credited
  // with a row written to the old one.
  uint64_t generation = store_generation();
  Result<int64_t> ensured = insert_hardware_config_row(state, tenant_id, register_id);
  // A failed insert is not remembered, so the next call tries again.
  if (ensured.ok()) remember_ensured(key, generation);
  return ensured;
}

void normalize_restaurant_order_type(Json& settings) {
  if (!settings.is_object()) return;
  auto restaurant = settings.find("restaurant");
  if (restaurant == settings.end() || !restaurant->is_object()) return;
  auto order_type = restaurant->find("defaultOrderType");
  if (order_type == restaurant->end()) return;
  std::optional<int64_t> code;
  if (order_type->is_string()) {
    code = order_type_code(order_type->get_ref<const std::string&>());
  } else if (order_type->is_number_unsigned()) {
    // Unsigned values are tested first because is_number_integer is true for them too. One above
    // the int64_t maximum gets no code and stays as it is, since converting it would change the
    // number.
    uint64_t value = order_type->get<uint64_t>();
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      code = static_cast<int64_t>(value);
    }
  } else if (order_type->is_number_integer()) {
    code = order_type->get<int64_t>();
  }
  // Integers are not checked against the known codes: 7 stays 7, while the text "2" becomes the
  // number 2.
  if (code) *order_type = *code;
}

}  // namespace pos
