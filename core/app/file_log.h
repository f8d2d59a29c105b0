#pragma once
// The one diagnostic log: lines appended to logs/YYYY-MM-DD.log (UTC) under a base directory.
// Logging never fails towards the caller; a line that cannot be written is dropped.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos {

// Writes "<time> [LEVEL] [target] message\n" under `base`, or under the process-wide log base
// directory when `base` is absent; dropped when neither is known.
void append_log_line(const std::optional<std::filesystem::path>& base, std::string_view level,
                     std::string_view target, std::string_view message);

// Creates <dir>/logs and returns it.
Result<std::filesystem::path> ensure_logs_dir(const std::filesystem::path& dir);
// Creates <dir>/logs; the first call in the process also makes `dir` the log base directory.
void init_log_base_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> log_base_dir();

// An INFO line with target "app" under the application data directory (or a temp fallback).
void write_app_log(std::string_view message);
void log_app_message(const std::string& message);

// Shorthands for lines under the process-wide base.
void log_info(std::string_view target, std::string_view message);
void log_warn(std::string_view target, std::string_view message);
void log_error(std::string_view target, std::string_view message);

}  // namespace pos
