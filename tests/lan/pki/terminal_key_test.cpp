/*
 * Follows an Ed25519 terminal key from generation through loading to signing, with OpenSSL reading
 * the same octets as an independent judge. The generated PKCS#8 document is compared piece by
 * piece, loaded back, and cut down to the version 1 form that OpenSSL can parse. Altered copies of
 * a good document must then be refused. Last, an enrolment proof made with a loaded key is
 * verified both by direct OpenSSL calls and by ed25519_verify.
 */
#include "core/lan/pki/terminal_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

namespace pos {
namespace {

// OpenSSL's own reading of a PKCS#8 document (it reads the version 1 form only), as a second
// opinion on the seed's place in the hand-written form.
Bytes openssl_public_key(const Bytes& pkcs8) {
  const uint8_t* cursor = pkcs8.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs8.size())), &EVP_PKEY_free);
  // An unreadable document gives an empty result, which cannot equal a 32-octet key, so the
  // caller's comparison fails without a null key being used.
  if (!key) return {};
  Bytes out(32);
  size_t size = out.size();
  EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size);
  return out;
}

// The 48-octet version 1 document of the same seed, as OpenSSL writes it.
Bytes version_1_of(const Bytes& pkcs8) {
  Bytes out(pkcs8.begin(), pkcs8.begin() + 48);
  out[1] = 0x2E;  // 46 content octets
  out[4] = 0x00;  // version 1
  return out;
}

TEST(LanPki, GeneratedKeyHasTheFixedPkcs8Form) {
  auto key = generate_terminal_key();
  ASSERT_TRUE(key) << key.error().message;
  const Bytes& doc = key->pkcs8;
  // The 83 octets are 16 of header, 32 of seed, 3 that introduce the public key and 32 of public
  // key. The slices below, and the cut at 48 in version_1_of, rely on this size.
  ASSERT_EQ(doc.size(), 83u);
  EXPECT_EQ(Bytes(doc.begin(), doc.begin() + 16),
            (Bytes{0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20}));
  EXPECT_EQ(Bytes(doc.begin() + 48, doc.begin() + 51), (Bytes{0x81, 0x21, 0x00}));
  EXPECT_EQ(Bytes(doc.begin() + 51, doc.end()), key->public_key);
  EXPECT_NE(generate_terminal_key()->public_key, key->public_key);

  auto loaded = load_terminal_key(doc);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_key(), key->public_key);
  Bytes v1 = version_1_of(doc);
  EXPECT_EQ(openssl_public_key(v1), key->public_key);
  ASSERT_TRUE(load_terminal_key(v1));
  EXPECT_EQ(load_terminal_key(v1)->public_key(), key->public_key);
}

TEST(LanPki, KeyLoadingIsStrict) {
  Bytes doc = generate_terminal_key()->pkcs8;
  auto changed = [&](size_t at, uint8_t value) {
    Bytes out = doc;
    out[at] = value;
    return out;
  };
  Bytes trailing = doc;
  trailing.push_back(0x00);
  Bytes v1_with_key = changed(4, 0x00);
  // Offset 60 is the tenth octet of the public key, which starts at 51, so the flipped bit leaves
  // a key that no longer belongs to the seed.
  const std::vector<Bytes> refused{
      changed(60, doc[60] ^ 0x01),  // one public-key bit flipped
      changed(11, 0x71),            // Ed448's algorithm
      changed(4, 0x02),             // version 3
      v1_with_key,                  // a public key in a version 1 document
      Bytes(doc.begin(), doc.begin() + 82),
      trailing,
      {},
  };
  for (const auto& document : refused) EXPECT_FALSE(load_terminal_key(document));
}

TEST(LanPki, EnrolmentProofVerifiesWithOpenSsl) {
  auto generated = generate_terminal_key();
  auto key = load_terminal_key(generated->pkcs8);
  ASSERT_TRUE(key);
  auto proof = sign_enrolment_request(*key, "t1", "b1", "x");
  ASSERT_TRUE(proof);
  // Base64 turns 32 octets into 11 groups of four (44 characters, one pad) and the 64-octet
  // signature into 22 groups (88 characters, two pads).
  EXPECT_EQ(proof->public_key.size(), 44u);
  EXPECT_TRUE(proof->public_key.ends_with("="));
  EXPECT_EQ(proof->proof.size(), 88u);
  EXPECT_TRUE(proof->proof.ends_with("=="));
  EXPECT_EQ(*pki_base64_decode(proof->public_key), generated->public_key);

  Bytes signature = *pki_base64_decode(proof->proof);
  std::string text = "pos-lan-csr:v1|t1|b1|x|" + proof->public_key;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, generated->public_key.data(), 32), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named here and the whole text goes through the
  // one-shot EVP_DigestVerify.
  ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            1);
  EXPECT_TRUE(ed25519_verify(generated->public_key, text, signature));
  EXPECT_FALSE(ed25519_verify(generated->public_key, text + "!", signature));
  EXPECT_FALSE(ed25519_verify(Bytes(31), text, signature));
}

}  // namespace
}  // namespace pos
