#pragma once
// The till's start-up as the shell runs it, once, on the main thread, before the loop handles
// anything else: settle the data scope and the industry, start the local services, open the store.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.h"
#include "core/hardware/window_host.h"

namespace pos {

// Starts the embedded environment, the schema bundle and the local API on `port` (the executable
// owns the environment text, the bundles and the route prefixes).
using StartLocalServices = std::function<Status(uint16_t port)>;

inline constexpr uint16_t kDefaultLocalApiPort = 5000;

// Fails with the reason start-up cannot go on: no application data directory, or the local
// services' error (also logged as "[native] <error>"). A store that cannot be opened is only logged.
// A staged update is installed first (the process ends there when an installer takes over); on
// the first start after one took effect, a thread brings the main window of `windows` forward.
Status desktop_setup_hook(uint16_t port, const StartLocalServices& start_local_services, WindowHost* windows);

// The industry the till was onboarded for, after the onboarding folder has been put in place; 0
// while it is not onboarded. Also sets active_industry_code.
int64_t prepare_active_industry(const std::filesystem::path& app_data_dir);

}  // namespace pos
