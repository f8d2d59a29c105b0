#include "core/sync/sync_bearer.h"

namespace pos {

// placeholder: the device credential and onboarding key lookup of the sync engine fills this; until
// then no bearer is known, and callers already treat that as "no bearer".
Result<std::string> resolve_sync_bearer(const std::filesystem::path&, const std::string&) {
  return fail("no sync credential is stored");
}

}  // namespace pos
