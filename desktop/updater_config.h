#pragma once
// The updater's view of this build: feed, key, version and platform names.
#include "core/updater/update_feed.h"

namespace pos {

UpdaterConfig desktop_updater_config();

}  // namespace pos
