#pragma once
// The "onboarding" state document: the onboarding state row and the draft of the tenant being set
// up (its business, stores with their terminals and staff, and chosen modules) in six tables.
#include <sqlite3.h>

#include <optional>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Never none: an empty store reads as state "Uninitialized" with no draft.
Result<std::optional<Json>> read_onboarding_document(sqlite3* db);
// Rewrites the state row and replaces the stored draft wholesale (a null draft removes it).
Status persist_onboarding_document(sqlite3* db, const Json& document);

}  // namespace pos
