#pragma once
// The cipher key of an encrypted store is derived from its passphrase and the file's salt by
// 256,000 rounds of PBKDF2-HMAC-SHA512, which takes a tenth of a second or more at every open. The
// derived key is kept in memory, by passphrase and salt, and later opens hand it to the store raw.
#include <filesystem>
#include <optional>
#include <string>

namespace pos {

// The raw key pragma value ("x'<64 hex digits>'") for `passphrase` on the store file as it is now;
// none when the file has no salt to derive from (missing, empty, short or not encrypted), in which
// case the passphrase itself is given. Waits for a derivation of the same key already running.
std::optional<std::string> raw_store_key(const std::filesystem::path& store_file,
                                         const std::string& passphrase);

// Starts deriving the key of `store_file` on a thread of its own, so the first open finds it ready;
// nothing when the file has no salt or the key cannot be read.
void derive_store_key_ahead(const std::filesystem::path& store_file);

}  // namespace pos
