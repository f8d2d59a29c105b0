#pragma once
// The tables every store creates itself (session, onboarding, sync and device state, fallbacks
// for tables some bundles lack) and the sync journal with its per-table triggers.
#include <sqlite3.h>

#include <span>
#include <string_view>

#include "core/base/result.h"

namespace pos {

// A synced collection key and the table whose rows it journals.
struct SyncedCollection {
  std::string_view collection;
  std::string_view table;
};

// The 69 synced collections followed by the six payment and fiscal ones, in journalling order.
std::span<const SyncedCollection> synced_collections();

// The three scripts of every schema application, in order: the store's own tables, the removal of
// the legacy onboarding tables, and the catalog extension tables (so every store has them).
Status run_operational_scripts(sqlite3* db);

// Creates sync_dirty_entities and, on each synced table the store has, the insert, update and
// delete triggers. The first time a table gets its triggers its existing rows are journalled once
// as upserts.
Status install_sync_dirty_triggers(sqlite3* db);

}  // namespace pos
