/*
 * Builds an in-memory Ed25519 certificate authority on OpenSSL and issues terminal certificates
 * from it. The constructor makes a key and a self-signed root and keeps both in State. issue()
 * fills a new certificate from the request, takes the issuer name from that root, signs with that
 * key and returns DER, while sign() uses the same key for plain text. The static helpers need no
 * authority object, and State does not change after construction.
 */
#include "tests/support/lan_test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace pos::test {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The context is freed on both the failing and the normal path; the key passes to the returned
// pointer, which frees it.
PkeyPtr new_ed25519_key() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
    EVP_PKEY_CTX_free(context);
    throw std::runtime_error("test CA: Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(context);
  return PkeyPtr(key, &EVP_PKEY_free);
}

pos::Bytes raw_public_key(EVP_PKEY* key) {
  pos::Bytes out(32);
  size_t size = out.size();
  EVP_PKEY_get_raw_public_key(key, out.data(), &size);
  return out;
}

// The first i2d_X509 call, given no buffer, just measures. The second writes and moves the pointer
// it is given past the end, so it gets a separate cursor rather than the vector's own data
// pointer.
pos::Bytes to_der(X509* certificate) {
  int size = i2d_X509(certificate, nullptr);
  pos::Bytes out(static_cast<size_t>(size));
  uint8_t* cursor = out.data();
  i2d_X509(certificate, &cursor);
  return out;
}

void set_common_name(X509_NAME* name, const std::string& common_name) {
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
}

// Builds the extension from OpenSSL's text syntax, for example "critical,CA:TRUE". X509_add_ext
// stores a copy, so the extension made here must still be freed.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value, bool critical) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::string text = (critical ? "critical," : "") + value;
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, text.c_str());
  if (!extension) throw std::runtime_error("test CA: bad extension " + value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

struct LanTestCa::State {
  std::string common_name;
  PkeyPtr key{nullptr, &EVP_PKEY_free};
  X509Ptr certificate{nullptr, &X509_free};
};

LanTestCa::LanTestCa(std::string common_name) : state_(std::make_unique<State>()) {
  state_->common_name = std::move(common_name);
  state_->key = new_ed25519_key();
  state_->certificate.reset(X509_new());
  X509* ca = state_->certificate.get();
  X509_set_version(ca, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
  set_common_name(X509_get_subject_name(ca), state_->common_name);
  set_common_name(X509_get_issuer_name(ca), state_->common_name);
  ASN1_TIME_set(X509_getm_notBefore(ca), 1'700'000'000);
  ASN1_TIME_set(X509_getm_notAfter(ca), 2'400'000'000);
  X509_set_pubkey(ca, state_->key.get());
  add_extension(ca, ca, NID_basic_constraints, "CA:TRUE", true);
  // Signing comes last because the signature covers all the fields set above. Ed25519 does its own
  // hashing, so the digest argument has to be null.
  X509_sign(ca, state_->key.get(), nullptr);
}

LanTestCa::~LanTestCa() = default;

pos::Bytes LanTestCa::public_key() const { return raw_public_key(state_->key.get()); }

pos::Bytes LanTestCa::certificate_der() const { return to_der(state_->certificate.get()); }

std::string LanTestCa::identity_uri(const TerminalCertRequest& request) {
  return "pos://tenant/" + request.tenant_id + "/branch/" + request.branch_id + "/terminal/" + request.terminal_id;
}

pos::Bytes LanTestCa::issue(const TerminalCertRequest& request) const {
  X509Ptr certificate(X509_new(), &X509_free);
  X509* cert = certificate.get();
  X509_set_version(cert, request.version_1 ? X509_VERSION_1 : X509_VERSION_3);
  // The counter is shared by all LanTestCa objects in the process. It is raised before use, so the
  // first issued certificate gets 101, well apart from the root's own serial of 1.
  static long serial = 100;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  set_common_name(X509_get_subject_name(cert), request.terminal_id);
  X509_set_issuer_name(cert, X509_get_subject_name(state_->certificate.get()));
  ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(request.not_before_unix_s));
  ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(request.not_after_unix_s));
  // A caller that wants to use the certificate passes the public half of its own key. Otherwise
  // the fresh key is dropped on return and its private half is lost, which is enough for tests
  // that just read certificates.
  PkeyPtr subject = request.subject_key
                        ? PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, request.subject_key->data(),
                                                              request.subject_key->size()),
                                  &EVP_PKEY_free)
                        : new_ed25519_key();
  X509_set_pubkey(cert, subject.get());
  if (!request.version_1) {
    std::string names = request.identity ? "URI:" + identity_uri(request) : "";
    for (const auto& uri : request.extra_uris) names += (names.empty() ? "URI:" : ",URI:") + uri;
    if (!names.empty()) {
      add_extension(cert, state_->certificate.get(), NID_subject_alt_name, names, request.critical_alt_names);
    }
    add_extension(cert, state_->certificate.get(), NID_basic_constraints, request.ca ? "CA:TRUE" : "CA:FALSE",
                  false);
  }
  X509_sign(cert, state_->key.get(), nullptr);
  return to_der(cert);
}

// Ed25519 signs the whole message in one call with no separate digest, and its signature has a
// fixed 64 bytes.
pos::Bytes LanTestCa::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  pos::Bytes signature(64);
  size_t size = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, state_->key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, reinterpret_cast<const uint8_t*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("test CA: signing failed");
  }
  return signature;
}

std::string LanTestCa::to_pem(const pos::Bytes& der) {
  const uint8_t* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate.get());
  char* data = nullptr;
  // The bytes belong to the BIO, so they are copied into the string before it is freed.
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

// i2d_re_X509_tbs drops the encoding cached while parsing and encodes the fields anew, so a
// difference from the input bytes can show. DER that does not parse gives an empty result.
pos::Bytes LanTestCa::reencoded_tbs(const pos::Bytes& der) {
  const uint8_t* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  if (!certificate) return {};
  uint8_t* encoded = nullptr;
  int size = i2d_re_X509_tbs(certificate.get(), &encoded);
  if (size <= 0) return {};
  pos::Bytes out(encoded, encoded + size);
  OPENSSL_free(encoded);
  return out;
}

}  // namespace pos::test
