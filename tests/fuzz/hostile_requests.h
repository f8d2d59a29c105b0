#pragma once
// A seeded source of hostile requests for one route row: truncated, deeply nested, overflowing,
// non-UTF-8 and NUL-laden bodies, wrong types for every field name the code base reads,
// duplicate keys, and hostile query and path values. The same seed gives the same choices.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/api_runtime/route_table.h"

namespace pos::fuzz {

struct FuzzRequest {
  std::string method;
  std::string target;  // path and query, as sent on the wire
  std::string body;
  const char* kind = "";  // which hostile shape the body has, for the failure report
};

// Put into every password-like field; no error answer and no log line may ever hold it.
inline constexpr const char* kSecretMarker = "hunter2-fuzz-secret";

// The camelCase string literals of the sources under `source_dir` (the names a body member or a
// query parameter can have), sorted; a small built-in list when the sources are not there.
std::vector<std::string> field_names_from_sources(const std::filesystem::path& source_dir);

class HostileRequests {
 public:
  // `known_ids` are real ids of the till (its owner, stores, terminals), so that some hostile
  // requests reach past the lookup of their record.
  HostileRequests(uint64_t seed, std::vector<std::string> field_names, std::vector<std::string> known_ids);

  FuzzRequest next(const RouteRow& row);

 private:
  size_t pick(size_t count) { return static_cast<size_t>(random_() % count); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }

  std::string path_for(const RouteRow& row);
  std::string path_value();
  std::string query();
  std::string body(const char*& kind);
  std::string field_name();
  std::string json_value(int depth);
  // Members nest at most a few levels below `depth`.
  std::string object_of_fields(size_t count, bool hostile_only, int depth = 1);

  std::mt19937_64 random_;
  std::vector<std::string> field_names_;
  std::vector<std::string> known_ids_;
};

}  // namespace pos::fuzz
