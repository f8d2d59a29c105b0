/*
 * Checks how the key of an encrypted local store is found, made, shared and replaced, and what
 * comes back when it cannot be used. A store path leads to a scope directory, that directory to a
 * credential name, the credential to a key, and the key to an open SQLCipher file. The tests enter
 * this chain at different points: the SQL calls run it whole, while load_or_create_store_key and
 * apply_cipher_key let a test look at or disturb one link. The SQL calls keep connections in
 * process-wide state, so several tests clear it before they fork, lock the file or open it
 * directly.
 */
#include "core/local_db/store_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <regex>

#include "core/base/text_helpers.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/derived_store_key.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_lifecycle.h"
#include "platform/credential_store.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;
using testing_support::write_whole_file;

// Matched only at the start of a message, since the text after "Details: " is free to vary.
constexpr const char* kCipherFailurePrefix =
    "Local database could not be opened with SQLCipher. If this is a development plaintext "
    "pos-local.sqlite, reset local data and restart. Details: ";

// A missing directory counts as no credentials, where directory_iterator would throw. The order of
// the entries is unspecified, so callers check that there is just one before using files[0].
std::vector<fs::path> credential_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

// Stores the blob byte for byte, so a test can plant a key that is malformed. ASSERT_EQ needs a
// void function and leaves only this helper on failure; the calling test runs on.
void store_credential(const fs::path& key_dir, const std::string& blob) {
  ASSERT_EQ(platform::write_credential(store_key_target_name(key_dir),
                                       std::vector<uint8_t>(blob.begin(), blob.end())),
            0);
}

// A store written straight through the cipher with `key`, holding one row in table t.
void create_store_with_key(const fs::path& store_file, const std::string& key) {
  // SQLite creates a missing database file but not the directories above it.
  fs::create_directories(store_file.parent_path());
  Result<DbHandle> db = apply_cipher_key(store_file, key);
  ASSERT_TRUE(db.ok()) << db.error().message;
  // SQLite writes nothing to a new file until there is something to store, so this batch is what
  // puts the salt and the encrypted pages on disk. The row 'kept' lets later tests prove that the
  // content survived a change of key.
  ASSERT_TRUE(run_batch(db->get(), "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT); "
                                   "INSERT INTO t VALUES ('kept');")
                  .ok());
}

TEST(StoreKeyTest, KeyScopeIsTheAppDataDirForTheStandardLayout) {
  struct Case {
    fs::path store;
    fs::path scope;
  };
  // The folder two levels above the file decides. For a known one such as retail, salon or
  // _onboarding the scope is that folder's parent, so /data/app/salon/tenant-1/pos-local.sqlite
  // gives /data/app. An unknown one such as other leaves the store's own directory as the scope. A
  // bare file name has no directory and comes back as it is.
  const Case cases[] = {
      {"/data/app/retail/_pending/pos-local.sqlite", "/data/app"},
      {"/data/app/_onboarding/_pending/pos-local.sqlite", "/data/app"},
      {"/data/app/salon/tenant-1/pos-local.sqlite", "/data/app"},
      {"/data/app/other/tenant-1/pos-local.sqlite", "/data/app/other/tenant-1"},
      {"/retail/x/pos-local.sqlite", "/"},
      {"pos-local.sqlite", "pos-local.sqlite"},
      {"/pos-local.sqlite", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_scope_dir(c.store), c.scope) << c.store;
}

TEST(StoreKeyTest, TargetNameHashesTheCanonicalPath) {
  TempStoreEnv env;
  std::string name = store_key_target_name(env.app_data_dir());
  EXPECT_TRUE(std::regex_match(name, std::regex("Quorvel FBR POS local SQLCipher:[0-9a-f]{64}")))
      << name;
  // The hash is worked out again here with OpenSSL, which pins the exact name: a different prefix,
  // digest or path form would look for existing keys under another name and not find them.
  std::string canonical = fs::canonical(env.app_data_dir()).string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(canonical.data(), canonical.size(), digest, &length, EVP_sha256(), nullptr);
  EXPECT_EQ(name, "Quorvel FBR POS local SQLCipher:" + encode_hex_lower(digest, length));
  // The folder has to exist, because only an existing path is resolved; retail/.. then folds back
  // to the app data directory and gives the same name.
  fs::create_directories(env.app_data_dir() / "retail");
  EXPECT_EQ(store_key_target_name(env.app_data_dir() / "retail" / ".."), name);
  EXPECT_NE(store_key_target_name(env.app_data_dir() / "retail"), name);
  // A directory that does not exist is taken as given.
  EXPECT_EQ(store_key_target_name("/no/such/dir"), store_key_target_name("/no/such/dir"));
  // With nothing on disk to resolve, the text itself is hashed, so two spellings of one missing
  // place get different names.
  EXPECT_NE(store_key_target_name("/no/such/dir/.."), store_key_target_name("/no/such"));
}

TEST(StoreKeyTest, FirstStoreCallCreatesAnEncryptedStoreAndAPrivateCredential) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (v TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO t VALUES (?1)", {"secret-value"}).ok());

  // SQLCipher version 4 page format, so the file also opens in SQLCipher 4 tools.
  auto cipher = query_rows_json(scope, "PRAGMA cipher", {});
  ASSERT_TRUE(cipher.ok()) << cipher.error().message;
  EXPECT_EQ((*cipher)[0].begin().value(), "sqlcipher") << Json(*cipher).dump();
  auto legacy = query_rows_json(scope, "PRAGMA legacy", {});
  ASSERT_TRUE(legacy.ok()) << legacy.error().message;
  // Searches the whole dumped row, so the 4 is found whether it comes back as a number or as text.
  EXPECT_EQ(Json(*legacy).dump().find("4") != std::string::npos, true) << Json(*legacy).dump();

  std::string header = read_whole_file(scope / "pos-local.sqlite").substr(0, 16);
  // A shorter read would differ from the plain header anyway and let the next check pass for
  // nothing.
  ASSERT_EQ(header.size(), 16u);
  // The length is given because the header ends in a NUL byte. Without it the string would stop at
  // 15 characters and could never equal the 16 read, so even a plain file would pass.
  EXPECT_NE(header, std::string("SQLite format 3\0", 16));

  auto files = credential_files(env.credential_dir());
  ASSERT_EQ(files.size(), 1u);
  std::string key = read_whole_file(files[0]);
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
  struct stat file_stat{}, dir_stat{};
  ASSERT_EQ(::stat(files[0].c_str(), &file_stat), 0);
  ASSERT_EQ(::stat(env.credential_dir().c_str(), &dir_stat), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner on the file, and full access for the owner alone on the directory.
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);

  // The key opens the file directly; without it the file is not a database.
  clear_cached_state(scope);
  EXPECT_TRUE(apply_cipher_key(scope / "pos-local.sqlite", key).ok());
  // This key has the right shape, 64 hex characters, so the refusal comes from the file not
  // decrypting and not from the form of the key.
  Result<DbHandle> wrong = apply_cipher_key(scope / "pos-local.sqlite", std::string(64, 'a'));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message.rfind(kCipherFailurePrefix, 0), 0u) << wrong.error().message;
}

TEST(StoreKeyTest, PlainSqliteShellCannotReadTheStore) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (v TEXT)", {}).ok());
  clear_cached_state(scope);
  // The skip comes after the store has been made, so a machine without the shell still runs the
  // part above.
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "no sqlite3 shell";
  // popen hands back standard output only; 2>&1 brings in the error text that is checked below.
  std::string command = "/usr/bin/sqlite3 '" + (scope / "pos-local.sqlite").string() +
                        "' 'SELECT count(*) FROM sqlite_master' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The output is read to its end first, so the shell is not cut off while writing. pclose returns
  // a wait status, which is why the exit code is taken out with WEXITSTATUS.
  int status = ::pclose(pipe);
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("not a database"), std::string::npos) << output;
}

TEST(StoreKeyTest, SecondProcessOpensTheStoreWithTheSameKey) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (v TEXT)", {}).ok());
  ASSERT_TRUE(execute_sql(scope, "INSERT INTO t VALUES ('from parent')", {}).ok());
  clear_cached_state(scope);  // the child must not inherit an open connection

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A gtest failure recorded in the child would be lost with it, so the child answers through its
  // exit code alone. _exit skips destructors and exit handlers, which belong to the parent's copy
  // of the test.
  if (child == 0) {
    auto rows = query_rows_json(scope, "SELECT v FROM t", {});
    bool seen = rows.ok() && rows->size() == 1 && (*rows)[0]["v"] == "from parent";
    bool wrote = execute_sql(scope, "INSERT INTO t VALUES ('from child')", {}).ok();
    ::_exit(seen && wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto rows = query_rows_json(scope, "SELECT v FROM t ORDER BY rowid", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1]["v"], "from child");
  // Still one credential: the child found the parent's key and did not make its own.
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);
}

TEST(StoreKeyTest, MalformedOrInvalidCredentialFailsEveryOpen) {
  const std::string malformed =
      "Windows Credential Manager returned a malformed local database key";
  struct Case {
    const char* label;
    std::string blob;
    std::string expected;
  };
  // The blobs each break one rule. 63 letters and a "g" have the right length but one character
  // that is not hex; the byte 0xFF cannot occur in UTF-8, so that blob is refused as text, with a
  // message of its own.
  const Case cases[] = {
      {"63 characters", std::string(63, 'a'), malformed},
      {"65 characters", std::string(65, 'a'), malformed},
      {"non-hex character", std::string(63, 'a') + "g", malformed},
      {"empty", "", malformed},
      {"invalid utf-8", std::string(63, 'a') + "\xFF",
       "Windows Credential Manager returned an invalid local database key"},
  };
  for (const auto& c : cases) {
    TempStoreEnv env;
    store_credential(env.app_data_dir(), c.blob);
    // The second attempt shows that a failed open is not remembered as a good one and that the bad
    // credential is not quietly replaced by a new key.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto done = execute_sql(env.scope_dir(), "CREATE TABLE t (v TEXT)", {});
      ASSERT_FALSE(done.ok()) << c.label;
      EXPECT_EQ(done.error().message, c.expected) << c.label;
    }
    // The key is checked before the database is touched, so no empty store file is left behind.
    EXPECT_FALSE(fs::exists(env.scope_dir() / "pos-local.sqlite")) << c.label;
  }
}

TEST(StoreKeyTest, UpperCaseKeyIsUsedAsStored) {
  TempStoreEnv env;
  // Mixed case on purpose: the key serves as a passphrase, so changing the case of its letters
  // would make it a different key.
  std::string key = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  store_credential(env.app_data_dir(), key);
  auto loaded = load_or_create_store_key(store_key_target_name(env.app_data_dir()));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, key);
}

TEST(StoreKeyTest, UnreadableCredentialIsAnErrorNotAnAbsentKey) {
  TempStoreEnv env;
  std::string target = store_key_target_name(env.app_data_dir());
  // Let the store create its credential, then put something unreadable in the file's place.
  ASSERT_TRUE(load_or_create_store_key(target).ok());
  auto files = credential_files(env.credential_dir());
  ASSERT_EQ(files.size(), 1u);
  // A directory under the credential's name exists but cannot be read as a file. Taking it for a
  // missing key would lead to a new key, which could not open a store encrypted with the old one.
  fs::remove(files[0]);
  fs::create_directories(files[0]);

  auto key = load_or_create_store_key(target);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().message, "The local database key file " + files[0].string() +
                                     " is not a regular file; it must be a regular file of this "
                                     "user with mode 0600");
  // The obstacle is left where it was, neither removed nor written over.
  EXPECT_TRUE(fs::is_directory(files[0]));
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);
}

TEST(StoreKeyTest, StoresOfOneAppDataDirShareOneKey) {
  TempStoreEnv env;
  // The three folders lie directly under one app data directory, so key_scope_dir gives the same
  // scope for all of them and the second and third store find the first one's key.
  ASSERT_TRUE(execute_sql(env.scope_dir("retail", "_pending"), "CREATE TABLE a (v)", {}).ok());
  ASSERT_TRUE(execute_sql(env.scope_dir("salon", "tenant-7"), "CREATE TABLE b (v)", {}).ok());
  ASSERT_TRUE(execute_sql(env.scope_dir("_onboarding", "_pending"), "CREATE TABLE c (v)", {}).ok());
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);
}

TEST(StoreKeyTest, LegacyIndustryFolderKeyIsRekeyedOnceAndThenOpensDirectly) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir("pharmacy", "tenant-1");
  fs::path store = scope / "pos-local.sqlite";
  // The key is filed under the industry folder and not under the app data directory, so the normal
  // lookup does not find it there.
  auto legacy_key = load_or_create_store_key(store_key_target_name(env.app_data_dir() / "pharmacy"));
  ASSERT_TRUE(legacy_key.ok());
  create_store_with_key(store, *legacy_key);

  {
    // This open has to fall back to the older key and re-encrypt the file. The block ends the use
    // of this connection before the file is opened directly below.
    auto opened = open_keyed_connection(store);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
  }

  auto primary_key = load_or_create_store_key(store_key_target_name(env.app_data_dir()));
  ASSERT_TRUE(primary_key.ok());
  // Both halves are needed: the primary key opening the file shows the rekey happened, and the
  // older key failing shows the file was not merely opened with it.
  EXPECT_TRUE(apply_cipher_key(store, *primary_key).ok());
  EXPECT_FALSE(apply_cipher_key(store, *legacy_key).ok());

  auto read = query_rows_json(scope, "SELECT v FROM t", {});
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0]["v"], "kept");
}

TEST(StoreKeyTest, LegacyOnboardingFolderKeyIsTried) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir("hotel", "tenant-2");
  // The store lies under hotel while its key is filed under _onboarding, so the industry folder's
  // own location has no key for it.
  auto legacy_key =
      load_or_create_store_key(store_key_target_name(env.app_data_dir() / "_onboarding"));
  ASSERT_TRUE(legacy_key.ok());
  create_store_with_key(scope / "pos-local.sqlite", *legacy_key);

  auto read = query_rows_json(scope, "SELECT v FROM t", {});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ((*read)[0]["v"], "kept");
  auto journal = query_rows_json(scope, "PRAGMA journal_mode", {});
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ((*journal)[0]["journalMode"], "wal");
}

TEST(StoreKeyTest, PlainStoreFailsWithTheCipherTextAndStaysUntouched) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  fs::create_directories(scope);
  fs::path store = scope / "pos-local.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &raw), SQLITE_OK);
    // The handle takes over the raw connection and closes it at the end of the block, so the bytes
    // read next are the finished file.
    DbHandle db(raw);
    ASSERT_TRUE(run_batch(raw, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('plain');").ok());
  }
  std::string before = read_whole_file(store);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto done = query_rows_json(scope, "SELECT v FROM t", {});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message.rfind(kCipherFailurePrefix, 0), 0u) << done.error().message;
  }
  // Compares every byte, so a failed open may not convert, rekey or otherwise write to a plain
  // file.
  EXPECT_EQ(read_whole_file(store), before);
  EXPECT_EQ(opened_connection_count(), 0u);
}

// Opens after the first hand the store the key derived from the passphrase and the file's salt;
// that key opens exactly the file it was derived for, and a file replaced under the same
// passphrase (a new salt) still opens.
TEST(StoreKeyTest, TheDerivedKeyOpensItsOwnFileAndAReplacedFileStillOpens) {
  TempStoreEnv env;
  const fs::path store = env.scope_dir() / "pos-local.sqlite";
  const std::string passphrase = std::string(32, 'a') + std::string(32, '7');
  EXPECT_EQ(raw_store_key(store, passphrase), std::nullopt);  // no file, no salt

  create_store_with_key(store, passphrase);
  std::optional<std::string> derived = raw_store_key(store, passphrase);
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(derived->rfind("raw:", 0), 0u);
  // Four characters for "raw:" and 64 for the hex digits make 68.
  EXPECT_EQ(derived->size(), 4u + 64u);
  Result<DbHandle> by_raw = apply_cipher_key(store, *derived);
  ASSERT_TRUE(by_raw.ok()) << by_raw.error().message;
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(by_raw->get(), "SELECT v FROM t", -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  // The text belongs to the statement, so it is compared before the statement is finalized.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), "kept");
  sqlite3_finalize(read);
  // The assignment also lets go of the connection opened with the derived key, so nothing holds
  // the file when it is removed.
  by_raw = apply_cipher_key(store, std::string(64, 'b'));
  EXPECT_FALSE(by_raw.ok());

  fs::remove(store);
  create_store_with_key(store, passphrase);  // same passphrase, fresh salt
  std::optional<std::string> again = raw_store_key(store, passphrase);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *derived);
  // The derived key is bound to the salt of the removed file. The passphrase still works because
  // the cipher derives afresh from the salt in the new one.
  EXPECT_FALSE(apply_cipher_key(store, *derived).ok());
  EXPECT_TRUE(apply_cipher_key(store, passphrase).ok());
  EXPECT_TRUE(apply_cipher_key(store, *again).ok());

  const fs::path plain = env.scope_dir() / "plain.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &raw), SQLITE_OK);
    DbHandle db(raw);
    ASSERT_TRUE(run_batch(raw, "CREATE TABLE t (v TEXT);").ok());
  }
  // A plain file starts with SQLite's fixed header where an encrypted one keeps its salt, so there
  // is nothing to derive from.
  EXPECT_EQ(raw_store_key(plain, passphrase), std::nullopt);
}

// Processes that find no key at the same moment each make one; only the first stored counts, and
// every one of them then opens (and writes) the store with it.
TEST(StoreKeyTest, ProcessesCreatingTheKeyAtOnceEndWithOneKeyAndAllOpenTheStore) {
  constexpr int kProcesses = 8;
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  fs::path store = scope / "pos-local.sqlite";
  std::string target = store_key_target_name(key_scope_dir(store));

  // Gate one releases the key lookups all at once; gate two the opens, once the store exists
  // (a brand-new encrypted file takes its salt from whoever writes it first).
  int key_gate[2], open_gate[2];
  ASSERT_EQ(::pipe(key_gate), 0);
  ASSERT_EQ(::pipe(open_gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child gives up its copies of the write ends. If the parent then stops early, read
    // returns 0 and the child exits with 3 instead of waiting for ever. The other codes name the
    // failed step: 4 the key, 5 the open, 6 the insert.
    if (child == 0) {
      ::close(key_gate[1]);
      ::close(open_gate[1]);
      char go = 0;
      if (::read(key_gate[0], &go, 1) != 1) ::_exit(3);
      Result<std::string> key = load_or_create_store_key(target);
      if (!key.ok()) ::_exit(4);
      if (::read(open_gate[0], &go, 1) != 1) ::_exit(3);
      Result<DbHandle> db = apply_cipher_key(store, *key);
      if (!db.ok()) ::_exit(5);
      ::_exit(run_batch(db->get(), "INSERT INTO t VALUES ('child');").ok() ? 0 : 6);
    }
    children.push_back(child);
  }
  ::close(key_gate[0]);
  ::close(open_gate[0]);
  // One byte for each child: a child reads a single byte at each gate, so eight bytes let all
  // eight through.
  std::string release(kProcesses, 'g');
  ASSERT_EQ(::write(key_gate[1], release.data(), release.size()), kProcesses);
  ::close(key_gate[1]);
  // This process races for the key too, as it makes the store.
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (v TEXT)", {}).ok());
  // Drops this process's connection before the children open the file.
  clear_cached_state(scope);
  ASSERT_EQ(::write(open_gate[1], release.data(), release.size()), kProcesses);
  ::close(open_gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);
  auto rows = query_rows_json(scope, "SELECT count(*) AS n FROM t", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  // The parent inserts nothing, so the count is one row from each child.
  EXPECT_EQ((*rows)[0]["n"], kProcesses);
}

// Sets POS_STORE_BUSY_TIMEOUT_MS for the life of the object.
class ShortBusyTimeout {
 public:
  explicit ShortBusyTimeout(const char* ms) { ::setenv("POS_STORE_BUSY_TIMEOUT_MS", ms, 1); }
  // Removes the variable altogether; a value set before the object existed does not come back.
  ~ShortBusyTimeout() { ::unsetenv("POS_STORE_BUSY_TIMEOUT_MS"); }
};

// Another process (here: another connection) holding the store locked when the till opens it is
// a lock, not a wrong key: the store's own "database is locked" comes back, no older key location
// is tried (so no credential is made for one), and the store opens once the lock is gone.
TEST(StoreKeyTest, StoreLockedAtOpenAnswersTheLockAndCreatesNoCredentials) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir();
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE t (v TEXT)", {}).ok());
  clear_cached_state(scope);
  // The store was made above, so this reads its key and creates nothing.
  auto key = load_or_create_store_key(store_key_target_name(env.app_data_dir()));
  ASSERT_TRUE(key.ok());
  Result<DbHandle> holder = apply_cipher_key(scope / "pos-local.sqlite", *key);
  ASSERT_TRUE(holder.ok()) << holder.error().message;
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode keeps them
  // out as well.
  ASSERT_TRUE(run_batch(holder->get(), "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                       "INSERT INTO t VALUES ('held');")
                  .ok());
  ShortBusyTimeout short_wait("200");

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = query_rows_json(scope, "SELECT v FROM t", {});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "database is locked");
  }
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);

  // COMMIT stores the row but does not free the file, since the exclusive locking mode holds its
  // locks until the connection closes.
  ASSERT_TRUE(run_batch(holder->get(), "COMMIT;").ok());
  // Putting an error in place of the handle destroys it, which closes the connection and frees the
  // lock.
  holder = fail("released");
  auto read = query_rows_json(scope, "SELECT v FROM t", {});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->size(), 1u);
}

// The same against the till itself: started while another process holds its store, its first
// request answers the lock instead of the reset advice, and it serves once the lock is gone.
TEST(StoreKeyTest, TillStartedOnALockedStoreAnswersTheLockThenServes) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir("_onboarding", "_pending");
  ASSERT_TRUE(execute_sql(scope, "CREATE TABLE held_by_test (v TEXT)", {}).ok());
  clear_cached_state(scope);
  auto key = load_or_create_store_key(store_key_target_name(env.app_data_dir()));
  ASSERT_TRUE(key.ok());
  Result<DbHandle> holder = apply_cipher_key(scope / "pos-local.sqlite", *key);
  ASSERT_TRUE(holder.ok()) << holder.error().message;
  ASSERT_TRUE(run_batch(holder->get(), "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                       "INSERT INTO held_by_test VALUES ('held');")
                  .ok());

  // The till is a process of its own, so the timeout is handed to it with its environment.
  testing_support::TillProcess till(env, {{"POS_STORE_BUSY_TIMEOUT_MS", "300"}});
  ASSERT_TRUE(till.ready());
  testing_support::TestResponse locked = till.send("GET", "/api/onboarding/status");
  EXPECT_EQ(locked.status, 503u) << locked.body;
  EXPECT_EQ(Json::parse(locked.body, nullptr, false).value("message", ""), "database is locked") << locked.body;
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);

  ASSERT_TRUE(run_batch(holder->get(), "COMMIT;").ok());
  // The same till process is asked again below, so it must recover without a restart.
  holder = fail("released");
  testing_support::TestResponse served = till.send("GET", "/api/onboarding/status");
  EXPECT_EQ(served.status, 200u) << served.body;
  EXPECT_EQ(credential_files(env.credential_dir()).size(), 1u);
}

}  // namespace
}  // namespace pos
