// Build-time tool: turns a built front end (a folder such as frontend/dist) into a C++ source that
// holds every file Brotli-compressed in a key-sorted static table, with the script hashes the page's
// content-security policy needs. The executable then serves the page without touching the disk.
//
//   pos_web_asset_tool --dir <folder> --out <file.cpp> --function <name> [--fallback <folder>]
//
// The generated file defines `const pos::app_config::AssetTable& pos::app_config::<name>()`.
// --fallback names the folder to embed when --dir does not exist (a checkout without a front-end
// project). The tool runs on every build: it fingerprints the input first and leaves an up-to-date
// output untouched, so nothing recompiles unless the front end's output really changed.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dir;
  fs::path out;
  std::string function;
  std::optional<fs::path> fallback;
};

struct InputFile {
  std::string key;  // "/" + path relative to the folder, "/" separated
  std::string bytes;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "pos_web_asset_tool: %s\n", message.c_str());
  std::exit(1);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(suffix[i])) return false;
  }
  return true;
}

bool starts_with_ci(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != ascii_lower(word[i])) return false;
  }
  return true;
}

size_t find_ci(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (starts_with_ci(text, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string sha256_source_expression(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    die("SHA-256 failed");
  }
  unsigned char base64[EVP_MAX_MD_SIZE * 2];
  int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<size_t>(base64_size)) + "'";
}

// The browser hashes an inline script's text after the HTML parser has turned CR LF and lone CR
// into LF, so the build must hash the same text or a page saved with Windows line ends would be
// refused its own scripts.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The text of every <script> element without a src attribute, in document order. Comments are
// skipped; the content of a script runs to the first "</script" whatever it holds, as in HTML.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  size_t pos = 0;
  while (pos < html.size()) {
    if (html.compare(pos, 4, "<!--") == 0) {
      size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    bool opens_script = html[pos] == '<' && starts_with_ci(html, pos + 1, "script") &&
                        pos + 7 < html.size() &&
                        (is_html_space(html[pos + 7]) || html[pos + 7] == '>' || html[pos + 7] == '/');
    if (!opens_script) {
      ++pos;
      continue;
    }
    size_t i = pos + 7;
    bool has_src = false;
    bool tag_closed = false;
    while (i < html.size()) {
      while (i < html.size() && (is_html_space(html[i]) || html[i] == '/')) ++i;
      if (i >= html.size()) break;
      if (html[i] == '>') {
        ++i;
        tag_closed = true;
        break;
      }
      size_t name_start = i;
      while (i < html.size() && !is_html_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      std::string name;
      for (size_t k = name_start; k < i; ++k) name.push_back(ascii_lower(html[k]));
      if (name == "src") has_src = true;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && is_html_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          size_t close = html.find(html[i], i + 1);
          i = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
        }
      }
    }
    if (!tag_closed) break;
    size_t end = find_ci(html, "</script", i);
    std::string_view content = html.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!has_src) scripts.push_back(normalize_newlines(content));
    if (end == std::string_view::npos) break;
    size_t after = html.find('>', end);
    pos = after == std::string_view::npos ? html.size() : after + 1;
  }
  return scripts;
}

std::string brotli_compress(const std::string& bytes) {
  size_t capacity = std::max<size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::string out(capacity, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal (split over lines) holding exactly `bytes`. Octal escapes are always three
// digits, so a following digit can never join them.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
      line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      line += 4;
    }
  }
  out += "\"";
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::vector<InputFile> read_folder(const fs::path& dir) {
  std::vector<InputFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::optional<std::string> bytes = read_file(it->path());
    if (!bytes) die("cannot read " + it->path().string());
    files.push_back({"/" + it->path().lexically_relative(dir).generic_string(), std::move(*bytes)});
  }
  if (ec) die("cannot walk " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
  return files;
}

// Covers the inputs, the options that shape the output, and the tool itself, so a rebuilt tool
// that writes differently regenerates every table.
std::string fingerprint(const Options& options, const fs::path& source, const std::vector<InputFile>& files) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  auto feed = [&](std::string_view part) {
    std::string size = std::to_string(part.size()) + ":";
    EVP_DigestUpdate(ctx, size.data(), size.size());
    EVP_DigestUpdate(ctx, part.data(), part.size());
  };
  std::optional<std::string> self = read_file("/proc/self/exe");
  feed(self.value_or("unknown tool"));
  feed(options.function);
  feed(source.string());
  for (const InputFile& file : files) {
    feed(file.key);
    feed(file.bytes);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

bool case_insensitive_less(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = ascii_lower(a[i]);
    char y = ascii_lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // keys differing only in case keep one fixed order
}

std::string generate(const Options& options, const fs::path& source, const std::vector<InputFile>& files,
                     const std::string& print) {
  std::ostringstream out;
  out << "// web-asset-fingerprint " << print << "\n";
  out << "// Generated by pos_web_asset_tool from " << source.generic_string() << "; do not edit.\n";
  out << "#include \"desktop/app_config/web_assets.h\"\n\nnamespace {\n\n";
  out << "using pos::app_config::AssetTable;\nusing pos::app_config::EmbeddedAsset;\n";
  out << "using pos::app_config::PageScriptHashes;\n\n";

  std::vector<const InputFile*> scripts;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  if (!files.empty()) {
    out << "constexpr EmbeddedAsset kAssets[] = {\n";
    for (const InputFile& file : files) {
      std::string compressed = brotli_compress(file.bytes);
      out << "  {" << cpp_literal(file.key) << ",\n   std::string_view(" << cpp_literal(compressed) << ",\n    "
          << compressed.size() << "),\n   " << file.bytes.size() << "},\n";
      if (ends_with_ci(file.key, ".js")) scripts.push_back(&file);
      if (ends_with_ci(file.key, ".html")) {
        std::vector<std::string> hashes;
        for (const std::string& script : inline_scripts(file.bytes)) hashes.push_back(sha256_source_expression(script));
        pages.emplace_back(file.key, std::move(hashes));
      }
    }
    out << "};\n\n";
  }
  std::sort(scripts.begin(), scripts.end(),
            [](const InputFile* a, const InputFile* b) { return case_insensitive_less(a->key, b->key); });
  if (!scripts.empty()) {
    out << "constexpr std::string_view kGlobalScriptHashes[] = {\n";
    for (const InputFile* script : scripts) out << "  " << cpp_literal(sha256_source_expression(script->bytes)) << ",\n";
    out << "};\n\n";
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].second.empty()) continue;
    out << "constexpr std::string_view kPage" << i << "Hashes[] = {\n";
    for (const std::string& hash : pages[i].second) out << "  " << cpp_literal(hash) << ",\n";
    out << "};\n";
  }
  if (!pages.empty()) {
    out << "\nconstexpr PageScriptHashes kPageScriptHashes[] = {\n";
    for (size_t i = 0; i < pages.size(); ++i) {
      out << "  {" << cpp_literal(pages[i].first) << ", ";
      if (pages[i].second.empty()) {
        out << "{}";
      } else {
        out << "kPage" << i << "Hashes";
      }
      out << "},\n";
    }
    out << "};\n";
  }
  out << "\nconstexpr AssetTable kTable{\n  " << cpp_literal(source.generic_string()) << ",\n  "
      << (files.empty() ? "{}" : "kAssets") << ",\n  " << (scripts.empty() ? "{}" : "kGlobalScriptHashes")
      << ",\n  " << (pages.empty() ? "{}" : "kPageScriptHashes") << "};\n\n}  // namespace\n\n";
  out << "namespace pos::app_config {\nconst AssetTable& " << options.function << "() { return kTable; }\n"
      << "}  // namespace pos::app_config\n";
  return out.str();
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--dir") {
      options.dir = argv[i + 1];
    } else if (flag == "--out") {
      options.out = argv[i + 1];
    } else if (flag == "--function") {
      options.function = argv[i + 1];
    } else if (flag == "--fallback") {
      options.fallback = fs::path(argv[i + 1]);
    } else {
      die("unknown option " + std::string(flag));
    }
  }
  if (argc % 2 == 0 || options.dir.empty() || options.out.empty() || options.function.empty()) {
    die("usage: pos_web_asset_tool --dir <folder> --out <file.cpp> --function <name> [--fallback <folder>]");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  fs::path source = options.dir;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    if (!options.fallback) die(source.string() + " does not exist; build the front end first");
    source = *options.fallback;
    if (!fs::is_directory(source, ec)) die(source.string() + " does not exist");
  }
  source = fs::absolute(source).lexically_normal();
  std::vector<InputFile> files = read_folder(source);
  std::string print = fingerprint(options, source, files);

  if (std::optional<std::string> existing = read_file(options.out)) {
    std::string_view first_line = std::string_view(*existing).substr(0, existing->find('\n'));
    if (first_line == "// web-asset-fingerprint " + print) return 0;
  }
  std::string text = generate(options, source, files, print);
  fs::create_directories(options.out.parent_path(), ec);
  fs::path temp = options.out;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + temp.string());
  }
  fs::rename(temp, options.out, ec);
  if (ec) die("cannot write " + options.out.string() + ": " + ec.message());
  return 0;
}
