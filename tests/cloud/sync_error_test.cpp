/*
 * Pins down how a failed cloud call is sorted into a kind of sync error, and which texts that kind
 * produces. A transport failure and its elapsed time go in, and an error with kind, message and
 * status comes out; from it come a stable name, a technical line and a sentence for the user. The
 * tests work on plain values with no network, so the limits between kinds can be checked exactly.
 */
#include "core/cloud/sync_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pos {
namespace {

using namespace std::chrono_literals;

TEST(ErrorChainText, ClassifiesFailedCalls) {
  // The three flags steer the sorting: the second marks a timeout, the first, as used further
  // down, a failure that counts as offline, and the third an unusable body. The last field is the
  // HTTP status, if there was one.
  TransportError timeout{"operation timed out", {"read"}, false, true, false, std::nullopt};
  EXPECT_EQ(error_chain_text(timeout, 30s).kind, SyncErrorKind::Stalled);
  EXPECT_EQ(error_chain_text(timeout, 297s).kind, SyncErrorKind::Stalled);
  // The default threshold is 298 seconds and includes its own value: 297s is still a stall, 298s
  // is a spent budget.
  EXPECT_EQ(error_chain_text(timeout, 298s).kind, SyncErrorKind::DeadlineExceeded);
  // Causes follow the main text, joined by an arrow.
  EXPECT_EQ(error_chain_text(timeout, 300s).message, "operation timed out <- read");

  SyncError rejected = error_chain_text({"HTTP status server error", {}, false, false, false, 503}, 1s);
  EXPECT_EQ(rejected.kind, SyncErrorKind::Rejected);
  EXPECT_EQ(rejected.status, 503);

  TransportError refused{"request failed", {"connect", "refused"}, true, true, false, std::nullopt};
  // The first flag outranks the timeout flag, so even 400 seconds does not make this an exceeded
  // deadline.
  EXPECT_EQ(error_chain_text(refused, 400s).kind, SyncErrorKind::Offline);
  EXPECT_EQ(error_chain_text({"bad body", {}, false, false, true, std::nullopt}, 0s).kind,
            SyncErrorKind::MalformedResponse);
  // With no flag and no status to go by, the failure counts as offline.
  EXPECT_EQ(error_chain_text({"other", {}, false, false, false, std::nullopt}, 0s).kind, SyncErrorKind::Offline);
}

TEST(ErrorChainText, ThresholdIsAParameter) {
  TransportError timeout{"operation timed out", {}, false, true, false, std::nullopt};
  EXPECT_EQ(error_chain_text(timeout, 499ms, 500ms).kind, SyncErrorKind::Stalled);
  EXPECT_EQ(error_chain_text(timeout, 500ms, 500ms).kind, SyncErrorKind::DeadlineExceeded);
  // One millisecond short of the default 298s, which would fail if the elapsed time were rounded
  // to whole seconds.
  EXPECT_EQ(error_chain_text(timeout, 297999ms).kind, SyncErrorKind::Stalled);
}

TEST(CloudErrors, RejectionsByStatus) {
  struct Case {
    uint16_t status;
    std::string sentence;
  };
  // Shared tail of the refusal sentences; the rows below add the part up to the status code.
  const std::string refused = "). It has been flagged for review.";
  // 503 lies within 500-599 but reads as busy, like 429, so it has to be told apart before the
  // general server error. That range ends at 599: 600 is treated as a refusal, as are 302, 404 and
  // 409.
  for (const Case& c : std::vector<Case>{
           {401, "This register is no longer authorised to sync. Sign in again to reconnect."},
           {403, "This register is no longer authorised to sync. Sign in again to reconnect."},
           {429, "The cloud is busy (HTTP 429). Retrying shortly."},
           {503, "The cloud is busy (HTTP 503). Retrying shortly."},
           {500, "The cloud reported an error (HTTP 500). Sales are safe and will retry."},
           {599, "The cloud reported an error (HTTP 599). Sales are safe and will retry."},
           {600, "The cloud refused this change (HTTP 600" + refused},
           {404, "The cloud refused this change (HTTP 404" + refused},
           {409, "The cloud refused this change (HTTP 409" + refused},
           {302, "The cloud refused this change (HTTP 302" + refused}}) {
    // The reply body belongs in the technical line only; the exact match on the user sentence
    // proves it does not leak there.
    SyncError error{SyncErrorKind::Rejected, R"({"secret":"body"})", c.status};
    EXPECT_EQ(sync_error_user_message(error), c.sentence) << c.status;
    EXPECT_EQ(format_sync_error(error),
              "cloud rejected the request with HTTP " + std::to_string(c.status) + R"(: {"secret":"body"})");
    EXPECT_EQ(sync_error_kind_name(error), "rejected");
  }
  EXPECT_EQ(format_sync_error({SyncErrorKind::Rejected, "", 422}), "cloud rejected the request with HTTP 422: ");
}

TEST(CloudErrors, TextsOfTheOtherKinds) {
  struct Case {
    SyncErrorKind kind;
    std::string name;
    std::string technical;
    std::string sentence;
  };
  // The first four kinds wrap the message in the technical line and leave it out of the user
  // sentence. The last two pass it through unchanged in both.
  for (const Case& c : std::vector<Case>{
           {SyncErrorKind::Offline, "offline", "cloud unreachable: m",
            "No connection to the cloud. Sales are saved on this register and will upload automatically."},
           {SyncErrorKind::Stalled, "stalled", "connection stalled: m",
            "The connection dropped mid-upload. Sales are safe on this register and will retry."},
           {SyncErrorKind::DeadlineExceeded, "deadline_exceeded", "request outlived its budget: m",
            "The connection is too slow for this batch. Uploading in smaller pieces."},
           {SyncErrorKind::MalformedResponse, "malformed_response", "unusable cloud response: m",
            "The cloud sent a response this register could not read. Will retry."},
           {SyncErrorKind::NotApplicable, "not_applicable", "m", "m"},
           {SyncErrorKind::LocalFault, "local_fault", "m", "m"}}) {
    SyncError error{c.kind, "m", 0};
    EXPECT_EQ(sync_error_kind_name(error), c.name);
    EXPECT_EQ(format_sync_error(error), c.technical) << c.name;
    EXPECT_EQ(sync_error_user_message(error), c.sentence) << c.name;
  }
}

TEST(CloudErrors, BodySnippets) {
  EXPECT_EQ(http_error_body_snippet(std::string(300, 'x')), std::string(240, 'x'));
  // The limit counts characters, not bytes: 240 two-byte characters take 480 bytes and are kept
  // whole, and only "tail" is cut. Cutting at 240 bytes would keep just 120 of them.
  std::string two_byte;
  for (int i = 0; i < 240; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(http_error_body_snippet(two_byte + "tail"), two_byte);
  // Carriage return and line feed each become a space, hence two in a row, while the tab stays.
  EXPECT_EQ(http_error_body_snippet("a\r\nb\tc"), "a  b\tc");
  EXPECT_EQ(http_error_body_snippet(""), "");
}

}  // namespace
}  // namespace pos
