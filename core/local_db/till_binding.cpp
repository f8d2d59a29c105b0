/*
 * Answers from the stored onboarding document whether the till is bound, and hands out the one
 * process-wide lock under which onboarding changes run.
 */
#include "core/local_db/till_binding.h"

#include <optional>
#include <utility>

#include "core/local_db/document_layer.h"
#include "core/local_db/onboarding_state.h"

namespace pos {

Result<bool> till_is_bound(const std::filesystem::path& scope_dir) {
  Result<std::optional<Json>> stored = read_document(scope_dir, "onboarding");
  if (!stored.ok()) {
    return fail(500, "native_api_state_sqlite_read_failed", stored.error().message);
  }
  if (!*stored || (*stored)->is_null()) return false;
  std::optional<OnboardingStateFile> document = onboarding_state_from_json(**stored);
  // Absent and null were answered above, so this is stored content that does not parse.
  if (!document) return true;
  return document->state == kOnboardingBound;
}

std::unique_lock<std::mutex> lock_onboarding_changes() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace pos
