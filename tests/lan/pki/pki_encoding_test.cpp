/*
 * Pins down the encodings beneath the LAN certificates: base64, DER elements, DER times, the
 * identity URI and the certificate reader built on them. The lower layers are tested with literal
 * inputs and exact error texts. The certificate tests then use the test CA to issue real
 * certificates, read them back and compare fields. For shapes the CA does not issue, helpers take
 * a certificate apart with the DER reader and put it together again with their own writer.
 */
#include "core/lan/pki/pki_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lan/pki/terminal_key.h"
#include "tests/support/lan_test_ca.h"

namespace pos {
namespace {

using test::LanTestCa;
using test::TerminalCertRequest;

// The leading "=" keeps decoded bytes apart from error texts, so an empty result reads "=" and the
// byte 0x41 reads "=41".
std::string outcome(const Result<Bytes>& read) {
  if (!read) return read.error().message;
  std::string hex;
  for (uint8_t b : *read) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return "=" + hex;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One DER element with a length of the shortest form.
Bytes der(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    // From 128 on, the first length octet has its high bit set and counts the octets that follow.
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    // Two octets, high one first: 300 is 0x012C and gives 82 01 2C. They hold at most 65 535,
    // which bounds the content this helper can wrap.
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The certificate with its TBS elements from position 7 on replaced by `tail`.
Bytes with_tbs_tail(const Bytes& certificate, const std::vector<Bytes>& tail) {
  // Content drops an element's tag and length, while element keeps them. Descending goes through
  // content; copying uses element, so the copied parts stay byte for byte the same.
  auto parts = read_der_elements(read_der_element(certificate, 0)->content);
  auto tbs = read_der_elements((*parts)[0].content);
  Bytes tbs_content;
  // In X.509 version 3 these seven are version, serial number, signature algorithm, issuer,
  // validity, subject and public key; the optional parts come after them.
  for (size_t i = 0; i < 7; ++i) tbs_content.insert(tbs_content.end(), (*tbs)[i].element.begin(), (*tbs)[i].element.end());
  for (const auto& element : tail) tbs_content.insert(tbs_content.end(), element.begin(), element.end());
  // Both enclosing lengths are written anew because the tail changes the size. The signature is
  // copied as it was and no longer fits the new TBS, so the result serves for parsing, not for
  // verifying.
  Bytes content = der(0x30, tbs_content);
  content.insert(content.end(), (*parts)[1].element.begin(), (*parts)[1].element.end());
  content.insert(content.end(), (*parts)[2].element.begin(), (*parts)[2].element.end());
  return der(0x30, content);
}

TEST(LanPki, Base64FollowsItsOwnRules) {
  // White space is dropped first, then at most two "=" at the end, and padding is optional. Any
  // "=" still left is an invalid character, as in "QQ===". "QR==" gives 0x41 like "QQ==", because
  // the four bits beyond the first byte are ignored. One character over a multiple of four carries
  // just 6 bits, less than a byte, and counts as truncated.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "="},
      {"=", "="},
      {"==", "="},
      {"QQ==", "=41"},
      {"QQ", "=41"},
      {"QQ=\n", "=41"},
      {"QR==", "=41"},
      {" Q\tU\fJ\rD\n", "=414243"},
      {"A", "base64: truncated input"},
      {"AAAAA", "base64: truncated input"},
      {"QQ=x", "base64: invalid character 0x3d"},
      {"QU-D", "base64: invalid character 0x2d"},
      {"QQ===", "base64: invalid character 0x3d"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(pki_base64_decode(text)), expected) << text;

  // Lengths 0 to 6 meet each remainder of 3 at least twice, so full groups and both paddings
  // occur. The byte values wrap past 255: 0xF0 + 37 is 277 and becomes 0x15.
  for (size_t n = 0; n < 7; ++n) {
    Bytes bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(0xF0 + i * 37));
    std::string text = pki_base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(*pki_base64_decode(text), bytes);
  }
  // Two bytes make 16 bits, written as three characters and one pad. The decoder does without the
  // pad, but the encoder writes it.
  EXPECT_EQ(pki_base64_encode(as_bytes("AB")), "QUI=");
}

TEST(LanPki, DerElementLengths) {
  struct Case {
    Bytes buffer;
    std::string message;  // empty: reads
  };
  // The header announces 0x0100 = 256 content bytes and 255 follow, so the content is exactly one
  // byte short.
  Bytes long_header{0x04, 0x82, 0x01, 0x00};
  long_header.resize(long_header.size() + 255);
  // 0x80 is the indefinite length and 0x85 announces five length octets; both are refused by that
  // octet alone, even though the five octets spell a length of 1 that would fit. The last case
  // writes length 5 in the long form, where the short one would do, and is still read.
  const std::vector<Case> cases{
      {{0x30, 0x80, 0x00, 0x00}, "DER: unsupported length encoding"},
      {{0x30, 0x85, 0, 0, 0, 0, 1, 0}, "DER: unsupported length encoding"},
      {long_header, "DER: content overruns buffer"},
      {{}, "DER: truncated tag"},
      {{0x30}, "DER: truncated length"},
      {{0x30, 0x82, 0x01}, "DER: truncated long length"},
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, ""},
  };
  for (const auto& c : cases) {
    auto read = read_der_element(c.buffer, 0);
    EXPECT_EQ(read ? std::string() : read.error().message, c.message);
  }
  auto element = read_der_element({0x04, 0x81, 0x05, 1, 2, 3, 4, 5, 0x05, 0x00}, 0);
  EXPECT_EQ(element->content, (Bytes{1, 2, 3, 4, 5}));
  // Three header bytes and five of content end at 8, where the next element starts; bytes after
  // the element are no error for the single read.
  EXPECT_EQ(element->next_offset, 8u);
  EXPECT_EQ(read_der_elements({0x04, 0x81, 0x05, 1, 2, 3, 4, 5, 0x05, 0x00})->size(), 2u);
  EXPECT_TRUE(read_der_elements({})->empty());
  // The first element is complete, but the list as a whole fails when a later one is cut off.
  EXPECT_EQ(read_der_elements({0x05, 0x00, 0x04}).error().message, "DER: truncated length");
}

TEST(LanPki, UtcTimesAsUnixMilliseconds) {
  // Two-digit years below 50 belong to the 2000s and the others to the 1900s, so "49" is 2049 and
  // "50" is 1950, a negative time. 1 March 2000 checks the leap day of a year divisible by 400.
  // The form is fixed at six digit pairs and "Z": missing seconds or a four-digit year are
  // refused. A plus sign in a pair is read as part of the number, a blank is not, and non-ASCII
  // bytes are reported before the form is.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"700101000000Z", "0"},
      {"000301000000Z", "951868800000"},
      {"491231235959Z", "2524607999000"},
      {"500101000000Z", "-631152000000"},
      {"7001010000Z", "DER: unsupported time encoding '7001010000Z'"},
      {"20500101000000Z", "DER: unsupported time encoding '20500101000000Z'"},
      {"7a0101000000Z", "DER: non-numeric time"},
      {"70+101000000Z", "0"},
      {"7 0101000000Z", "DER: non-numeric time"},
      {"\xff\x30", "DER: time not ASCII"},
  };
  for (const auto& [text, expected] : cases) {
    auto read = parse_der_time(as_bytes(text));
    EXPECT_EQ(read ? std::to_string(*read) : read.error().message, expected) << text;
  }
}

TEST(LanPki, IdentityUri) {
  using Id = TerminalIdentity;
  // A slash may stand in the tenant but not in the terminal, and no part may be empty.
  const std::vector<std::pair<std::string, std::optional<Id>>> cases{
      {"pos://tenant/t1/branch/b1/terminal/x", Id{"t1", "b1", "x"}},
      {"pos://tenant/a/b/branch/b1/terminal/x", Id{"a/b", "b1", "x"}},
      {"pos://tenant/t1/branch/b1/terminal/x/y", std::nullopt},
      {"pos://tenant//branch/b1/terminal/x", std::nullopt},
      {"pos://tenant/t1/branch//terminal/x", std::nullopt},
      {"pos://tenant/t1/branch/b1/terminal/", std::nullopt},
      {"https://tenant/t1/branch/b1/terminal/x", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(parse_identity_uri(uri), expected) << uri;
}

TEST(LanPki, CertificatesIssuedByTheTestCa) {
  LanTestCa ca;
  auto key = generate_terminal_key();
  ASSERT_TRUE(key);
  TerminalCertRequest request;
  // A key made here, not by the CA, lets the test recognise it in the parsed certificate.
  request.subject_key = key->public_key;
  Bytes certificate = ca.issue(request);

  auto parsed = parse_der_certificate(certificate);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The signature covers the exact TBS bytes with their header, so the parser has to hand back the
  // original slice for verification to succeed.
  EXPECT_EQ(parsed->to_be_signed, LanTestCa::reencoded_tbs(certificate));
  EXPECT_EQ(parsed->public_key, key->public_key);
  EXPECT_EQ(parsed->identity_uri, "pos://tenant/t1/branch/b1/terminal/x");
  EXPECT_EQ(parsed->not_before_ms, request.not_before_unix_s * 1000);
  EXPECT_EQ(parsed->not_after_ms, request.not_after_unix_s * 1000);
  EXPECT_FALSE(parsed->is_ca);
  EXPECT_EQ(parsed->issuer_common_name, "Tenant CA");
  EXPECT_EQ(parsed->subject_common_name, "x");
  EXPECT_TRUE(ed25519_verify(ca.public_key(), as_text(parsed->to_be_signed), parsed->signature));

  LanTestCa other("Other CA");
  // Parsing succeeds for a foreign issuer too: the parser does not judge who signed, and callers
  // have to verify the signature themselves.
  auto foreign = parse_der_certificate(other.issue(request));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(ed25519_verify(ca.public_key(), as_text(foreign->to_be_signed), foreign->signature));

  std::string pem = LanTestCa::to_pem(certificate);
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  // The body runs from after the first line break to the END line. Its own line breaks need no
  // removal, since the decoder skips white space.
  size_t body = pem.find('\n') + 1;
  EXPECT_EQ(*pki_base64_decode(pem.substr(body, pem.find("-----END") - body)), certificate);
  EXPECT_TRUE(parse_der_certificate(ca.certificate_der())->is_ca);
}

TEST(LanPki, CertificateShapes) {
  LanTestCa ca;
  auto parse = [&](const TerminalCertRequest& request) { return parse_der_certificate(ca.issue(request)); };
  TerminalCertRequest two_uris;
  // Of two identity URIs in one certificate the last one is reported.
  two_uris.extra_uris = {"pos://tenant/t2/branch/b2/terminal/y"};
  EXPECT_EQ(parse(two_uris)->identity_uri, "pos://tenant/t2/branch/b2/terminal/y");
  TerminalCertRequest critical;
  // X.509 puts a boolean between the identifier and the value of a critical extension; the reader
  // has to step over it to find the names.
  critical.critical_alt_names = true;
  critical.ca = true;
  auto critical_read = parse(critical);
  EXPECT_EQ(critical_read->identity_uri, "pos://tenant/t1/branch/b1/terminal/x");
  EXPECT_TRUE(critical_read->is_ca);

  // This certificate carries both an identity and the CA flag, so the checks below can see both
  // vanish with the extensions.
  Bytes with_extensions = ca.issue(critical);
  auto extensions = read_der_elements(read_der_elements(read_der_element(with_extensions, 0)->content)->at(0).content)
                        ->at(7)
                        .element;
  // Extensions are read at position 7 only. The first tail has none; the second puts an element
  // tagged 0x81, the issuer's unique id in X.509, in front and moves them to position 8. Either
  // way the certificate parses, but without identity or CA flag.
  for (const auto& tail : {std::vector<Bytes>{}, std::vector<Bytes>{der(0x81, {0x00, 0x01}), extensions}}) {
    auto read = parse_der_certificate(with_tbs_tail(with_extensions, tail));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->identity_uri);
    EXPECT_FALSE(read->is_ca);
  }

  TerminalCertRequest version_1;
  // X.509 leaves the version element out of a version 1 certificate, which shifts the others
  // forward; the reader refuses the shape instead of taking fields from the wrong places.
  version_1.version_1 = true;
  EXPECT_EQ(parse(version_1).error().message, "DER: TBS shape mismatch");
  TerminalCertRequest late;
  // From 2050 on X.509 writes times with a four-digit year, which parse_der_time refuses. The last
  // second of 2049 is thus the latest readable end, and one second later the whole certificate
  // fails.
  late.not_after_unix_s = 2'524'608'000;  // 2050-01-01
  EXPECT_EQ(parse(late).error().message, "DER: unsupported time encoding '20500101000000Z'");

  // A signature BIT STRING without even its unused-bits octet.
  auto parts = read_der_elements(read_der_element(with_extensions, 0)->content);
  Bytes content = parts->at(0).element;
  content.insert(content.end(), parts->at(1).element.begin(), parts->at(1).element.end());
  content.insert(content.end(), {0x03, 0x00});
  EXPECT_EQ(parse_der_certificate(der(0x30, content)).error().message, "DER: signature bits missing");
  // The outer sequence holds just the TBS here, without algorithm and signature.
  EXPECT_EQ(parse_der_certificate(der(0x30, parts->at(0).element)).error().message, "DER: certificate shape mismatch");
}

}  // namespace
}  // namespace pos
