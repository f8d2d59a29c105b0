#include "core/local_db/document_cache.h"

namespace pos {

void forget_store_documents(const std::string& store_key) {
  // placeholder: the document layer's cache; until it exists no document of any store is cached.
  (void)store_key;
}

}  // namespace pos
