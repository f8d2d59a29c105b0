#include "core/local_db/sale_page_warming.h"

#include <sqlite3.h>

#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/store_key.h"

namespace pos {
namespace {

// A turn holds the shared connection for about a millisecond when every page is read afresh.
constexpr int kEntriesPerTurn = 2000;
// Roughly what one entry of the index takes in the page cache (three ids, a price and a rate).
constexpr int64_t kEntryBytes = 128;

// The index only, in its own order: each turn reads the leaf pages after the last one read.
constexpr const char* kTurn =
    "SELECT id, tenant_id, price, category_id, tax_rate FROM products INDEXED BY products_sale_idx "
    "WHERE id > ?1 ORDER BY id LIMIT ?2";

}  // namespace

int64_t warm_sale_pages(const std::filesystem::path& store_file, const std::function<bool()>& stop) {
  // The rest of the cache stays for the pages the sales write and everything else the till reads.
  const int64_t budget = int64_t{store_cache_mib()} * 1024 * 1024 / 4 / kEntryBytes;
  std::string after;
  int64_t read = 0;
  while (read < budget && !stop()) {
    int rows = 0;
    bool failed = true;
    Status used = connection_use(store_file, [&](sqlite3* db) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, kTurn, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return;
      }
      sqlite3_bind_text(stmt, 1, after.data(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 2, kEntriesPerTurn);
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        if (const unsigned char* id = sqlite3_column_text(stmt, 0)) {
          after.assign(reinterpret_cast<const char*>(id), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        }
      }
      failed = rc != SQLITE_DONE;
      sqlite3_finalize(stmt);
    });
    read += rows;
    if (!used.ok() || failed || rows < kEntriesPerTurn) break;
  }
  return read;
}

}  // namespace pos
