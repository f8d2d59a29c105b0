/*
 * Maps an industry code to a folder under the application data directory, keeps the active code in
 * a small text file, and moves or deletes the onboarding folder according to what is on disk.
 * Calls that change the disk report through an error_code, whose message becomes the returned
 * Status. The path helpers at the end build on one another: store_location joins the scope with
 * the store's file name, derives the key text from the result and keeps the pair for the calling
 * thread.
 */
#include "core/local_db/store_scope.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/json.h"
#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"
#include "platform/atomic_file.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// The link itself is examined, not its target, so a dangling symlink counts as present. An entry
// that can't be examined counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

std::string industry_folder_name(int64_t industry_code) {
  switch (industry_code) {
    case 0: return "_onboarding";
    case 2: return "pharmacy";
    case 3: return "salon";
    case 4: return "restaurant";
    case 5: return "hotel";
    case 6: return "invoicing";
    case 7: return "hospital";
    // Code 1 has no case of its own, so 1, 8 and -5 all end here.
    default: return "retail";
  }
}

std::optional<int64_t> read_active_industry(const fs::path& app_data_dir) {
  std::ifstream in(app_data_dir / kActiveIndustryFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  bool negative = false;
  if (trimmed.front() == '+' || trimmed.front() == '-') {
    negative = trimmed.front() == '-';
    trimmed.remove_prefix(1);
  }
  if (trimmed.empty()) return std::nullopt;
  // Accumulated as a negative number so that the whole signed 64-bit range parses.
  int64_t value = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Checked before the multiplication, which would otherwise overflow. With value at
    // -922337203685477580, digit 8 passes and gives exactly INT64_MIN, while digit 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  // Code 0 is refused too: the onboarding scope is never reported as an active industry. "+3" and
  // "007" are accepted as 3 and 7.
  if (value < 1 || value > 7) return std::nullopt;
  return value;
}

Status write_active_industry(const fs::path& app_data_dir, int64_t industry_code) {
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return fail(ec.message());
  ec = platform::write_file_atomically(app_data_dir / kActiveIndustryFileName,
                                       std::to_string(industry_code), kMarkerFileMode);
  if (ec) return fail(ec.message());
  return {};
}

Status relocate_onboarding_scope(const fs::path& app_data_dir, int64_t industry_code) {
  if (industry_code == 0) return {};
  fs::path source = app_data_dir / "_onboarding";
  // Codes outside 1..7 fall to retail through the folder table.
  fs::path target = app_data_dir / industry_folder_name(industry_code);
  if (!entry_exists(source)) return {};
  // With both folders present nothing moves and the call still succeeds.
  if (entry_exists(target)) return {};
  std::error_code ec;
  fs::rename(source, target, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status cleanup_stale_onboarding_scope(const fs::path& app_data_dir) {
  fs::path onboarding = app_data_dir / "_onboarding";
  if (!entry_exists(onboarding)) return {};
  if (entry_exists(onboarding / "_pending" / kStoreFileName)) return {};
  std::error_code ec;
  fs::remove_all(onboarding, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::array<fs::path, 4> store_file_paths(const fs::path& store_file) {
  const auto& base = store_file.native();
  return {store_file, fs::path(base + "-wal"), fs::path(base + "-shm"), fs::path(base + "-journal")};
}

fs::path store_file_path(const fs::path& scope_dir) { return scope_dir / kStoreFileName; }

std::string store_key_text(const fs::path& store_file) { return lossy_path_text(store_file); }

std::shared_ptr<const StoreLocation> store_location(const fs::path& scope_dir) {
  // Both values depend on the scope's text alone, so a kept pair never goes stale. A till works
  // in one scope; a few more cover the tests and the onboarding's move.
  struct Kept {
    fs::path::string_type scope;
    std::shared_ptr<const StoreLocation> location;
  };
  constexpr size_t kKeptScopes = 4;
  thread_local std::array<Kept, kKeptScopes> kept;
  thread_local size_t next_replaced = 0;
  for (const Kept& one : kept) {
    // An unused slot has an empty scope text, which would match an empty scope_dir; the location
    // test rules it out.
    if (one.location && one.scope == scope_dir.native()) return one.location;
  }
  fs::path file = store_file_path(scope_dir);
  std::string key = store_key_text(file);
  auto location = std::make_shared<const StoreLocation>(StoreLocation{std::move(file), std::move(key)});
  // Slots are refilled in turn, not by recent use: a fifth scope takes slot 0. Callers still
  // holding the replaced pair keep it alive through their shared_ptr.
  kept[next_replaced] = Kept{scope_dir.native(), location};
  next_replaced = (next_replaced + 1) % kKeptScopes;
  return location;
}

}  // namespace pos
