/*
 * Answers for a fake authority by taking every request the stub has no script for. The setters
 * store replies and reply_to picks among them, all under one mutex because requests arrive while
 * the test goes on running.
 */
#include "tests/support/fake_authority.h"

#include <utility>

namespace pos::testing_support {

FakeAuthority::FakeAuthority(const std::filesystem::path& folder, bool tls)
    : stub_(folder, StubCloudOptions{tls, {}}) {
  stub_.script_unmatched([this](const StubRequest& request) { return reply_to(request); });
}

void FakeAuthority::answer_posts(StubReply reply) {
  std::lock_guard lock(mutex_);
  post_reply_ = std::move(reply);
}

void FakeAuthority::hold_posts(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // A scripted reply would win over the held answer in reply_to, so it has to go.
  post_reply_.reset();
  hold_ = delay;
}

void FakeAuthority::answer_gets(StubReply reply) {
  std::lock_guard lock(mutex_);
  get_reply_ = std::move(reply);
}

std::vector<StubRequest> FakeAuthority::posts() const {
  std::vector<StubRequest> posts;
  for (StubRequest& request : stub_.requests()) {
    if (request.method == "POST") posts.push_back(std::move(request));
  }
  return posts;
}

StubReply FakeAuthority::reply_to(const StubRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.method != "POST") {
    if (get_reply_) return *get_reply_;
    return StubReply{200, {{"Content-Type", "application/json"}}, R"({"status":"ok"})"};
  }
  if (post_reply_) return *post_reply_;
  // Scripted replies return before this point and use up no number.
  StubReply accepted{200, {{"Content-Type", "application/json"}},
                     R"({"Code":"100","InvoiceNumber":"FBR-)" + std::to_string(++accepted_) + R"("})"};
  accepted.delay_before_head = hold_;
  return accepted;
}

}  // namespace pos::testing_support
