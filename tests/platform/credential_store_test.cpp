#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "core/base/text_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return encode_hex_lower(digest, length);
}

TEST(CredentialStoreTest, DirectoryFollowsTheEnvironment) {
  TempStoreEnv env;
  EXPECT_EQ(credential_dir(), env.credential_dir());
  ::unsetenv("POS_CREDENTIAL_DIR");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(credential_dir(), fs::path("/cfg/quorvel/credentials"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/till", 1);
  EXPECT_EQ(credential_dir(), fs::path("/home/till/.config/quorvel/credentials"));
}

TEST(CredentialStoreTest, OneFileNamedByTheTargetHoldsExactlyTheBlob) {
  TempStoreEnv env;
  const std::string target = "Quorvel FBR POS local SQLCipher:abc";
  EXPECT_EQ(read_credential(target).state, CredentialRead::State::not_found);
  std::vector<uint8_t> blob = {'k', 0, 0xFF, '\n'};
  ASSERT_EQ(write_credential(target, blob), 0);
  ASSERT_EQ(write_credential(target, blob), 0);  // replacing is fine

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(env.credential_dir())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
  EXPECT_EQ(files[0].filename(), sha256_hex(target));
  EXPECT_EQ(read_whole_file(files[0]), std::string("k\0\xFF\n", 4));

  CredentialRead read = read_credential(target);
  EXPECT_EQ(read.state, CredentialRead::State::found);
  EXPECT_EQ(read.blob, blob);
  EXPECT_EQ(read_credential(target + " ").state, CredentialRead::State::not_found);
}

}  // namespace
}  // namespace pos::platform
