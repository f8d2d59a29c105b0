#include "core/sync/sync_trigger.h"

namespace pos {

void schedule_sync_soon(const ApiState&) {
  // placeholder: the sync engine's request flag, the 15-second fast-poll deadline and the start of
  // the sync worker thread fill this; without a worker there is nothing to wake.
}

}  // namespace pos
