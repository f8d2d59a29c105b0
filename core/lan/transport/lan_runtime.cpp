#include "core/lan/transport/lan_runtime.h"

namespace pos {

const LanRuntime& lan_runtime() {
  static const LanRuntime runtime;
  return runtime;
}

const LanRuntime& lan_runtime(const ApiState& state) { return state.lan != nullptr ? *state.lan : lan_runtime(); }

}  // namespace pos
