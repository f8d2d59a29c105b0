/*
 * Decides whether a block of bytes was signed with a given minisign key and which release the
 * signer named for it. Key and signature arrive as Base64 of whole minisign text files, so each is
 * decoded twice: first to UTF-8 text, then line by line to binary fields. verify_parsed checks the
 * data's signature and then the global signature that covers the trusted comment. Only after both
 * hold does verify_signed_release read the version and file from that comment and compare them
 * with what the caller expects.
 */
#include "core/updater/update_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "core/updater/version_order.h"

namespace pos {
namespace {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";

// Gives 0 to 63, or -1 for anything else. "=" is among the rest, so padding in the middle of a
// text is rejected as an invalid symbol.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); the offset of the
// first bad byte otherwise.
std::optional<size_t> first_invalid_utf8(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = bytes[i];
    size_t extra = 0;
    // The smallest code point that needs this many bytes. The bytes C0 80 decode to 0, below the
    // two-byte minimum of 0x80, and are refused as overlong.
    uint32_t min = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = lead & 0x07;
    } else {
      return i;
    }
    // The sequence would run past the end: with one byte left, a two-byte lead already fails here,
    // before bytes[i + 1] is read.
    if (i + extra >= bytes.size()) return i;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // The offset reported is that of the lead byte, even when a later byte of the sequence is the
    // bad one.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += extra + 1;
  }
  return std::nullopt;
}

Result<std::string> decode_text(std::string_view base64) {
  Result<std::vector<uint8_t>> bytes = decode_base64_strict(base64);
  if (!bytes) return fail("base64 decode failed: " + bytes.error().message);
  if (std::optional<size_t> bad = first_invalid_utf8(*bytes)) {
    return fail("not valid utf-8: invalid byte at offset " + std::to_string(*bad));
  }
  return std::string(bytes->begin(), bytes->end());
}

// The lines of a minisign file without their line ends; a final empty line is dropped.
std::vector<std::string_view> file_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
  // line in the middle is kept and counts as a line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct MinisignKey {
  std::array<uint8_t, kKeyIdSize> key_id{};
  std::array<uint8_t, kPublicKeySize> key{};
};

// `signature` covers the data or its digest, depending on `prehashed`; `global_signature` covers
// the 64 bytes of `signature` followed by `trusted_comment`, which is stored without its prefix.
struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, kKeyIdSize> key_id{};
  std::array<uint8_t, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<uint8_t, kSignatureSize> global_signature{};
};

// The untrusted comment may be absent here, unlike in parse_signature, so a bare key line is
// accepted too. Lines after the key line are ignored.
Result<MinisignKey> parse_public_key(std::string_view text) {
  std::vector<std::string_view> lines = file_lines(text);
  size_t at = 0;
  if (at < lines.size() && lines[at].starts_with(kUntrustedCommentPrefix)) ++at;
  if (at >= lines.size()) return fail("no key line");
  Result<std::vector<uint8_t>> bytes = decode_base64_strict(lines[at]);
  if (!bytes) return fail("key line: " + bytes.error().message);
  if (bytes->size() != 2 + kKeyIdSize + kPublicKeySize) return fail("key line has the wrong length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("unsupported key algorithm");
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdSize, kPublicKeySize, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines = file_lines(text);
  // Lines beyond the fourth are ignored; the indexing below relies on there being at least four.
  if (lines.size() < 4) return fail("a signature has four lines");
  if (!lines[0].starts_with(kUntrustedCommentPrefix)) return fail("first line is not an untrusted comment");
  Result<std::vector<uint8_t>> sig = decode_base64_strict(lines[1]);
  if (!sig) return fail("signature line: " + sig.error().message);
  if (sig->size() != 2 + kKeyIdSize + kSignatureSize) return fail("signature line has the wrong length");
  MinisignSignature parsed;
  // Only the case of the second letter tells the two algorithms apart: "ED" signs a digest, "Ed"
  // the data itself.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    parsed.prehashed = true;
  } else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return fail("unsupported signature algorithm");
  }
  std::copy_n(sig->begin() + 2, kKeyIdSize, parsed.key_id.begin());
  std::copy_n(sig->begin() + 2 + kKeyIdSize, kSignatureSize, parsed.signature.begin());
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return fail("third line is not a trusted comment");
  // The prefix has to go: the global signature is made over the text after it, so keeping it would
  // fail every check.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  Result<std::vector<uint8_t>> global = decode_base64_strict(lines[3]);
  if (!global) return fail("global signature line: " + global.error().message);
  if (global->size() != kSignatureSize) return fail("global signature has the wrong length");
  std::copy_n(global->begin(), kSignatureSize, parsed.global_signature.begin());
  return parsed;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Ed25519 does its own hashing, so no digest is named at init and the message is passed in one
// call. Only a return of 1 counts as verified; 0 and negative errors both give false.
bool ed25519_verifies(const MinisignKey& key, const std::array<uint8_t, kSignatureSize>& signature,
                      const uint8_t* message, size_t size) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) == 1;
}

Result<std::vector<uint8_t>> blake2b512(std::string_view data) {
  // Sized for the largest digest OpenSSL knows, then cut to the length it reports.
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1) {
    return fail("cannot compute BLAKE2b-512");
  }
  digest.resize(size);
  return digest;
}

Status verify_parsed(std::string_view data, const MinisignSignature& sig, const MinisignKey& key) {
  // The id is only a label that gives a clearer error than a failed signature would; the Ed25519
  // checks below are what decide.
  if (sig.key_id != key.key_id) return fail("the signature was made with another key (key id mismatch)");
  bool data_ok = false;
  if (sig.prehashed) {
    Result<std::vector<uint8_t>> digest = blake2b512(data);
    if (!digest) return digest.error();
    data_ok = ed25519_verifies(key, sig.signature, digest->data(), digest->size());
  } else {
    data_ok = ed25519_verifies(key, sig.signature, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  if (!data_ok) return fail("the signature does not match the data");
  // Including the signature's bytes ties the comment to this one signature, so a comment taken
  // from another release signed with the same key does not verify here.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (!ed25519_verifies(key, sig.global_signature, reinterpret_cast<const uint8_t*>(global.data()), global.size())) {
    return fail("the trusted comment's global signature does not match");
  }
  return {};
}

}  // namespace

// Collects six bits per symbol and emits a byte whenever eight are there. "QQ==" has symbols 16
// and 16: 12 bits, 1040 in all, of which the top eight give 65 ("A") and the low four are zero. An
// empty text decodes to no bytes, and the callers' length checks have to refuse it.
Result<std::vector<uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
  size_t padding = 0;
  // At most two "=" are taken as padding. In "====" the first two remain as symbols and fail at
  // offset 0.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int bit_count = 0;
  const size_t symbols = text.size() - padding;
  for (size_t i = 0; i < symbols; ++i) {
    int value = base64_value(text[i]);
    if (value < 0) return fail("invalid symbol at offset " + std::to_string(i));
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> bit_count));
      // Drops the bits already emitted, so `bits` never holds more than twelve and ends as just
      // the unused remainder. "QR==" leaves a 1 there and is refused, although its whole byte is
      // the same as that of "QQ==".
      bits &= (1u << bit_count) - 1;
    }
  }
  // What the last symbol carries beyond whole bytes must be zero, or two texts would decode alike.
  if (bits != 0) return fail("invalid last symbol at offset " + std::to_string(symbols - 1));
  return out;
}

namespace {

// The trusted comment of a signature that holds for `data`.
Result<std::string> verified_trusted_comment(std::string_view data, std::string_view signature,
                                             std::string_view public_key) {
  // The key is decoded and parsed first, so a broken key is reported as such whatever state the
  // signature is in.
  Result<std::string> key_text = decode_text(public_key);
  if (!key_text) return key_text.error();
  Result<MinisignKey> key = parse_public_key(*key_text);
  if (!key) return fail("invalid updater public key: " + key.error().message);
  Result<std::string> signature_text = decode_text(signature);
  if (!signature_text) return signature_text.error();
  Result<MinisignSignature> parsed = parse_signature(*signature_text);
  if (!parsed) return fail("invalid package signature: " + parsed.error().message);
  if (Status verified = verify_parsed(data, *parsed, *key); !verified) {
    return fail("signature verification failed: " + verified.error().message);
  }
  // Reached only when both signatures hold, so callers never see a comment that failed.
  return std::move(parsed->trusted_comment);
}

bool is_comment_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Runs the full check, global signature included, but does not look at what the comment says.
Status verify_update_signature(std::string_view data, std::string_view signature, std::string_view public_key) {
  Result<std::string> comment = verified_trusted_comment(data, signature, public_key);
  if (!comment) return comment.error();
  return {};
}

// Cuts the comment into pieces at spaces and tabs. "timestamp:1 file:setup.exe version:1.2.0"
// gives version 1.2.0 and file setup.exe. A file name cannot contain a space: "file:my setup.exe"
// gives "my", and the rest is passed over as an unknown piece. This function checks no signature
// itself.
Result<SignedRelease> read_release_comment(std::string_view trusted_comment) {
  std::optional<std::string> version;
  std::optional<std::string> file;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    while (!rest.empty() && is_comment_space(rest.front())) rest.remove_prefix(1);
    // Stays zero when only trailing blanks were left; the empty piece matches no key and the loop
    // ends.
    size_t length = 0;
    while (length < rest.size() && !is_comment_space(rest[length])) ++length;
    const std::string_view piece = rest.substr(0, length);
    rest.remove_prefix(length);
    std::optional<std::string>* field =
        piece.starts_with("version:") ? &version : piece.starts_with("file:") ? &file : nullptr;
    if (field == nullptr) continue;
    // The first colon splits key from value, so a value may contain colons of its own.
    const size_t colon = piece.find(':');
    // Two values for one key leave it open which the signer meant.
    if (*field) return fail("the release's signed comment names its " + std::string(piece.substr(0, colon)) + " twice");
    *field = std::string(piece.substr(colon + 1));
  }
  if (!version) return fail("the release's signed comment names no version");
  if (!is_semantic_version(*version)) {
    return fail("the release's signed comment names the version \"" + *version + "\", not a semantic version");
  }
  // A bare "file:" is treated like a missing one.
  if (!file || file->empty()) return fail("the release's signed comment names no file");
  return SignedRelease{std::move(*version), std::move(*file)};
}

Result<SignedRelease> verify_signed_release(std::string_view data, std::string_view signature,
                                            std::string_view public_key, std::string_view version,
                                            std::string_view file) {
  Result<std::string> comment = verified_trusted_comment(data, signature, public_key);
  if (!comment) return comment.error();
  Result<SignedRelease> release = read_release_comment(*comment);
  if (!release) return release.error();
  // Compared as text, not by version order, so 1.2.0 and 1.2.0+1 differ. This stops a genuine
  // older release from being offered under a newer number in the unsigned manifest.
  if (release->version != version) {
    return fail("the release's signed comment names version " + release->version + ", not " + std::string(version));
  }
  // Ties the bytes to the name they are stored under, so another file signed for the same version
  // is refused.
  if (release->file != file) {
    return fail("the release's signed comment names the file " + release->file + ", not " + std::string(file));
  }
  return release;
}

}  // namespace pos
