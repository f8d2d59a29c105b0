#pragma once
// Where a store lives: the industry folders of the application data directory, the scope
// directories inside them and the files of one store.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace pos {

inline constexpr const char* kStoreFileName = "pos-local.sqlite";
inline constexpr const char* kActiveIndustryFileName = "active-industry.txt";
// The store's small marker and record files: readable by all, written by the till's user.
inline constexpr std::filesystem::perms kMarkerFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// "_onboarding" for 0, the industry's folder for 1..7, "retail" for anything else.
std::string industry_folder_name(int64_t industry_code);

// The active industry code 1..7, or nothing for a missing, unreadable or out-of-range file.
std::optional<int64_t> read_active_industry(const std::filesystem::path& app_data_dir);
Status write_active_industry(const std::filesystem::path& app_data_dir, int64_t industry_code);

// Moves <dir>/_onboarding to the industry's folder unless that folder already exists.
Status relocate_onboarding_scope(const std::filesystem::path& app_data_dir, int64_t industry_code);
// Removes <dir>/_onboarding unless it holds the pending onboarding store.
Status cleanup_stale_onboarding_scope(const std::filesystem::path& app_data_dir);

// The store file followed by its -wal, -shm and -journal companions.
std::array<std::filesystem::path, 4> store_file_paths(const std::filesystem::path& store_file);

// <scope>/pos-local.sqlite.
std::filesystem::path store_file_path(const std::filesystem::path& scope_dir);
// The name of a store in every process-wide table: its file path as (lossy) UTF-8 text.
std::string store_key_text(const std::filesystem::path& store_file);

// A scope's store file and its key text. Joining a path splits it into its components again,
// which costs a few thousand instructions: a small read asked for both several times, so each
// thread keeps those of the scopes it used last.
struct StoreLocation {
  std::filesystem::path file;  // store_file_path(scope)
  std::string key;             // store_key_text(file)
};
std::shared_ptr<const StoreLocation> store_location(const std::filesystem::path& scope_dir);

}  // namespace pos
