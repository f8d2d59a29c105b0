#pragma once
// What publishing or registering a tenant changed before a later step failed, taken back so that
// the till stays as unbound as it was: no answer of 200 unless the whole activation is stored.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/local_db/onboarding_state.h"

namespace pos {

class ActivationUndo {
 public:
  // `scope_dir` is where the tenant's store is laid down; `base` the application data folder when
  // the activation moves the till out of the onboarding scope (absent when it stays in place);
  // `document` the onboarding document as it was before the activation.
  ActivationUndo(std::filesystem::path scope_dir, std::optional<std::filesystem::path> base,
                 OnboardingStateFile document);

  // Removes a tenant scope the activation created, or puts the scope's onboarding document back,
  // and restores the till's industry. Best effort: it runs on a path that already failed.
  void run() const;

 private:
  std::filesystem::path scope_dir_;
  std::optional<std::filesystem::path> base_;
  OnboardingStateFile document_;
  bool scope_existed_ = true;
  int64_t industry_code_ = 0;
  std::optional<int64_t> industry_file_;
};

}  // namespace pos
