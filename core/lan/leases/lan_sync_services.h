#pragma once
// The LAN cluster's answers to the sync engine, as the start-up hands them to the sync runtime.
#include <memory>

#include "core/sync/lan_services.h"

namespace pos {

std::shared_ptr<const LanServices> lan_sync_services();

}  // namespace pos
