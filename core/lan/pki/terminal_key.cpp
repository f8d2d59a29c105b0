/*
 * Makes, loads and uses an Ed25519 key pair through OpenSSL, with the PKCS#8 bytes written and
 * parsed by hand. The public half is derived from the 32-octet seed on generation and again on
 * loading, so a stored public key is compared with the derived one and not taken as given. A new
 * key is read back through load_terminal_key before it is handed over. Enrolment signs with a
 * loaded key, while verification needs only the raw public key. Generating and loading both wipe
 * their local seed array before they return a key.
 */
#include "core/lan/pki/terminal_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/random.h"

namespace pos {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The writer emits these octets and the reader demands them unchanged, so a document that encodes
// the algorithm in any other way is refused.
constexpr uint8_t kEd25519Algorithm[] = {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70};

// Holds null when OpenSSL cannot build the key, so callers test the pointer before using it.
PkeyPtr private_key_of(const std::array<uint8_t, 32>& seed) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
                 &EVP_PKEY_free);
}

bool derive_public_key(const std::array<uint8_t, 32>& seed, std::array<uint8_t, 32>& public_key) {
  PkeyPtr key = private_key_of(seed);
  size_t size = public_key.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) == 1 && size == 32;
}

// Ed25519 does its own hashing, so no digest is named and the message goes through the one-shot
// call. An empty result means failure, since a real signature is 64 octets.
Bytes ed25519_sign(const std::array<uint8_t, 32>& seed, std::string_view message) {
  PkeyPtr key = private_key_of(seed);
  DigestPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Bytes signature(64);
  size_t size = signature.size();
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, reinterpret_cast<const uint8_t*>(message.data()),
                     message.size()) != 1 ||
      size != 64) {
    return {};
  }
  return signature;
}

// The document this till writes: version 2 with the public key after the seed.
Bytes write_pkcs8(const std::array<uint8_t, 32>& seed, const std::array<uint8_t, 32>& public_key) {
  // The length 0x51 is 81: 3 octets of version, 7 of algorithm, 36 of wrapped seed and 35 of
  // public key. With the two leading octets the document has 83.
  Bytes out{0x30, 0x51, 0x02, 0x01, 0x01};
  out.insert(out.end(), std::begin(kEd25519Algorithm), std::end(kEd25519Algorithm));
  // The outer length 0x22 is 34, the inner two-octet header and the 32-octet seed.
  out.insert(out.end(), {0x04, 0x22, 0x04, 0x20});
  out.insert(out.end(), seed.begin(), seed.end());
  // The length 0x21 is 33: a zero octet, which read_pkcs8 insists on, and the 32-octet key.
  out.insert(out.end(), {0x81, 0x21, 0x00});
  out.insert(out.end(), public_key.begin(), public_key.end());
  return out;
}

template <size_t N>
bool copy_exact(const Bytes& from, std::array<uint8_t, N>& to) {
  if (from.size() != N) return false;
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

// The seed and, when the document carries one, its public key. The document must be exactly one
// SEQUENCE: version, the Ed25519 algorithm, the wrapped seed, optional attributes [0] and, in
// version 2 only, the public key [1].
bool read_pkcs8(const Bytes& document, std::array<uint8_t, 32>& seed, std::optional<std::array<uint8_t, 32>>& stored) {
  auto outer = read_der_element(document, 0);
  // The element must end where the document ends, so trailing bytes are refused.
  if (!outer || outer->tag != 0x30 || outer->next_offset != document.size()) return false;
  auto parts = read_der_elements(outer->content);
  if (!parts || parts->size() < 3 || parts->size() > 5) return false;
  const auto& version = (*parts)[0];
  // The stored number is one less than the version's name: 0 is version 1 and 1 is version 2.
  if (version.tag != 0x02 || version.content.size() != 1 || version.content[0] > 1) return false;
  const bool has_public_key_form = version.content[0] == 1;
  const auto& algorithm = (*parts)[1];
  // With both ends given, std::equal also compares lengths, so a shorter or longer element does
  // not match.
  if (!std::equal(algorithm.element.begin(), algorithm.element.end(), std::begin(kEd25519Algorithm),
                  std::end(kEd25519Algorithm))) {
    return false;
  }
  const auto& wrapped = (*parts)[2];
  if (wrapped.tag != 0x04) return false;
  auto inner = read_der_element(wrapped.content, 0);
  if (!inner || inner->tag != 0x04 || inner->next_offset != wrapped.content.size()) return false;
  // The seed is filled in before the later checks, so on a false return the caller still has to
  // wipe it.
  if (!copy_exact(inner->content, seed)) return false;
  size_t next = 3;
  // Attributes are stepped over unread.
  if (next < parts->size() && (*parts)[next].tag == 0xA0) ++next;
  if (next < parts->size()) {
    const auto& key_bits = (*parts)[next];
    // The empty test must come before the look at the first octet.
    if (!has_public_key_form || key_bits.tag != 0x81 || key_bits.content.empty() || key_bits.content[0] != 0) {
      return false;
    }
    std::array<uint8_t, 32> key{};
    if (!copy_exact(Bytes(key_bits.content.begin() + 1, key_bits.content.end()), key)) return false;
    stored = key;
    ++next;
  }
  if (has_public_key_form && !stored) return false;
  // Anything left over, such as a second element after the public key, makes the document invalid.
  return next == parts->size();
}

}  // namespace

TerminalKey::TerminalKey(const std::array<uint8_t, 32>& seed, const std::array<uint8_t, 32>& public_key)
    : seed_(seed), public_key_(public_key) {}

// Each copy of a key has its own seed array and wipes it in turn.
TerminalKey::~TerminalKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Result<GeneratedTerminalKey> generate_terminal_key() {
  std::array<uint8_t, 32> seed{};
  if (!platform::try_fill_random_bytes(seed.data(), seed.size())) return fail("Ed25519 key generation failed");
  std::array<uint8_t, 32> public_key{};
  if (!derive_public_key(seed, public_key)) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return fail("Ed25519 key generation failed");
  }
  GeneratedTerminalKey out{write_pkcs8(seed, public_key), Bytes(public_key.begin(), public_key.end())};
  OPENSSL_cleanse(seed.data(), seed.size());
  // The seed is still inside out.pkcs8. Loading it here proves that the written form parses and
  // yields the same public key before anyone stores it.
  auto loaded = load_terminal_key(out.pkcs8);
  if (!loaded || loaded->public_key() != out.public_key) return fail("generated Ed25519 key did not round-trip");
  return out;
}

Result<TerminalKey> load_terminal_key(const Bytes& pkcs8) {
  std::array<uint8_t, 32> seed{};
  std::optional<std::array<uint8_t, 32>> stored;
  std::array<uint8_t, 32> derived{};
  // The order matters: derivation needs the parsed seed, and the comparison needs the derived key.
  // A document without a public key passes on its seed alone.
  bool ok = read_pkcs8(pkcs8, seed, stored) && derive_public_key(seed, derived) && (!stored || *stored == derived);
  if (!ok) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return fail("not a valid Ed25519 PKCS#8 document");
  }
  // The key takes its own copy of the seed, so the local one can be wiped straight after.
  TerminalKey key(seed, derived);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

// The signed text contains the Base64 form of the public key, exactly as returned in the proof,
// which ties the key to the three ids.
Result<EnrolmentProof> sign_enrolment_request(const TerminalKey& key, std::string_view tenant_id,
                                              std::string_view branch_id, std::string_view terminal_id) {
  EnrolmentProof out;
  out.public_key = pki_base64_encode(key.public_key());
  std::string text = "pos-lan-csr:v1|";
  text.append(tenant_id).append("|").append(branch_id).append("|").append(terminal_id).append("|");
  text += out.public_key;
  Bytes signature = ed25519_sign(key.seed(), text);
  if (signature.empty()) return fail("Ed25519 signing failed");
  out.proof = pki_base64_encode(signature);
  return out;
}

bool ed25519_verify(const Bytes& public_key, std::string_view message, const Bytes& signature) {
  // The sizes are checked first because OpenSSL is then handed buffers of known length. Only a
  // return of exactly 1 counts as verified, as OpenSSL reports errors with 0 or negative values.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
              &EVP_PKEY_free);
  DigestPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1;
}

}  // namespace pos
