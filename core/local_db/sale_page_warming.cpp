#include "core/local_db/sale_page_warming.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/store_key.h"

namespace pos {
namespace {

// A turn holds the shared connection for about a millisecond when every page is read afresh.
constexpr int kEntriesPerTurn = 2000;

// One b-tree read in its own order: each turn reads the leaf pages after the last one read. The
// statement takes the last key read (?1) and the turn's size (?2) and answers the key first.
struct Walk {
  const char* turn;
  bool row_ids;         // the key is the row id; else text
  int64_t entry_bytes;  // roughly what one entry takes in the page cache
};

// The sale's catalog index first (three ids, a price and a rate an entry), then the code indexes a
// scan at the counter looks up, then the catalog rows those look-ups answer.
constexpr std::array<Walk, 4> kWalks{{
    {"SELECT id FROM products INDEXED BY products_sale_idx WHERE id > ?1 ORDER BY id LIMIT ?2", false,
     128},
    {"SELECT barcode FROM products INDEXED BY products_barcode_idx WHERE barcode > ?1 "
     "ORDER BY barcode LIMIT ?2",
     false, 32},
    {"SELECT sku FROM products INDEXED BY products_sku_idx WHERE sku > ?1 ORDER BY sku LIMIT ?2", false,
     32},
    {"SELECT rowid FROM products NOT INDEXED WHERE rowid > ?1 ORDER BY rowid LIMIT ?2", true,
     512},
}};

}  // namespace

int64_t warm_sale_pages(const std::filesystem::path& store_file, const std::function<bool()>& stop) {
  // The rest of the cache stays for the pages the sales write and everything else the till reads.
  int64_t budget = int64_t{store_cache_mib()} * 1024 * 1024 / 4;
  int64_t read = 0;
  for (const Walk& walk : kWalks) {
    // Every text sorts after the empty one, and every row id after the least.
    std::string after;
    int64_t after_rowid = INT64_MIN;
    while (budget > 0 && !stop()) {
      int rows = 0;
      bool failed = true;
      Status used = connection_use(store_file, [&](sqlite3* db) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, walk.turn, -1, &stmt, nullptr) != SQLITE_OK) {
          sqlite3_finalize(stmt);
          return;
        }
        if (walk.row_ids) {
          sqlite3_bind_int64(stmt, 1, after_rowid);
        } else {
          sqlite3_bind_text(stmt, 1, after.data(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int(stmt, 2, kEntriesPerTurn);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          ++rows;
          if (walk.row_ids) {
            after_rowid = sqlite3_column_int64(stmt, 0);
          } else if (const unsigned char* key = sqlite3_column_text(stmt, 0)) {
            after.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
          }
        }
        failed = rc != SQLITE_DONE;
        sqlite3_finalize(stmt);
      });
      read += rows;
      budget -= rows * walk.entry_bytes;
      // The store itself out of reach (removed, or closing for the exit) ends every read.
      if (!used.ok()) return read;
      if (failed || rows < kEntriesPerTurn) break;
    }
  }
  return read;
}

}  // namespace pos
