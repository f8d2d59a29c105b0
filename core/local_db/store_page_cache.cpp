#include "core/local_db/store_page_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace pos {
namespace {

// The library's own cache, which holds the pages; read before the install, never changed after.
sqlite3_pcache_methods2 library_cache{};
std::atomic<uint64_t> drops_passed_on{0};

// One cache, with a bound on the page numbers it holds: `highest` is at least the number of every
// page held. A split's swap moves one page past all others and straight back; while one page
// stands alone past the others, `lone_high` is its number (0 when none does) and
// `highest_of_others` bounds the rest, so the bound comes down again once that page moves back.
// The library calls a cache's methods under its connection's lock only, one at a time.
struct BoundedCache {
  sqlite3_pcache* library = nullptr;
  unsigned highest = 0;
  unsigned lone_high = 0;
  unsigned highest_of_others = 0;
};

BoundedCache* bounded(sqlite3_pcache* cache) { return reinterpret_cast<BoundedCache*>(cache); }

int init(void*) {
  return library_cache.xInit != nullptr ? library_cache.xInit(library_cache.pArg) : SQLITE_OK;
}

void shutdown(void*) {
  if (library_cache.xShutdown != nullptr) library_cache.xShutdown(library_cache.pArg);
}

sqlite3_pcache* create(int page_size, int extra_size, int purgeable) {
  auto* cache = new (std::nothrow) BoundedCache();
  if (cache == nullptr) return nullptr;
  cache->library = library_cache.xCreate(page_size, extra_size, purgeable);
  if (cache->library == nullptr) {
    delete cache;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(cache);
}

void set_size(sqlite3_pcache* cache, int pages) {
  library_cache.xCachesize(bounded(cache)->library, pages);
}

int page_count(sqlite3_pcache* cache) { return library_cache.xPagecount(bounded(cache)->library); }

sqlite3_pcache_page* fetch(sqlite3_pcache* p, unsigned key, int create_flag) {
  BoundedCache* cache = bounded(p);
  sqlite3_pcache_page* page = library_cache.xFetch(cache->library, key, create_flag);
  if (page != nullptr && create_flag != 0) {
    cache->highest = std::max(cache->highest, key);
    if (cache->lone_high != 0 && key != cache->lone_high) {
      cache->highest_of_others = std::max(cache->highest_of_others, key);
    }
  }
  return page;
}

void unpin(sqlite3_pcache* cache, sqlite3_pcache_page* page, int discard) {
  library_cache.xUnpin(bounded(cache)->library, page, discard);
}

void rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  BoundedCache* cache = bounded(p);
  library_cache.xRekey(cache->library, page, old_key, new_key);
  if (cache->lone_high != 0 && old_key == cache->lone_high) {
    cache->highest = std::max(cache->highest_of_others, new_key);
    cache->lone_high = 0;
  } else if (new_key > cache->highest) {
    if (cache->lone_high == 0) {
      cache->highest_of_others = cache->highest;
      cache->lone_high = new_key;
    } else {
      cache->lone_high = 0;  // a second page past the others: the bound only rises from here
    }
    cache->highest = new_key;
  } else if (cache->lone_high != 0) {
    cache->highest_of_others = std::max(cache->highest_of_others, new_key);
  }
}

// Drops every page numbered `limit` or more. With no such page held there is nothing to drop,
// and the library's cache, which may believe otherwise, is not asked to look.
void truncate(sqlite3_pcache* p, unsigned limit) {
  BoundedCache* cache = bounded(p);
  if (limit > cache->highest) return;
  library_cache.xTruncate(cache->library, limit);
  if (limit > 1) drops_passed_on.fetch_add(1, std::memory_order_relaxed);
  const unsigned below = limit == 0 ? 0 : limit - 1;
  cache->highest = std::min(cache->highest, below);
  cache->highest_of_others = std::min(cache->highest_of_others, below);
  if (cache->lone_high > below) cache->lone_high = 0;
}

void destroy(sqlite3_pcache* p) {
  BoundedCache* cache = bounded(p);
  library_cache.xDestroy(cache->library);
  delete cache;
}

void shrink(sqlite3_pcache* cache) {
  if (library_cache.xShrink != nullptr) library_cache.xShrink(bounded(cache)->library);
}

}  // namespace

bool install_store_page_cache() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &library_cache) != SQLITE_OK) return;
    if (library_cache.xCreate == nullptr) return;
    static const sqlite3_pcache_methods2 methods{1,        nullptr, init,   shutdown, create,
                                                 set_size, page_count, fetch, unpin,    rekey,
                                                 truncate, destroy, shrink};
    installed = sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods) == SQLITE_OK;
  });
  return installed;
}

uint64_t store_page_cache_drops_passed_on() {
  return drops_passed_on.load(std::memory_order_relaxed);
}

}  // namespace pos
