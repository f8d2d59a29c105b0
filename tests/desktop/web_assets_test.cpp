/*
 * Checks the embedded web asset tables: what the build put in them, how a request path picks an
 * asset, and which script hashes reach the content security policy. One helper walks a table's
 * source folder and compares it with the table in both directions, and it runs on the shipped
 * table and on a small fixture table. The remaining tests use the fixture's known files, or a
 * hand-built broken table, to pin exact keys, bodies, hashes and error codes. The source folders
 * are read while the tests run, so they must still exist where the tables say they do.
 */
#include "desktop/app_config/web_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/app_config/content_security_policy.h"

namespace pos::app_config {
// The table the build makes from tests/desktop/fixture_dist with the same tool.
const AssetTable& fixture_web_assets();

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  // Binary mode keeps line endings as they are on disk; translated ones would break the byte
  // comparison and the hashes.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the quoted form in which a policy lists a script hash. A SHA-256 digest is 32 bytes,
// which base64 turns into 44 characters.
std::string sha256_expression(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // Large enough for any digest: 64 bytes encode to 88 characters, and EVP_EncodeBlock also writes
  // a terminating NUL that its returned length leaves out.
  unsigned char base64[128];
  int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(length)) + "'";
}

std::string lower(std::string text) {
  // Taking the character as unsigned matters because std::tolower is undefined for negative values
  // other than EOF, which bytes above 0x7F become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Checks a generated table against the folder it was made from: the same files, each decoding to
// its exact bytes, and one hash per script in case-insensitive key order.
void expect_table_matches_folder(const AssetTable& table) {
  fs::path folder(table.source_dir);
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) keys.push_back("/" + entry.path().lexically_relative(folder).generic_string());
  }
  // Equal counts, together with the lookup of each key below, rule out extra entries in the table.
  // It is an ASSERT because the later checks mean little once the sets differ.
  ASSERT_EQ(table.assets.size(), keys.size());
  // Assets are in plain byte order of their keys, unlike the script hashes, which ignore case.
  ASSERT_TRUE(std::is_sorted(table.assets.begin(), table.assets.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }));
  std::vector<std::string> scripts;
  for (const std::string& key : keys) {
    const EmbeddedAsset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr) << key;
    Result<std::string> bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_bytes(folder / key.substr(1))) << key;
    // The extension is matched without regard to case, so a file ending in ".JS" counts as a
    // script too.
    if (lower(key).ends_with(".js")) scripts.push_back(key);
  }
  std::sort(scripts.begin(), scripts.end(), [](const std::string& a, const std::string& b) {
    // Keys that differ only in case fall back to byte order, which keeps the expected order the
    // same whatever order the directory walk gave.
    return lower(a) != lower(b) ? lower(a) < lower(b) : a < b;
  });
  ASSERT_EQ(table.global_script_hashes.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(table.global_script_hashes[i], sha256_expression(read_bytes(folder / scripts[i].substr(1)))) << scripts[i];
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(table.global_script_hashes[i].size(), 53u);
  }
}

TEST(WebAssets, TheShippedTableHoldsExactlyItsFolder) { expect_table_matches_folder(embedded_web_assets()); }

TEST(WebAssets, TheFixtureTableHoldsExactlyItsFolder) {
  const AssetTable& table = fixture_web_assets();
  expect_table_matches_folder(table);
  ASSERT_EQ(table.global_script_hashes.size(), 3u);
  // Case-insensitive order: alpha, app, Beta (byte order would put Beta first).
  EXPECT_EQ(table.global_script_hashes[0], sha256_expression("export const alpha = 1;\n"));
  EXPECT_EQ(table.global_script_hashes[2], sha256_expression("export const beta = 2;\n"));
}

TEST(WebAssets, PageHashesCoverInlineScriptsOnly) {
  const AssetTable& table = fixture_web_assets();
  // The script with src and the one inside a comment are not inline scripts; the browser hashes
  // the text after turning CR LF into LF.
  std::span<const std::string_view> index = page_script_hashes(table, "/index.html");
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0], sha256_expression("window.first = 1;\nwindow.second = 2;"));
  // The script text holds the closing tag in two pieces, so the inline script does not end early
  // and the hash covers the whole statement.
  EXPECT_EQ(index[1], sha256_expression("window.last = \"</scr\" + \"ipt\";"));
  EXPECT_TRUE(page_script_hashes(table, "/about.html").empty());
  // A script file is not a page, so it has no entry and the lookup gives an empty list.
  EXPECT_TRUE(page_script_hashes(table, "/assets/app.js").empty());
  EXPECT_EQ(table.page_script_hashes.size(), 3u) << "one entry per HTML file";
}

// A path that matches no asset, even after adding .html or /index.html, ends at the boot page.
// Escapes are decoded before the lookup, matching is case-sensitive, and one trailing slash is
// ignored: "/docs/" and "/docs" give the same page.
TEST(WebAssets, PathRulesAndFallbacks) {
  const AssetTable& table = fixture_web_assets();
  ContentSecurityPolicy policy = content_security_policy("https://cloud.test");
  struct Case {
    std::string_view path;
    std::string_view served;
    std::string_view content_type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "application/octet-stream"},
      {"/a b.txt", "/a b.txt", "application/octet-stream"},
      {"/%61ssets/style.css", "/assets/style.css", "text/css"},
      {"%ff", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
      {"/ASSETS/app.js", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/fonts/sample.woff2", "/fonts/sample.woff2", "font/woff2"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/empty.txt", "/empty.txt", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    Result<ServedAsset> served = serve_asset(table, policy, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.served) << c.path;
    EXPECT_EQ(served->content_type, c.content_type) << c.path;
    // The policy goes with HTML only, and that follows what is served, not what was asked for:
    // "/assets/missing.js" falls back to the boot page and so carries one.
    EXPECT_EQ(served->content_security_policy.has_value(), c.content_type == "text/html") << c.path;
  }
  // The byte FF is not valid UTF-8 and becomes U+FFFD, whose UTF-8 form is these three bytes; the
  // missing leading slash is added.
  EXPECT_EQ(asset_key_for_path("%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(asset_key_for_path("/a%2Fb"), "/a/b");
}

TEST(WebAssets, TheBootPageCarriesThePolicyWithItsHashes) {
  const AssetTable& table = fixture_web_assets();
  ContentSecurityPolicy policy = content_security_policy("https://cloud.test");
  Result<ServedAsset> page = serve_asset(table, policy, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, read_bytes(fs::path(table.source_dir) / "index.html"));
  std::string expected_scripts = "script-src 'self'";
  // Order matters because the text is searched for as one piece: 'self', then the table-wide
  // hashes, then those of the page itself.
  for (std::string_view hash : table.global_script_hashes) (expected_scripts += ' ') += hash;
  for (std::string_view hash : page_script_hashes(table, "/index.html")) (expected_scripts += ' ') += hash;
  ASSERT_TRUE(page->content_security_policy);
  // The added semicolon proves that the directive ends after the last hash, with no further source
  // behind it.
  EXPECT_NE(page->content_security_policy->find(expected_scripts + ";"), std::string::npos)
      << *page->content_security_policy;
  EXPECT_NE(page->content_security_policy->find("style-src 'self' 'unsafe-inline';"), std::string::npos);

  Result<ServedAsset> sheet = serve_asset(table, policy, "/assets/style.css");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->body, "body { color: #0f172a; }\n");
  EXPECT_FALSE(sheet->content_security_policy.has_value());
}

TEST(WebAssets, MissingBootPageAndCorruptDataAreErrors) {
  // The length is given because the data contains zero bytes; without it the view would stop after
  // two. The data does not decompress, which drives the 500 case below.
  static constexpr EmbeddedAsset kBroken[] = {{"/app.js", std::string_view("\x1b\x03\x00\x00", 4), 4}};
  AssetTable table{"", kBroken, {}, {}};
  ContentSecurityPolicy policy = content_security_policy("https://cloud.test");

  // This table has no /index.html, so the fallback has nothing to serve and the result is a 404
  // instead of a page.
  Result<ServedAsset> missing = serve_asset(table, policy, "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().http_status, 404);
  EXPECT_EQ(missing.error().code, "asset_not_found");

  Result<ServedAsset> corrupt = serve_asset(table, policy, "/app.js");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().http_status, 500);
  // An empty table gives null for a lookup, so callers must check the pointer before using it.
  EXPECT_EQ(find_asset(AssetTable{}, "/index.html"), nullptr);
}

}  // namespace
}  // namespace pos::app_config
