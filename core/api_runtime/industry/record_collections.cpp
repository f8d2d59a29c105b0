// The dispatch list of the record engine: every domain's column tables, walked by key.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using DomainTables = std::span<const RecordCollection> (*)();

// One entry per domain file of column tables.
constexpr DomainTables kDomains[] = {
    hotel_salon_record_collections,
    payment_record_collections,
    pharmacy_record_collections,
    inventory_record_collections,
    customer_record_collections,
    restaurant_record_collections,
    hospital_record_collections,
    invoicing_record_collections,
};

}  // namespace

bool RecordCollection::uses_default_location() const {
  for (const RecordColumn& column : columns) {
    if (column.fallback.kind == FallbackKind::default_location) return true;
  }
  return false;
}

std::vector<const RecordCollection*> record_collections() {
  std::vector<const RecordCollection*> all;
  for (DomainTables domain : kDomains) {
    for (const RecordCollection& collection : domain()) all.push_back(&collection);
  }
  return all;
}

const RecordCollection* find_record_collection(std::string_view key) {
  for (DomainTables domain : kDomains) {
    for (const RecordCollection& collection : domain()) {
      if (collection.key == key) return &collection;
    }
  }
  return nullptr;
}

}  // namespace pos
