#include "core/updater/staged_update.h"

namespace pos {

// placeholder: the updater's staging and start-up installer fill this; until then nothing is ever
// staged, so there is nothing to apply.
bool apply_staged_update_at_startup() { return false; }

}  // namespace pos
