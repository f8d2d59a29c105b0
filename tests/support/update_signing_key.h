#pragma once
// A minisign signing key made at run time, for the update tests: the public half in the forms the
// till is configured with, and signatures of any bytes in both minisign algorithms. Nothing of it
// is ever written to the repository.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pos::testing_support {

std::string base64_encode(std::string_view bytes);

struct MinisignOptions {
  bool prehashed = true;  // "ED" over BLAKE2b-512, else the legacy "Ed" over the data
  std::string trusted_comment = "timestamp:1700000000\tfile:setup.exe\thashed";
};

class UpdateSigningKey {
 public:
  UpdateSigningKey();
  ~UpdateSigningKey();
  UpdateSigningKey(const UpdateSigningKey&) = delete;
  UpdateSigningKey& operator=(const UpdateSigningKey&) = delete;

  // The two-line minisign public-key file, and its Base64 (the till's configured key text).
  std::string public_key_file() const;
  std::string public_key_base64() const { return base64_encode(public_key_file()); }

  // The four-line minisign signature file of `data`, and its Base64 (what a manifest carries).
  std::string signature_file(std::string_view data, const MinisignOptions& options = {}) const;
  std::string signature_base64(std::string_view data, const MinisignOptions& options = {}) const {
    return base64_encode(signature_file(data, options));
  }

  // Replaces the key id the key and its signatures carry.
  void set_key_id(const std::array<uint8_t, 8>& id) { key_id_ = id; }
  const std::array<uint8_t, 8>& key_id() const { return key_id_; }

 private:
  std::string sign(std::string_view message) const;
  void* key_ = nullptr;  // EVP_PKEY
  std::array<uint8_t, 8> key_id_{};
};

}  // namespace pos::testing_support
