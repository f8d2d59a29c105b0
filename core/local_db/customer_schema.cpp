#include "core/local_db/customer_schema.h"

#include "core/local_db/sql_helpers.h"

namespace pos {

Status ensure_customer_schema(const std::filesystem::path& scope_dir) {
  // placeholder: the customer records work fills this with the column repair of `customers`.
  // Until then it only confirms the table is there, so a store without it refuses the write
  // with the store's own text.
  Result<std::vector<Json>> probed =
      query_rows_json(scope_dir, "SELECT 1 FROM customers LIMIT 0", {});
  if (!probed.ok()) return std::move(probed).error();
  return {};
}

}  // namespace pos
