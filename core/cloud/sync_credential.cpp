/*
 * Fetches the sync credential with a session token and checks its shape before anyone uses it. The
 * fetch makes one GET, sorts the outcome by transport failure, 401, success and other statuses,
 * and hands a successful body to the text reader, which parses it and passes the value to the
 * field checks. Each step adds its own prefix to the error text, so the message shows where the
 * exchange failed.
 */
#include "core/cloud/sync_credential.h"

#include <limits>

#include "core/base/lossy_text.h"
#include "core/cloud/device_request.h"
#include "core/cloud/sync_error.h"
#include "core/cloud/unique_json.h"

namespace pos {
namespace {

constexpr const char* kRecord = "struct SyncCredential";

}  // namespace

Result<SyncCredential> read_sync_credential(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + json_kind_name(value) + ", expected " + kRecord);
  SyncCredential credential;
  auto token = value.find("token");
  if (token == value.end()) return fail("missing field `token` in " + std::string(kRecord));
  if (!token->is_string()) return fail("invalid type: " + json_kind_name(*token) + ", expected a string for `token`");
  credential.token = token->get<std::string>();
  if (auto version = value.find("version"); version != value.end()) {
    // Unsigned must be tested first, because is_number_integer is true for unsigned values too.
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here and
    // is refused; without the range check it would wrap to a negative version.
    if (version->is_number_unsigned()) {
      if (version->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail("invalid value: integer out of range for i64, expected `version`");
      }
      credential.version = static_cast<int64_t>(version->get<uint64_t>());
    } else if (version->is_number_integer()) {
      credential.version = version->get<int64_t>();
    } else {
      // Reached by null, strings and floats, so 1.0 is refused although its value is whole.
      return fail("invalid type: " + json_kind_name(*version) + ", expected i64 for `version`");
    }
  }
  return credential;
}

Result<SyncCredential> read_sync_credential_text(std::string_view text) {
  // The parser itself refuses anything but blanks after the value.
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  return read_sync_credential(value);
}

Json write_sync_credential(const SyncCredential& credential) {
  return Json{{"token", credential.token}, {"version", credential.version}};
}

Result<SyncCredential> fetch_sync_credential(const std::string& url, const std::string& session_token) {
  auto outcome = perform_direct_exchange("GET", url, {"authorization: Bearer " + session_token, "x-app-runtime: desktop"},
                                         std::nullopt);
  if (auto* failure = std::get_if<DirectFailure>(&outcome)) {
    return fail((failure->reading ? "sync credential body could not be read: " : "sync credential request failed: ") +
                failure->message);
  }
  const auto& exchange = std::get<DirectExchange>(outcome);
  const std::string text = lossy_utf8(exchange.body);
  // A 401 gets its own opening text, which tells the user to log in again; a 403 falls through to
  // the general HTTP failure below.
  if (exchange.status == 401) {
    return fail(std::string(kRefusedSessionText) + " (HTTP 401: " + http_error_body_snippet(text) + ")");
  }
  if (exchange.status >= 200 && exchange.status <= 299) {
    Result<SyncCredential> credential = read_sync_credential_text(text);
    if (!credential.ok()) return fail("sync credential response shape mismatch: " + credential.error().message);
    return credential;
  }
  return fail("sync credential request failed with HTTP " + http_status_text(exchange.status) + ": " +
              http_error_body_snippet(text));
}

}  // namespace pos
