#include "core/sync/cloud_pull.h"

namespace pos {

// placeholder: the pull and the applying of pulled changes fill this; until then nothing is pulled.
Result<int64_t> pull_from_cloud(const ApiState&) { return int64_t{0}; }

}  // namespace pos
