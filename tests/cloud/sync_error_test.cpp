#include "core/cloud/sync_error.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(ErrorChainText, ClassifiesFailedCalls) {
  TransportError timeout{"operation timed out", {"read"}, false, true, false, std::nullopt};
  EXPECT_EQ(error_chain_text(timeout, 30).kind, SyncErrorKind::Stalled);
  EXPECT_EQ(error_chain_text(timeout, 297).kind, SyncErrorKind::Stalled);
  EXPECT_EQ(error_chain_text(timeout, 298).kind, SyncErrorKind::DeadlineExceeded);
  EXPECT_EQ(error_chain_text(timeout, 300).message, "operation timed out <- read");

  SyncError rejected = error_chain_text({"HTTP status server error", {}, false, false, false, 503}, 1);
  EXPECT_EQ(rejected.kind, SyncErrorKind::Rejected);
  EXPECT_EQ(rejected.status, 503);

  TransportError refused{"request failed", {"connect", "refused"}, true, true, false, std::nullopt};
  EXPECT_EQ(error_chain_text(refused, 400).kind, SyncErrorKind::Offline);
  EXPECT_EQ(error_chain_text({"bad body", {}, false, false, true, std::nullopt}, 0).kind,
            SyncErrorKind::MalformedResponse);
  EXPECT_EQ(error_chain_text({"other", {}, false, false, false, std::nullopt}, 0).kind, SyncErrorKind::Offline);
}

}  // namespace
}  // namespace pos
