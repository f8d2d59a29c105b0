/*
 * Serves the page's paths from a table of Brotli-compressed files. serve_asset turns the path into
 * a key, finds an asset through a chain of fallbacks, decompresses it and, for HTML, adds a
 * content-security policy built with the table's script hashes. Keys and types are views into the
 * table or into literals, while body and policy are strings of their own. Nothing is cached, so
 * each request decompresses its asset again.
 */
#include "desktop/app_config/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/api_runtime/path_params.h"
#include "core/base/lossy_text.h"
#include "desktop/app_config/content_security_policy.h"

namespace pos::app_config {
namespace {

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // The size check above keeps this start position inside the text.
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      // Folds ASCII letters alone, independent of the locale, so "LOGO.PNG" still
                      // matches ".png".
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                      return lower(a) == lower(b);
                    });
}

constexpr std::string_view kHtmlType = "text/html";

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  // The search stops at the first key not below the wanted one, which may be a different key:
  // looking for "/a" can land on "/a.html". A table out of byte order would make existing keys
  // unfindable.
  return it != table.assets.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> page_script_hashes(const AssetTable& table, std::string_view key) {
  for (const PageScriptHashes& page : table.page_script_hashes) {
    if (page.key == key) return page.hashes;
  }
  return {};
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the count written. Data longer than
  // recorded ends without success, and shorter data fails the comparison below.
  size_t decoded = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &decoded,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail(500, "asset_decode_failed", "the embedded asset " + std::string(asset.key) + " does not decode");
  }
  return out;
}

std::string_view asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {".html", kHtmlType},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_ascii_ci(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::string asset_key_for_path(std::string_view path) {
  // Dropped before decoding, so a final slash written as an escape stays part of the key: "/a/"
  // gives "/a", but "/a%2F" gives "/a/".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = lossy_utf8(percent_decode(path));
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  return "/" + std::string(rest);
}

Result<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy, std::string_view path) {
  std::string key = asset_key_for_path(path);
  const EmbeddedAsset* asset = find_asset(table, key);
  if (!asset) asset = find_asset(table, key + ".html");
  if (!asset) asset = find_asset(table, key + "/index.html");
  if (!asset) asset = find_asset(table, "/index.html");
  if (!asset) return fail(404, "asset_not_found", "the embedded front end has no " + key + " and no boot page");

  Result<std::string> body = decompress_asset(*asset);
  if (!body) return std::move(body).error();
  // Key and type come from the asset found, not the path asked for, so an unknown path that falls
  // back to the boot page is labelled text/html and gets that page's policy.
  ServedAsset served{asset->key, asset_content_type(asset->key), std::move(*body), std::nullopt};
  if (served.content_type == kHtmlType) {
    served.content_security_policy =
        content_security_policy_header(policy, table.global_script_hashes, page_script_hashes(table, asset->key));
  }
  return served;
}

}  // namespace pos::app_config
