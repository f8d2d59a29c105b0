/*
 * Converts the binary forms the LAN PKI works with. Certificates are read in layers:
 * read_der_element cuts one element out of a buffer, read_der_elements repeats that to the
 * buffer's end, and parse_der_certificate walks the nested lists by position, leaving names, times
 * and extensions to helpers. parse_identity_uri splits the URI found among the extensions.
 * Elements are copied out, so results do not depend on the input's lifetime, and no state is
 * shared between calls.
 */
#include "core/lan/pki/pki_encoding.h"

#include <algorithm>
#include <array>

#include "core/base/lossy_text.h"

namespace pos {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string hex_octet(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{kHex[c >> 4], kHex[c & 0x0F]};
}

std::string bytes_text(const Bytes& bytes) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::vector<DerElement>> content_list(const DerElement& element) {
  return read_der_elements(element.content);
}

bool same_bytes(const Bytes& bytes, std::initializer_list<uint8_t> expected) {
  return bytes.size() == expected.size() && std::equal(bytes.begin(), bytes.end(), expected.begin());
}

// Text counts as valid when the lossy conversion leaves it unchanged. Characters are counted by
// skipping continuation octets (10xxxxxx), so the two octets C3 A9 count as one.
bool valid_utf8(const Bytes& bytes, size_t& characters) {
  characters = 0;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (lossy_utf8(text) != text) return false;
  for (uint8_t b : bytes) {
    if ((b & 0xC0) != 0x80) ++characters;
  }
  return true;
}

// A two-character field of a time: digits, with an optional leading sign.
bool time_field(const Bytes& text, size_t at, int64_t& out) {
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  // There is no bounds check here: the caller must make sure that at + 1 lies inside the text.
  // parse_der_time does so by fixing the length at 13 and reading from 10 at the latest.
  uint8_t first = text[at];
  uint8_t second = text[at + 1];
  // Only the first place may hold a sign: "+7" reads as 7 and "-7" as -7, while "7+" is refused.
  if (!digit(second)) return false;
  if (digit(first)) out = (first - '0') * 10 + (second - '0');
  else if (first == '+') out = second - '0';
  else if (first == '-') out = -(second - '0');
  else return false;
  return true;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last and keeps it out of the month formula. For 1970-01-01 the year becomes 1969, era 4
// and year of era 369; the day of year is 306 and the day of era 135080, so 584388 + 135080 -
// 719468 = 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates towards zero, so 399 is taken off a negative year first: year -1
  // falls in era -1, not era 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The subjectAltName and basicConstraints of the TBS element at position 7, when it is [3].
Status read_extensions(const DerElement& element, ParsedCertificate& out) {
  // The [3] element only wraps a sequence, and that sequence holds the extensions, hence two
  // layers to open. An empty wrapper leaves the defaults in place.
  auto wrapper = content_list(element);
  if (!wrapper) return std::move(wrapper).error();
  if (wrapper->empty()) return {};
  auto extensions = content_list(wrapper->front());
  if (!extensions) return std::move(extensions).error();
  for (const auto& extension : *extensions) {
    auto parts = content_list(extension);
    if (!parts) return std::move(parts).error();
    if (parts->empty()) continue;
    const Bytes& id = parts->front().element;
    bool alt_names = same_bytes(id, {0x06, 0x03, 0x55, 0x1D, 0x11});
    bool constraints = same_bytes(id, {0x06, 0x03, 0x55, 0x1D, 0x13});
    if (!alt_names && !constraints) continue;
    // The value is the last part, so an optional critical flag before it changes nothing.
    auto inner = read_der_element(parts->back().content, 0);
    // An extension's value is an octet string whose content is itself DER, so it has to be decoded
    // once more.
    if (!inner) return std::move(inner).error();
    auto values = content_list(*inner);
    if (!values) return std::move(values).error();
    if (alt_names) {
      for (const auto& name : *values) {
        // 0x86 is the context tag [6] of a URI name. Other kinds of name are skipped, and a later
        // URI replaces an earlier one.
        if (name.tag == 0x86) out.identity_uri = bytes_text(name.content);
      }
    } else if (!values->empty()) {
      const DerElement& flag = values->front();
      // An empty sequence means "not a CA" by default, and a first value that is not a boolean
      // (tag 0x01) also gives false.
      out.is_ca = flag.tag == 0x01 && !flag.content.empty() && flag.content[0] != 0;
    }
  }
  return {};
}

}  // namespace

Result<Bytes> pki_base64_decode(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') kept += c;
  }
  // Padding is cut after the white space is gone, so "QQ = =" works too. At most two signs are
  // removed; a further one reaches base64_value and is refused as character 0x3d.
  if (kept.size() >= 2 && kept.ends_with("==")) kept.resize(kept.size() - 2);
  else if (kept.ends_with("=")) kept.resize(kept.size() - 1);
  Bytes out;
  for (size_t at = 0; at < kept.size(); at += 4) {
    size_t group = std::min<size_t>(4, kept.size() - at);
    // One leftover character carries six bits, too few for an octet.
    if (group == 1) return fail("base64: truncated input");
    uint32_t bits = 0;
    for (size_t i = 0; i < group; ++i) {
      unsigned char c = static_cast<unsigned char>(kept[at + i]);
      int value = base64_value(c);
      if (value < 0) return fail("base64: invalid character 0x" + hex_octet(c));
      // The first character lands in the top six of 24 bits. "QUI" has the values 16, 20 and 8,
      // which give 0x414200; a group of three yields two octets, 0x41 and 0x42.
      bits |= static_cast<uint32_t>(value) << (18 - 6 * i);
    }
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (group >= 3) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (group == 4) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

std::string pki_base64_encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    size_t group = std::min<size_t>(3, bytes.size() - at);
    // Octets fill 24 bits from the top, and missing ones stay zero. A single 0x41 gives 0x410000,
    // whose first two sextets are both 16, so the result is "QQ==".
    uint32_t bits = static_cast<uint32_t>(bytes[at]) << 16;
    if (group > 1) bits |= static_cast<uint32_t>(bytes[at + 1]) << 8;
    if (group > 2) bits |= bytes[at + 2];
    out += kAlphabet[(bits >> 18) & 0x3F];
    out += kAlphabet[(bits >> 12) & 0x3F];
    out += group > 1 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
    out += group > 2 ? kAlphabet[bits & 0x3F] : '=';
  }
  return out;
}

Result<DerElement> read_der_element(const Bytes& buffer, size_t offset) {
  const size_t n = buffer.size();
  if (offset >= n) return fail("DER: truncated tag");
  if (offset + 1 >= n) return fail("DER: truncated length");
  DerElement out;
  out.tag = buffer[offset];
  uint8_t first = buffer[offset + 1];
  // The two checks above guarantee that this is at most n, so n - start below cannot wrap around.
  size_t start = offset + 2;
  size_t length = first;
  if (first >= 0x80) {
    // In the long form the low seven bits count the length octets that follow: 82 01 0A means a
    // length of 266. The indefinite form (0x80) and counts above four are refused.
    size_t octets = first & 0x7F;
    if (octets < 1 || octets > 4) return fail("DER: unsupported length encoding");
    if (octets > n - start) return fail("DER: truncated long length");
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | buffer[start + i];
    start += octets;
  }
  // Compared with the remaining space, not as start + length, so a huge length cannot overflow the
  // sum.
  if (length > n - start) return fail("DER: content overruns buffer");
  out.content.assign(buffer.begin() + start, buffer.begin() + start + length);
  out.element.assign(buffer.begin() + offset, buffer.begin() + start + length);
  out.next_offset = start + length;
  return out;
}

Result<std::vector<DerElement>> read_der_elements(const Bytes& buffer) {
  std::vector<DerElement> out;
  size_t offset = 0;
  while (offset < buffer.size()) {
    auto element = read_der_element(buffer, offset);
    if (!element) return std::move(element).error();
    // Each element takes at least two octets, so the offset grows on every round and the loop
    // ends. It is read here because the next line moves the element away.
    offset = element->next_offset;
    out.push_back(std::move(element).value());
  }
  return out;
}

Result<ParsedCertificate> parse_der_certificate(const Bytes& der) {
  auto certificate = read_der_element(der, 0);
  if (!certificate) return std::move(certificate).error();
  auto parts = content_list(*certificate);
  if (!parts) return std::move(parts).error();
  if (parts->size() < 3) return fail("DER: certificate shape mismatch");
  auto tbs = content_list((*parts)[0]);
  if (!tbs) return std::move(tbs).error();
  // The positions used below count the leading version element: 3 is the issuer, 4 the validity, 5
  // the subject and 6 the key info.
  if (tbs->size() < 7) return fail("DER: TBS shape mismatch");
  auto validity = content_list((*tbs)[4]);
  if (!validity) return std::move(validity).error();
  if (validity->size() < 2) return fail("DER: validity shape mismatch");
  auto key_info = content_list((*tbs)[6]);
  if (!key_info) return std::move(key_info).error();
  if (key_info->size() < 2) return fail("DER: SPKI shape mismatch");
  const DerElement& key_bits = (*key_info)[1];
  if (key_bits.tag != 0x03 || key_bits.content.size() < 2) return fail("DER: SPKI key bits mismatch");

  ParsedCertificate out;
  // The low five bits of a tag are its number, so [3], encoded as 0xA3, matches. With anything
  // else in this place identity_uri stays unset and is_ca false.
  if (tbs->size() > 7 && ((*tbs)[7].tag & 0x1F) == 3) {
    if (auto read = read_extensions((*tbs)[7], out); !read) return std::move(read).error();
  }
  // The whole element with its tag and length is kept, because that is what the signature is made
  // over.
  out.to_be_signed = (*parts)[0].element;
  const Bytes& signature_bits = (*parts)[2].content;
  if (signature_bits.empty()) return fail("DER: signature bits missing");
  // The first octet of a bit string counts its unused bits and is dropped: 65 octets of content
  // leave a 64-octet Ed25519 signature.
  out.signature.assign(signature_bits.begin() + 1, signature_bits.end());
  auto issuer = der_common_name((*tbs)[3].content);
  if (!issuer) return std::move(issuer).error();
  out.issuer_common_name = std::move(issuer).value();
  auto subject = der_common_name((*tbs)[5].content);
  if (!subject) return std::move(subject).error();
  out.subject_common_name = std::move(subject).value();
  auto not_before = parse_der_time((*validity)[0].content);
  if (!not_before) return std::move(not_before).error();
  auto not_after = parse_der_time((*validity)[1].content);
  if (!not_after) return std::move(not_after).error();
  out.not_before_ms = *not_before;
  out.not_after_ms = *not_after;
  // The unused-bits octet is dropped here as well; the size check on key_bits guarantees that at
  // least one key octet remains.
  out.public_key.assign(key_bits.content.begin() + 1, key_bits.content.end());
  return out;
}

Result<std::string> der_common_name(const Bytes& name_content) {
  auto names = read_der_elements(name_content);
  if (!names) return std::move(names).error();
  for (const auto& relative : *names) {
    auto attributes = content_list(relative);
    if (!attributes) return std::move(attributes).error();
    for (const auto& attribute : *attributes) {
      auto parts = content_list(attribute);
      if (!parts) return std::move(parts).error();
      if (parts->size() >= 2 && same_bytes((*parts)[0].element, {0x06, 0x03, 0x55, 0x04, 0x03})) {
        return bytes_text((*parts)[1].content);
      }
    }
  }
  return std::string();
}

Result<int64_t> parse_der_time(const Bytes& content) {
  size_t characters = 0;
  if (!valid_utf8(content, characters)) return fail("DER: time not ASCII");
  // back() is reached only when there are 13 characters, so it is never called on empty content.
  if (characters != 13 || content.back() != 'Z') {
    return fail("DER: unsupported time encoding '" + bytes_text(content) + "'");
  }
  // Thirteen characters in more than thirteen octets hold a non-ASCII one, which no field reads.
  if (content.size() != 13) return fail("DER: non-numeric time");
  std::array<int64_t, 6> fields{};
  // "260131120000Z" splits into 26, 1, 31, 12, 0 and 0; the closing Z was checked above.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!time_field(content, i * 2, fields[i])) return fail("DER: non-numeric time");
  }
  auto [yy, month, day, hour, minute, second] = fields;
  // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
  int64_t year = yy < 50 ? 2000 + yy : 1900 + yy;
  int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000;
}

std::optional<TerminalIdentity> parse_identity_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "pos://tenant/";
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = uri.substr(kPrefix.size());
  size_t branch_at = rest.find("/branch/");
  if (branch_at == std::string_view::npos) return std::nullopt;
  // 8 is the length of "/branch/", as 10 below is that of "/terminal/". The first occurrence of
  // each marker splits the text, so a change to a marker needs its number changed too.
  std::string_view after_tenant = rest.substr(branch_at + 8);
  size_t terminal_at = after_tenant.find("/terminal/");
  if (terminal_at == std::string_view::npos) return std::nullopt;
  TerminalIdentity out{std::string(rest.substr(0, branch_at)), std::string(after_tenant.substr(0, terminal_at)),
                       std::string(after_tenant.substr(terminal_at + 10))};
  if (out.tenant_id.empty() || out.branch_id.empty() || out.terminal_id.empty()) return std::nullopt;
  if (out.terminal_id.find('/') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace pos
