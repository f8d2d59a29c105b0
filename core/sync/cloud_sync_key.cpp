#include "core/sync/cloud_sync_key.h"

namespace pos {

Status activate_cloud_sync_key(const ApiState&) {
  // placeholder: the sync engine's credential bootstrap fills this (device credential migration,
  // then ensure_sync_credential for the logged-in tenant); until then no key is fetched and cloud
  // sync waits for it.
  return {};
}

}  // namespace pos
