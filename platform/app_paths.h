#pragma once
// Where the till keeps its files on this machine.
#include <filesystem>
#include <optional>

namespace pos::platform {

// The application's identifier; it names the per-user data and configuration folders.
inline constexpr const char* kAppIdentifier = "quorvel";

// POS_APP_DATA_DIR when set, else $XDG_DATA_HOME/quorvel, else ~/.local/share/quorvel.
// Absent only when none of these can be resolved. The folder is not created here.
std::optional<std::filesystem::path> application_data_dir();

// $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel.
std::optional<std::filesystem::path> application_config_dir();

// The folder holding the running executable (the shell's resource directory).
std::filesystem::path resource_dir();

// The path of the running executable.
std::filesystem::path executable_path();

// The system temporary directory.
std::filesystem::path temp_dir();

}  // namespace pos::platform
