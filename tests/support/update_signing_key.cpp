/*
 * Builds minisign public-key and signature files in memory with OpenSSL's Ed25519. The constructor
 * draws a key pair and a random key id, and both kinds of file put that id ahead of their raw
 * bytes, so a verifier can match a signature to its key. A signature file needs two passes through
 * sign(): one over the data or its digest, then one over that signature joined with the trusted
 * comment.
 */
#include "tests/support/update_signing_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace pos::testing_support {
namespace {

EVP_PKEY* as_key(void* key) { return static_cast<EVP_PKEY*>(key); }

std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Base64 makes 4 characters of every 3 bytes or part of them, and EVP_EncodeBlock adds a closing
  // NUL: 10 bytes need 4 * 4 + 1 = 17.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int written = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(written));
}

UpdateSigningKey::UpdateSigningKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("cannot make an Ed25519 key");
  }
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
  RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

UpdateSigningKey::~UpdateSigningKey() { EVP_PKEY_free(as_key(key_)); }

std::string UpdateSigningKey::public_key_file() const {
  unsigned char raw[32];
  size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(as_key(key_), raw, &size);
  // The key blob starts with "Ed" whichever algorithm its signatures use: 2 + 8 + 32 = 42 bytes
  // before Base64.
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob.append(reinterpret_cast<const char*>(raw), size);
  return "untrusted comment: minisign public key for the update tests\n" + base64_encode(blob) + "\n";
}

std::string UpdateSigningKey::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t size = sizeof signature;
  // Ed25519 hashes internally, so the digest argument must stay null and the whole message goes
  // through one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, as_key(key_)) != 1 ||
      EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("cannot sign");
  }
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(signature), size);
}

std::string UpdateSigningKey::signature_file(std::string_view data, const MinisignOptions& options) const {
  std::string signature = sign(options.prehashed ? blake2b512(data) : std::string(data));
  std::string blob = options.prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob += signature;
  // Covers the 64 raw signature bytes and the comment text without its "trusted comment: " label,
  // so an altered comment no longer verifies.
  std::string global = sign(signature + options.trusted_comment);
  return "untrusted comment: signature from the update tests\n" + base64_encode(blob) + "\ntrusted comment: " +
         options.trusted_comment + "\n" + base64_encode(global) + "\n";
}

}  // namespace pos::testing_support
