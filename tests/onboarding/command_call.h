#pragma once
// One application command called through the command bridge as the page calls it, with a
// responder that records the reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "desktop/command_bridge.h"

namespace pos::testing_support {

// The reply of a synchronous command of the bridge whose application data folder is `app_data_dir`.
inline Result<Json> call_command(const std::optional<std::filesystem::path>& app_data_dir,
                                 const std::string& name, Json args = Json::object()) {
  CommandBridge bridge;
  bridge.spawn_blocking = [](std::function<void()> task) { task(); };
  bridge.hardware.app_data_dir = app_data_dir;
  std::optional<Result<Json>> reply;
  webshell::CommandCall call{name, std::move(args), "main",
                             webshell::Responder(name, [&reply](Result<Json> r) { reply.emplace(std::move(r)); })};
  EXPECT_TRUE(desktop_invoke_handler(bridge, call)) << name;
  if (!reply) return fail(name + " sent no reply");
  return std::move(*reply);
}

}  // namespace pos::testing_support
