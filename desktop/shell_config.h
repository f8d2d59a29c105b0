#pragma once
// The web-view shell's settings from the application context: identity, the main window, the
// embedded page with its policy, and the page-command rule.
#include <filesystem>

#include "desktop/app_config/app_context.h"
#include "desktop/webshell/shell_config.h"

namespace pos {

// `context` must outlive the shell: the page is served from its asset table.
webshell::ShellConfig shell_config_from_context(const app_config::Context& context,
                                                const std::filesystem::path& app_data_dir);

}  // namespace pos
