#include "core/updater/update_signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_store_env.h"
#include "tests/support/update_signing_key.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::base64_encode;
using testing_support::MinisignOptions;
using testing_support::UpdateSigningKey;

using namespace std::string_literals;
const std::string kInstaller = "MZ\x90\x00 an installer body"s;

std::string error_of(const Status& status) { return status ? "" : status.error().message; }

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(UpdateSignature, PrehashedAndLegacySignaturesVerify) {
  UpdateSigningKey key;
  for (bool prehashed : {true, false}) {
    MinisignOptions options;
    options.prehashed = prehashed;
    Status verified = verify_update_signature(kInstaller, key.signature_base64(kInstaller, options),
                                              key.public_key_base64());
    EXPECT_TRUE(verified) << prehashed << ": " << error_of(verified);
  }
}

TEST(UpdateSignature, TamperedDataKeyOrCommentFails) {
  UpdateSigningKey key;
  UpdateSigningKey other;
  other.set_key_id(key.key_id());
  const std::string signature = key.signature_file(kInstaller);

  std::string changed_byte = kInstaller;
  changed_byte[5] ^= 1;

  std::string edited_comment = signature;
  edited_comment.replace(edited_comment.find("hashed"), 6, "hashex");

  UpdateSigningKey renamed;
  std::array<uint8_t, 8> id = key.key_id();
  id[0] ^= 0xFF;
  renamed.set_key_id(id);

  struct Case {
    const char* name;
    std::string data;
    std::string signature_file;
    std::string public_key;
  } cases[] = {
      {"changed byte", changed_byte, signature, key.public_key_base64()},
      {"other key id", kInstaller, renamed.signature_file(kInstaller), key.public_key_base64()},
      {"edited trusted comment", kInstaller, edited_comment, key.public_key_base64()},
      {"other key", kInstaller, signature, other.public_key_base64()},
  };
  for (const Case& c : cases) {
    Status verified = verify_update_signature(c.data, base64_encode(c.signature_file), c.public_key);
    EXPECT_TRUE(starts_with(error_of(verified), "signature verification failed: ")) << c.name << ": "
                                                                                     << error_of(verified);
  }
}

TEST(UpdateSignature, MalformedTextsNameTheirStep) {
  UpdateSigningKey key;
  const std::string good_signature = key.signature_base64(kInstaller);
  struct Case {
    const char* name;
    std::string signature;
    std::string public_key;
    const char* prefix;
  } cases[] = {
      {"short padding", good_signature, "QQ=", "base64 decode failed: "},
      {"stray bits", good_signature, "QR==", "base64 decode failed: "},
      {"stray bits in signature", "QR==", key.public_key_base64(), "base64 decode failed: "},
      {"not utf-8", good_signature, base64_encode("\xFF\xFF\xFF"), "not valid utf-8: "},
      {"not a key", good_signature, base64_encode("untrusted comment: x\nAAAA\n"), "invalid updater public key: "},
      {"not a signature", base64_encode("untrusted comment: x\n"), key.public_key_base64(),
       "invalid package signature: "},
  };
  for (const Case& c : cases) {
    Status verified = verify_update_signature(kInstaller, c.signature, c.public_key);
    EXPECT_TRUE(starts_with(error_of(verified), c.prefix)) << c.name << ": " << error_of(verified);
  }
}

TEST(UpdateSignature, TheSignedCommentNamesTheReleasesVersionAndFile) {
  struct Case {
    const char* comment;
    std::string version, file, error;  // error empty: read
  } cases[] = {
      {"version:1.0.17 file:QuorvelPOS_1.0.17_x64-setup.exe", "1.0.17", "QuorvelPOS_1.0.17_x64-setup.exe", ""},
      {"timestamp:1700000000\tfile:setup.exe\thashed\tversion:2.0.0-rc.1", "2.0.0-rc.1", "setup.exe", ""},
      {"  version:1.0.17   file:a.exe  ", "1.0.17", "a.exe", ""},
      {"timestamp:1700000000\tfile:setup.exe\thashed", "", "", "the release's signed comment names no version"},
      {"version:v1.0.17 file:a.exe", "", "", "the release's signed comment names the version \"v1.0.17\", not a semantic version"},
      {"version: 1.0.17 file:a.exe", "", "", "the release's signed comment names the version \"\", not a semantic version"},
      {"version:1.0.17", "", "", "the release's signed comment names no file"},
      {"version:1.0.17 file:", "", "", "the release's signed comment names no file"},
      {"file:a.exe version:1.0.17 file:b.exe", "", "", "the release's signed comment names its file twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Result<SignedRelease> read = read_release_comment(c.comment);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->version, c.version);
      EXPECT_EQ(read->file, c.file);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  // The comment is read only under a signature that holds: changed bytes fail as before.
  UpdateSigningKey key;
  const std::string signature = key.signature_base64(kInstaller, {true, "version:1.0.17 file:a.exe"});
  EXPECT_TRUE(verify_signed_release(kInstaller, signature, key.public_key_base64(), "1.0.17", "a.exe"));
  Result<SignedRelease> changed =
      verify_signed_release(kInstaller + "x", signature, key.public_key_base64(), "1.0.17", "a.exe");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(starts_with(changed.error().message, "signature verification failed: ")) << changed.error().message;
}

TEST(UpdateSignature, StrictBase64RefusesNonCanonicalForms) {
  EXPECT_EQ(decode_base64_strict("QQ==").value(), std::vector<uint8_t>{'A'});
  EXPECT_EQ(decode_base64_strict("").value(), std::vector<uint8_t>{});
  for (const char* text : {"QQ", "QQ=", "QR==", "Q===", "Q Q=", "QQ==QQ==", "QUJ=", "QUI-"}) {
    EXPECT_FALSE(decode_base64_strict(text)) << text;
  }
}

// Signatures made once by the reference minisign tool (a fresh key, both signature kinds) verify
// here with no tool installed.
TEST(UpdateSignature, TheReferenceToolsSignaturesVerify) {
  const std::string public_key_file =
      "untrusted comment: minisign public key 36AD36054215BC0A\n"
      "RWQKvBVCBTatNt2RsLmG8iiEQ8P1GIHQwlrIOYDhJ2tqFEVW99Pjjier\n";
  const std::string prehashed =
      "untrusted comment: signature from the reference tool\n"
      "RUQKvBVCBTatNhrI0lYM7fnVND88EF0F+R3dxLe9rzmqCQlhfZib88N3oF1C3FQBKK7APiHLE9kqVm9nBfhoczPbMQx+Ig39Ygo=\n"
      "trusted comment: reference tool fixture\n"
      "+0bWr4Bmy/LyQDWZsSTJBdC+WV/CKt/ItJhFmNCW+IlWqOuOlWzxRFyCidTMGNqZXW5+CoClmNgK1zgsQxO1DQ==\n";
  const std::string legacy =
      "untrusted comment: signature from the reference tool\n"
      "RWQKvBVCBTatNgg13CRz0smEPM1ILqoh9eVWhUm0xD1AUdFA1pPCfJxfzVcLpIDpGT60YYYoYmYpgOUVgmUdf9mWn9dwkMI+6AU=\n"
      "trusted comment: timestamp:1797291945\tfile:setup.exe\n"
      "4N5JwexWCUGOoHbDw4LTzhkElIQGMyC/cbt5xW4QtgZ+L4WDH7SyDSPUl1wy4VwEa215NAdIdb9UmwfVpSn/AA==\n";
  for (const std::string* signature : {&prehashed, &legacy}) {
    Status verified = verify_update_signature(kInstaller, base64_encode(*signature), base64_encode(public_key_file));
    EXPECT_TRUE(verified) << error_of(verified);
    EXPECT_FALSE(verify_update_signature(kInstaller + "x", base64_encode(*signature), base64_encode(public_key_file)));
  }
}

// The reference tool and the till agree in both directions.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    testing_support::write_whole_file(dir() / "setup.exe", kInstaller);
  }
  fs::path dir() const { return env_.root(); }
  int run(const std::string& command) { return std::system(("cd '" + dir().string() + "' && " + command).c_str()); }

  testing_support::TempStoreEnv env_;
};

TEST_F(MinisignTool, ItsSignaturesVerify) {
  ASSERT_EQ(run("minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1"), 0);
  ASSERT_EQ(run("minisign -S -s key.sec -m setup.exe >/dev/null 2>&1"), 0);
  const std::string public_key = base64_encode(testing_support::read_whole_file(dir() / "key.pub"));
  const std::string signature = base64_encode(testing_support::read_whole_file(dir() / "setup.exe.minisig"));
  Status verified = verify_update_signature(kInstaller, signature, public_key);
  EXPECT_TRUE(verified) << error_of(verified);
}

TEST_F(MinisignTool, ItAcceptsTheFixtureSignatures) {
  UpdateSigningKey key;
  testing_support::write_whole_file(dir() / "fixture.pub", key.public_key_file());
  for (bool prehashed : {true, false}) {
    MinisignOptions options;
    options.prehashed = prehashed;
    testing_support::write_whole_file(dir() / "setup.exe.minisig", key.signature_file(kInstaller, options));
    EXPECT_EQ(run("minisign -V -q -p fixture.pub -m setup.exe >/dev/null 2>&1"), 0) << prehashed;
  }
}

}  // namespace
}  // namespace pos
