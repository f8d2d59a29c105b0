#pragma once
// The per-user credential store: one small secret (a blob of bytes) per target name, kept outside
// the application data directory so that a copy of the data folder does not carry its keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::platform {

// POS_CREDENTIAL_DIR when set, else <application_config_dir()>/credentials.
std::optional<std::filesystem::path> credential_dir();

struct CredentialRead {
  enum class State { found, not_found, failed };
  State state = State::not_found;
  std::vector<uint8_t> blob;  // when found
  int error_code = 0;         // the errno of a failed read
  std::string problem;        // when failed because the file is not a private one of this user
};

// An existing file that cannot be read is a failure, never "not found". So is one that is not a
// regular file of this user with mode 0600 (a secret anyone else could have read or planted).
CredentialRead read_credential(std::string_view target_name);
// Replaces the credential atomically (temporary file, then rename). 0 or the errno of the failure.
int write_credential(std::string_view target_name, const std::vector<uint8_t>& blob);
// Stores the credential only when there is none: EEXIST (and the existing one untouched) when
// another writer, in this process or another, got there first. 0 or the errno of the failure.
int create_credential(std::string_view target_name, const std::vector<uint8_t>& blob);

}  // namespace pos::platform
