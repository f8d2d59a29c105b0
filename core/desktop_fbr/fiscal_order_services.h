#pragma once
// What the fiscal records and the per-sale fiscal thread need of modules above this one: the order
// code's reader, the sync engine's view of the cloud and the submission to the authority. The
// start-up hands in the fiscal submission module's answers (`SaleServices::fiscal`); without them
// a paid sale's row is still recorded, but without its line snapshot, and waits unsent.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

struct FiscalOrderServices {
  // The order detail (`items`, `payments`, totals), or none when the order cannot be read.
  std::function<std::optional<Json>(const ApiState&, const std::string& order_id)> load_order_detail;
  // Whether the last recorded cloud health check found the cloud unreachable.
  std::function<bool(const std::filesystem::path& scope_dir)> terminal_is_offline;
  // One attempt to file the order with the register's authority; true when it is filed.
  std::function<bool(const ApiState&, const std::string& register_id, const std::string& order_id)>
      submit_order_to_authority;
};

// The services the state carries, each member none when the start-up handed in nothing.
std::optional<Json> fiscal_load_order_detail(const ApiState& state, const std::string& order_id);
bool fiscal_terminal_is_offline(const ApiState& state);
bool fiscal_submit_order(const ApiState& state, const std::string& register_id, const std::string& order_id);

}  // namespace pos
