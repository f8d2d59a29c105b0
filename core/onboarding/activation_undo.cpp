/*
 * Takes a snapshot when constructed and puts it back in run(), so an instance must exist before
 * the activation's first write.
 */
#include "core/onboarding/activation_undo.h"

#include <system_error>
#include <utility>

#include "core/app/active_industry.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "core/local_db/store_scope.h"

namespace pos {
namespace fs = std::filesystem;

ActivationUndo::ActivationUndo(fs::path scope_dir, std::optional<fs::path> base,
                               OnboardingStateFile document)
    : scope_dir_(std::move(scope_dir)), base_(std::move(base)), document_(std::move(document)) {
  std::error_code ec;
  // A failed existence check counts as existing, so run() never deletes a folder it could not
  // prove was new.
  scope_existed_ = fs::exists(scope_dir_, ec) || ec;
  industry_code_ = active_industry_code();
  if (base_) industry_file_ = read_active_industry(*base_);
}

void ActivationUndo::run() const {
  // Without a base the till stayed in place, so the folder is kept and only its document is
  // rewritten.
  if (base_ && !scope_existed_) {
    // The store must give up its connection and cached documents before its files go.
    clear_cached_state(scope_dir_);
    std::error_code ignored;
    fs::remove_all(scope_dir_, ignored);
  } else {
    (void)save_onboarding_state(scope_dir_, document_);
  }
  set_active_industry_code(industry_code_);
  if (!base_) return;
  // No industry read at construction means the file is removed.
  if (industry_file_) {
    (void)write_active_industry(*base_, *industry_file_);
  } else {
    std::error_code ignored;
    fs::remove(*base_ / kActiveIndustryFileName, ignored);
  }
}

}  // namespace pos
