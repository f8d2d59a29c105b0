#pragma once
// A revenue authority, or the local fiscal middleware, on 127.0.0.1 for tests: a StubCloud whose
// every POST files an invoice {"Code":"100","InvoiceNumber":"FBR-<n>"} (n counts the accepted
// posts from 1) and whose every GET answers 200, whatever the path. A test scripts other replies,
// or holds the posts' answers.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/stub_cloud.h"

namespace pos::testing_support {

class FakeAuthority {
 public:
  // Plain HTTP unless `tls`; the TLS stub's CA goes to `folder` (for POS_CLOUD_CA_FILE).
  explicit FakeAuthority(const std::filesystem::path& folder, bool tls = false);

  std::string origin() const { return stub_.origin(); }
  const std::filesystem::path& ca_file() const { return stub_.ca_file(); }

  // From now on every POST gets `reply`.
  void answer_posts(StubReply reply);
  // From now on every POST gets the accepted answer, `delay` after it arrived.
  void hold_posts(std::chrono::milliseconds delay);
  void answer_gets(StubReply reply);

  std::vector<StubRequest> requests() const { return stub_.requests(); }
  std::vector<StubRequest> posts() const;
  size_t connection_count() const { return stub_.connection_count(); }

 private:
  StubReply reply_to(const StubRequest& request);

  StubCloud stub_;
  std::mutex mutex_;
  std::optional<StubReply> post_reply_;
  std::optional<StubReply> get_reply_;
  std::chrono::milliseconds hold_{0};
  int accepted_ = 0;
};

}  // namespace pos::testing_support
