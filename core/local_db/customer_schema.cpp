#include "core/local_db/customer_schema.h"

namespace pos {

Status ensure_customer_schema(const std::filesystem::path&) {
  // placeholder: the customer records work fills this with the column repair of `customers`; the
  // tables laid down by the schema already hold the columns the record engine writes.
  return {};
}

}  // namespace pos
