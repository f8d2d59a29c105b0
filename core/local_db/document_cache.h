#pragma once
// The process-wide cache of documents as last read or written, keyed by the store key, one NUL
// character and the document key (so the entries of one store share a prefix). Entries are
// immutable snapshots; readers get their own copy. The cache lock is held only for a lookup, an
// insertion or a removal, never while SQL runs.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

std::string document_cache_key(const std::string& store_key, std::string_view document_key);

// The snapshot under the key, or null when there is none; fails when the cache lock is poisoned.
Result<std::shared_ptr<const Json>> cached_document(const std::string& cache_key);
// Puts a snapshot under the key, replacing any other; fails when the cache lock is poisoned.
// With `still_current`, asked under the cache lock, nothing is stored when it answers false.
Status cache_document(const std::string& cache_key, Json document,
                      const std::function<bool()>& still_current = {});
// The same for a snapshot already made: the cache keeps this very snapshot.
Status cache_document_snapshot(const std::string& cache_key, std::shared_ptr<const Json> snapshot,
                               const std::function<bool()>& still_current = {});
// Removes one entry; nothing when there is none or the lock is poisoned.
void drop_cached_document(const std::string& cache_key);

// Drops every cached document of the store named by `store_key`.
void forget_store_documents(const std::string& store_key);

}  // namespace pos
