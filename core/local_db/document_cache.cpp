/*
 * Keeps parsed documents in one mutex-guarded ordered map, shared by all stores. Readers take a
 * shared pointer out under the lock and use it after release, so a later replacement or removal
 * leaves their snapshot alive.
 */
#include "core/local_db/document_cache.h"

#include <map>

#include "core/base/poison_mutex.h"

namespace pos {
namespace {

PoisonMutex cache_mutex;
// Must stay ordered: forget_store_documents relies on one store's keys being adjacent.
std::map<std::string, std::shared_ptr<const Json>, std::less<>> cache_entries;

}  // namespace

std::string document_cache_key(const std::string& store_key, std::string_view document_key) {
  std::string key = store_key;
  key.push_back('\0');
  key.append(document_key);
  return key;
}

Result<std::shared_ptr<const Json>> cached_document(const std::string& cache_key) {
  auto guard = cache_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  auto it = cache_entries.find(cache_key);
  if (it == cache_entries.end()) return std::shared_ptr<const Json>();
  return it->second;
}

Status cache_document(const std::string& cache_key, Json document,
                      const std::function<bool()>& still_current) {
  return cache_document_snapshot(cache_key, std::make_shared<const Json>(std::move(document)),
                                 still_current);
}

Status cache_document_snapshot(const std::string& cache_key, std::shared_ptr<const Json> snapshot,
                               const std::function<bool()>& still_current) {
  auto guard = cache_mutex.lock();
  if (guard.poisoned()) return fail(kPoisonedLockText);
  // Asked under the lock that forget_store_documents also takes: a store change made before that
  // call is either seen here, or its removal runs afterwards and drops this entry. A false answer
  // also removes the older entry.
  if (still_current && !still_current()) {
    cache_entries.erase(cache_key);
    return {};
  }
  cache_entries[cache_key] = std::move(snapshot);
  return {};
}

void drop_cached_document(const std::string& cache_key) {
  auto guard = cache_mutex.lock();
  if (guard.poisoned()) return;
  cache_entries.erase(cache_key);
}

void forget_store_documents(const std::string& store_key) {
  std::string prefix = store_key;
  // The NUL ends the store key, so forgetting "a/1" leaves the entries of "a/10" alone.
  prefix.push_back('\0');
  auto guard = cache_mutex.lock();
  if (guard.poisoned()) return;
  auto it = cache_entries.lower_bound(prefix);
  while (it != cache_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    it = cache_entries.erase(it);
  }
}

}  // namespace pos
