/*
 * Checks the credential store that keeps each secret in a file: where its folder lies, how files
 * are named, written and created, and which files a read refuses. A TempStoreEnv points the store
 * at a temporary folder, and the tests compare what the store functions report with what lies on
 * disk. Writing and creating return 0 on success, while reading returns a state, the bytes and a
 * problem text.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/base/text_helpers.h"
#include "tests/support/temp_store_env.h"

namespace pos::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;

// Works out the expected file name independently of the store. The buffer fits the largest digest,
// and length says how much was filled: 32 bytes for SHA-256, so 64 hex digits.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return encode_hex_lower(digest, length);
}

// Removes one variable at a time to show the order: POS_CREDENTIAL_DIR is the folder itself, then
// XDG_CONFIG_HOME and at last HOME serve as a base for a subfolder.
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
  // A zero byte, a byte that is not valid text and a final newline would each expose a store that
  // treats the blob as text.
  std::vector<uint8_t> blob = {'k', 0, 0xFF, '\n'};
  ASSERT_EQ(write_credential(target, blob), 0);
  ASSERT_EQ(write_credential(target, blob), 0);  // replacing is fine

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(env.credential_dir())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
  EXPECT_EQ(files[0].filename(), sha256_hex(target));
  // The length is given because the zero byte would otherwise end the literal after "k".
  EXPECT_EQ(read_whole_file(files[0]), std::string("k\0\xFF\n", 4));

  CredentialRead read = read_credential(target);
  EXPECT_EQ(read.state, CredentialRead::State::found);
  EXPECT_EQ(read.blob, blob);
  // One trailing space makes another target: the name is hashed as given, without trimming.
  EXPECT_EQ(read_credential(target + " ").state, CredentialRead::State::not_found);
}

TEST(CredentialStoreTest, CreateNeverReplacesAStoredCredential) {
  TempStoreEnv env;
  const std::string target = "Quorvel FBR POS local SQLCipher:first-wins";
  std::vector<uint8_t> first = {'a', 'b'};
  ASSERT_EQ(create_credential(target, first), 0);
  // The result is an errno value, so callers can tell "already there" from other failures.
  EXPECT_EQ(create_credential(target, {'x', 'y'}), EEXIST);
  EXPECT_EQ(read_credential(target).blob, first);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(env.credential_dir())) ++files;
  EXPECT_EQ(files, 1u);  // the losing writer leaves nothing behind
  struct stat info {};
  ASSERT_EQ(::stat((env.credential_dir() / sha256_hex(target)).c_str(), &info), 0);
  // The mask drops the file type but keeps the special bits, so the mode must be 0600 exactly.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(CredentialStoreTest, ACredentialThatIsNotAPrivateFileOfThisUserIsRefused) {
  const std::string target = "Quorvel FBR POS local SQLCipher:planted";
  struct Case {
    const char* label;
    // Puts something at the very path the store will open for the target.
    void (*plant)(const fs::path& file);
    const char* problem;
  };
  const Case cases[] = {
      {"readable by others",
       [](const fs::path& file) {
         testing_support::write_whole_file(file, std::string(64, 'a'));
         fs::permissions(file, fs::perms(0644));
       },
       "has mode 0644"},
      {"symbolic link",
       [](const fs::path& file) {
         // The file behind the link is private and regular, so only the link itself can be the
         // reason for the refusal.
         testing_support::write_whole_file(file.string() + ".real", std::string(64, 'a'));
         fs::permissions(file.string() + ".real", fs::perms(0600));
         fs::create_symlink(file.string() + ".real", file);
       },
       "is a symbolic link"},
      {"directory", [](const fs::path& file) { fs::create_directories(file); }, "is not a regular file"},
      {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    // Each case plants at the same path, so each needs a folder of its own.
    TempStoreEnv env;
    fs::create_directories(env.credential_dir());
    fs::path file = env.credential_dir() / sha256_hex(target);
    c.plant(file);
    CredentialRead read = read_credential(target);
    EXPECT_EQ(read.state, CredentialRead::State::failed) << c.label;
    EXPECT_TRUE(read.blob.empty()) << c.label;
    EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.label << ": " << read.problem;
    EXPECT_NE(read.problem.find("mode 0600"), std::string::npos) << c.label << ": " << read.problem;
  }
}

TEST(CredentialStoreTest, AnExistingFolderKeepsItsModeAndANewOneIsPrivate) {
  TempStoreEnv env;
  fs::create_directories(env.credential_dir());
  fs::permissions(env.credential_dir(), fs::perms(0755));
  ASSERT_EQ(write_credential("Quorvel FBR POS local SQLCipher:x", {'k'}), 0);
  struct stat info {};
  ASSERT_EQ(::stat(env.credential_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // The parent folder is missing as well, so the store has to create more than one level.
  fs::path fresh = env.root() / "fresh" / "credentials";
  ::setenv("POS_CREDENTIAL_DIR", fresh.c_str(), 1);
  ASSERT_EQ(create_credential("Quorvel FBR POS local SQLCipher:y", {'k'}), 0);
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace pos::platform
