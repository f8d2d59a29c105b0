#include "core/desktop_fbr/fbr_invoice_records.h"

#include "core/local_db/sql_helpers.h"

namespace pos {

std::optional<Json> find_fbr_invoice_for_order(const std::filesystem::path& scope_dir,
                                               const std::string& order_id) {
  // Not tenant-scoped: the order id alone names the sale, and the order index serves it.
  auto rows =
      query_rows_json(scope_dir, "SELECT * FROM fbr_invoices WHERE order_id = ?1", {order_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->back());
}

}  // namespace pos
