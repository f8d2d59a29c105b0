/*
 * Parses KEY=value text into a map that is published once per process, and answers setting lookups
 * from the process environment first and that map second. A lookup made before load_embedded_env
 * sees the process environment alone. The number, cloud-origin and credential helpers all go
 * through lookup_env_value, so trimming, quoting and blank values are treated alike for each of
 * them.
 */
#include "core/embedded_env/embedded_env.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/text_helpers.h"

namespace pos {

const std::string_view kBuiltinEnvText =
    "# Tills enrol with a setup code and use a per-device credential; no shared secrets are embedded.\n"
    "POS_CLOUD_ORIGIN=https://cloud.quorvelpos.cloud\n";
const std::string_view kDefaultCloudOrigin = "https://cloud.quorvelpos.cloud";

namespace {

std::once_flag env_once;
// Set at most once and never freed, so a pointer read from it stays valid for the life of the
// process.
std::atomic<const EmbeddedEnv*> stored_env{nullptr};

// A value wrapped in one pair of matching quotes loses them; "" yields nothing.
std::optional<std::string> unquote(std::string value) {
  // The length test keeps a lone quote character from being taken as both ends of a pair.
  if (value.size() >= 2) {
    char first = value.front();
    if ((first == '"' || first == '\'') && value.back() == first) {
      value = value.substr(1, value.size() - 2);
      if (value.empty()) return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  std::string_view trimmed = trim_unicode(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  // The split is at the first '=', so A=b=c gives the key A and the value b=c.
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key(trim_unicode(trimmed.substr(0, eq)));
  if (key.empty()) return std::nullopt;
  std::string value(trim_unicode(trimmed.substr(eq + 1)));
  if (value.empty()) return std::nullopt;
  auto unquoted = unquote(std::move(value));
  if (!unquoted) return std::nullopt;
  return std::make_pair(std::move(key), std::move(*unquoted));
}

void load_embedded_env(std::string_view text) {
  auto map = std::make_unique<EmbeddedEnv>();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = end == std::string_view::npos ? text.substr(start)
                                                           : text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    // A key given twice keeps its last value; a later line with an empty value yields no pair and
    // leaves the earlier one.
    if (auto pair = parse_env_line(line)) (*map)[pair->first] = std::move(pair->second);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Only the first call stores its map. A later call still parses its text, but release() never
  // runs and the unique_ptr frees the result.
  std::call_once(env_once, [&] { stored_env.store(map.release()); });
}

const EmbeddedEnv* embedded_env() { return stored_env.load(); }

bool embedded_env_loaded() {
  const EmbeddedEnv* env = embedded_env();
  return env != nullptr && !env->empty();
}

std::optional<std::string> lookup_env_value(const std::string& key) {
  // A value that is blank, not valid UTF-8 or just an empty pair of quotes counts as unset and
  // falls through to the built-in text.
  if (const char* raw = std::getenv(key.c_str()); raw != nullptr && is_valid_utf8(raw)) {
    std::string value(trim_unicode(raw));
    if (!value.empty()) {
      if (auto unquoted = unquote(std::move(value))) return unquoted;
    }
  }
  if (embedded_env_loaded()) {
    const EmbeddedEnv& env = *embedded_env();
    if (auto it = env.find(key); it != env.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<uint64_t> lookup_positive_env_number(const std::string& key, size_t max_digits) {
  std::optional<std::string> text = lookup_env_value(key);
  // The digit limit keeps the sum below from overflowing: any limit up to 19 digits fits 64 bits.
  if (!text || text->empty() || text->size() > max_digits) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::string cloud_origin() {
  auto value = lookup_env_value("POS_CLOUD_ORIGIN");
  // "off" is a switch and not an address, so it gives the default origin here;
  // cloud_backend_configured is where the switch takes effect.
  if (value && *value != "off") return *value;
  return std::string(kDefaultCloudOrigin);
}

bool cloud_backend_configured() {
  auto value = lookup_env_value("POS_CLOUD_ORIGIN");
  // With the cloud switched off, the backend counts as configured only when all three direct
  // credentials are found.
  if (value && *value == "off") return direct_d1_credentials_present();
  return true;
}

std::vector<std::string> missing_cloud_config_keys() {
  if (cloud_backend_configured()) return {};
  return {"POS_CLOUD_ORIGIN"};
}

bool direct_d1_credentials_present() {
  for (const char* key : {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GOVERNANCE_D1_DATABASE_ID"}) {
    if (!lookup_env_value(key)) return false;
  }
  return true;
}

}  // namespace pos
