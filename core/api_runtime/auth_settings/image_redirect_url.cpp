#include "core/api_runtime/auth_settings/image_redirect_url.h"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace pos {
namespace {

struct SpecialScheme {
  std::string_view name;
  uint16_t default_port;
};

// "file" is special to the standard as well, but a picture is never a file of this machine.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};

enum class Part { userinfo, host, path, query, fragment };

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What RFC 3986 allows unencoded in each part, less what the standard encodes besides
// (";" and "=" of user and password, "'" of a special query).
bool keeps(unsigned char c, Part part) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '(': case ')': case '*': case '+': case ',':
      return true;
    case '\'':
      return part != Part::query;
    case ';': case '=':
      return part != Part::userinfo;
    case ':': case '@': case '/':
      return part == Part::path || part == Part::query || part == Part::fragment;
    case '?':
      return part == Part::query || part == Part::fragment;
    default:
      return false;
  }
}

// Percent-encodes every byte the part may not hold as it is; an escape "%XY" stays as sent.
void append_encoded(std::string& out, std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.append(text.substr(i, 3));
      i += 2;
    } else if (keeps(c, part)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// Blanks and C0 controls at both ends go, and tab, CR and LF anywhere.
std::string strip_input(std::string_view url) {
  size_t begin = 0;
  size_t end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : url.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The scheme's length: a letter, then letters, digits, "+", "-" or ".", then ":".
std::optional<size_t> scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  size_t i = 1;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') break;
    ++i;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  return i;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The path of a special address with its "." and ".." segments resolved; always begins with "/".
std::string resolve_path(std::string_view path) {
  if (!path.empty()) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

struct Authority {
  std::string_view username;
  std::string_view password;
  std::string_view host;       // as written, brackets included for an IPv6 address
  std::string_view port;       // digits only, maybe empty
};

// Splits an authority the standard's way: the last "@" ends the user part, a ":" outside brackets
// starts the port. Nothing when the standard refuses the authority.
std::optional<Authority> split_authority(std::string_view authority, bool host_required) {
  Authority out;
  size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
    size_t colon = credentials.find(':');
    out.username = credentials.substr(0, colon);
    if (colon != std::string_view::npos) out.password = credentials.substr(colon + 1);
  }
  std::string_view rest;
  if (host_port.starts_with('[')) {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = host_port.substr(0, close + 1);
    rest = host_port.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    std::string_view inner = out.host.substr(1, out.host.size() - 2);
    if (!boost::urls::parse_ipv6_address(inner)) return std::nullopt;
  } else {
    size_t colon = host_port.find(':');
    out.host = host_port.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host_port.substr(colon);
  }
  if (!rest.empty()) {
    if (out.host.empty()) return std::nullopt;
    out.port = rest.substr(1);
    uint32_t value = 0;
    for (char c : out.port) {
      if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
  }
  if (host_required && out.host.empty()) return std::nullopt;
  return out;
}

std::optional<uint16_t> port_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
  return static_cast<uint16_t>(value);
}

// Code points the standard refuses in a host: in every host, and besides in a domain.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

ImageUrlCheck verdict(ImageUrlVerdict v) { return ImageUrlCheck{v, {}}; }

// A scheme this check never redirects for: the verdict is only "invalid" where the standard
// refuses the address too, so the answer's code matches what a browser would make of it.
ImageUrlCheck check_other_scheme(std::string_view scheme, std::string_view rest) {
  if (scheme == "file") {
    if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\')) {
      return verdict(ImageUrlVerdict::not_allowed);
    }
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
    const bool drive_letter = host.size() == 2 && is_alpha(static_cast<unsigned char>(host[0])) &&
                              (host[1] == ':' || host[1] == '|');
    // Escapes are left undecoded: a file address never redirects, so only its plain refusals
    // decide between the two answers.
    if (!drive_letter) {
      for (char c : host) {
        if (c != '%' && is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
          return verdict(ImageUrlVerdict::invalid);
        }
      }
    }
    return verdict(ImageUrlVerdict::not_allowed);
  }
  if (!rest.starts_with("//")) return verdict(ImageUrlVerdict::not_allowed);  // an opaque path
  rest.remove_prefix(2);
  std::optional<Authority> authority = split_authority(rest.substr(0, rest.find_first_of("/?#")), false);
  if (!authority) return verdict(ImageUrlVerdict::invalid);
  if (!authority->host.starts_with('[')) {
    for (char c : authority->host) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return verdict(ImageUrlVerdict::invalid);
    }
  }
  return verdict(ImageUrlVerdict::not_allowed);
}

}  // namespace

ImageUrlCheck check_image_url(std::string_view url, std::string_view allowed_host) {
  const std::string input = strip_input(url);
  std::optional<size_t> scheme_end = scheme_length(input);
  if (!scheme_end) return verdict(ImageUrlVerdict::invalid);
  std::string scheme;
  for (char c : std::string_view(input).substr(0, *scheme_end)) scheme.push_back(lower(c));
  std::string_view rest = std::string_view(input).substr(*scheme_end + 1);

  const SpecialScheme* special = nullptr;
  for (const SpecialScheme& candidate : kSpecialSchemes) {
    if (candidate.name == scheme) special = &candidate;
  }
  if (special == nullptr) return check_other_scheme(scheme, rest);

  // Any run of "/" and "\" opens the authority; "/", "\", "?" and "#" end it.
  size_t start = rest.find_first_not_of("/\\");
  rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  size_t authority_end = rest.find_first_of("/\\?#");
  std::optional<Authority> authority = split_authority(rest.substr(0, authority_end), true);
  if (!authority) return verdict(ImageUrlVerdict::invalid);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  size_t path_end = rest.find_first_of("?#");
  std::string path(rest.substr(0, path_end));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  if (rest.starts_with('?')) {
    size_t hash = rest.find('#');
    query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) fragment = rest.substr(1);

  // The address in RFC 3986 form, for Boost.URL to read.
  std::string text = scheme + "://";
  if (!authority->username.empty() || !authority->password.empty()) {
    append_encoded(text, authority->username, Part::userinfo);
    if (!authority->password.empty()) {
      text.push_back(':');
      append_encoded(text, authority->password, Part::userinfo);
    }
    text.push_back('@');
  }
  if (authority->host.starts_with('[')) {
    text.append(authority->host);
  } else {
    append_encoded(text, authority->host, Part::host);
  }
  if (!authority->port.empty()) text.append(":").append(authority->port);
  append_encoded(text, resolve_path(path), Part::path);
  if (query) {
    text.push_back('?');
    append_encoded(text, *query, Part::query);
  }
  if (fragment) {
    text.push_back('#');
    append_encoded(text, *fragment, Part::fragment);
  }

  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return verdict(ImageUrlVerdict::invalid);
  boost::urls::url location(*parsed);
  if (location.host_type() != boost::urls::host_type::name) {
    return verdict(ImageUrlVerdict::not_allowed);
  }
  std::string host;
  bool ascii = true;
  for (char c : location.host()) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
    } else if (is_forbidden_domain_byte(byte)) {
      return verdict(ImageUrlVerdict::invalid);
    }
    host.push_back(lower(c));
  }
  // A non-ASCII host would need the standard's IDNA mapping to compare; the allowed host is ASCII,
  // and refusing is never looser than the standard.
  if (!ascii || host != allowed_host) return verdict(ImageUrlVerdict::not_allowed);

  location.set_host_name(host);
  std::optional<uint16_t> port = port_number(authority->port);
  if (!port || *port == special->default_port) {
    location.remove_port();
  } else {
    location.set_port_number(*port);
  }
  return ImageUrlCheck{ImageUrlVerdict::redirect, std::string(location.buffer())};
}

}  // namespace pos
