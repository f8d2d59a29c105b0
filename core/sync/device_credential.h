#pragma once
// The device credential this till holds: its record in the document "device.credential", its
// revocation after the cloud refused it, and the cache of the device operation "self" that a
// revocation empties.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/poison_mutex.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kDeviceCredentialRevokedText =
    "This till's cloud access was revoked. Ask your administrator for a new setup code.";

struct StoredDeviceCredential {
  std::string device_id;  // may be empty
  std::string credential;
  bool revoked = false;
};

// The stored record; none when the document is missing, unreadable, of another shape (a member
// given twice included) or holds no device credential. A revoked record is returned as such.
std::optional<StoredDeviceCredential> read_device_credential(const ApiState& state);
Status store_device_credential(const std::filesystem::path& scope_dir, const StoredDeviceCredential& record);
// Marks a held credential refused (written and logged once), and always empties the self cache.
void revoke_device_credential(const ApiState& state);

// The last answer of the device operation "self": the credential it was fetched with, when the
// fetch started (ms since the epoch) and the answer. A poisoned lock reads as empty and is never
// written.
class DeviceSelfCache {
 public:
  struct Entry {
    std::string credential;
    int64_t fetched_at_ms = 0;
    Json answer;
  };
  static DeviceSelfCache& instance();

  std::optional<Entry> get();
  void put(Entry entry);
  void clear();

 private:
  PoisonMutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace pos
