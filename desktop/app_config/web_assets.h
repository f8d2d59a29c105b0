#pragma once
// The web front end as the executable carries it: every file of the built page, Brotli-compressed
// in a static table sorted by key, with the script hashes its content-security policy names. The
// table is generated at build time by pos_web_asset_tool; nothing of the page is read from disk.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pos::app_config {

struct ContentSecurityPolicy;

struct EmbeddedAsset {
  std::string_view key;     // "/" + the file's path in the build folder, "/" separated
  std::string_view brotli;  // the file's bytes, Brotli-compressed
  std::size_t size;         // the uncompressed size
};

struct PageScriptHashes {
  std::string_view key;                     // an HTML asset
  std::span<const std::string_view> hashes;  // its inline scripts, in document order
};

// Script hashes are source expressions: "'sha256-" + standard Base64 of the SHA-256 + "'".
struct AssetTable {
  std::string_view source_dir;  // the folder the build embedded
  std::span<const EmbeddedAsset> assets;  // sorted by key (byte order)
  std::span<const std::string_view> global_script_hashes;  // one per .js file, keys in case-insensitive order
  std::span<const PageScriptHashes> page_script_hashes;
};

// The table built from the front end this executable ships (generated).
const AssetTable& embedded_web_assets();

// Exact-key lookup; allocates nothing. nullptr when the key is not in the table.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);
// The inline-script hashes recorded for an HTML key; empty for any other key.
std::span<const std::string_view> page_script_hashes(const AssetTable& table, std::string_view key);
// The asset's original bytes; fails when the stored data does not decode to its recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// html, js, css, woff2, png, ico and svg by their extension; anything else application/octet-stream.
std::string_view asset_content_type(std::string_view key);

// The first key tried for a requested path: one trailing "/" dropped, percent-escapes decoded
// (invalid UTF-8 becoming U+FFFD), one leading "/" dropped, "" read as "index.html", then "/" put
// in front.
std::string asset_key_for_path(std::string_view path);

struct ServedAsset {
  std::string_view key;  // the asset actually served
  std::string_view content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// Serves a path of the application origin: its key, else key + ".html", else key + "/index.html",
// else the boot page "/index.html", so an unknown path gets the page and its router. Fails (404
// "asset_not_found") only when the table has no boot page, and (500) when stored data is corrupt.
Result<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy, std::string_view path);

}  // namespace pos::app_config
