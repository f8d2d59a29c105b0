#pragma once
// The environment text built into the executable and the one lookup through which every
// deployment setting is read: the process environment first, the built-in text second.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

// The text the executable ships: a comment and the cloud origin, no secrets.
extern const std::string_view kBuiltinEnvText;
// The origin used when no usable POS_CLOUD_ORIGIN is found; equal to the built-in value.
extern const std::string_view kDefaultCloudOrigin;

using EmbeddedEnv = std::map<std::string, std::string>;

// Parses `text` and stores it as the process-wide EmbeddedEnv unless one is stored already.
void load_embedded_env(std::string_view text);
// The stored map, or nullptr before load_embedded_env.
const EmbeddedEnv* embedded_env();
// True once the text is loaded and holds at least one key.
bool embedded_env_loaded();

std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line);
std::optional<std::string> lookup_env_value(const std::string& key);
// The setting `key` when it is a positive whole number of at most `max_digits` digits, else nothing.
std::optional<uint64_t> lookup_positive_env_number(const std::string& key, size_t max_digits = 12);

std::string cloud_origin();
bool cloud_backend_configured();
std::vector<std::string> missing_cloud_config_keys();
bool direct_d1_credentials_present();

}  // namespace pos
