// The log stream on a till's listener, watched by another till over a mutual-TLS WebSocket.
#include "core/lan/transport/lan_log_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <deque>

#include "core/lan/consensus/log_stream_batch.h"
#include "core/lan/pki/lan_tls_credentials.h"
#include "core/local_db/sql_helpers.h"
#include "tests/lan/consensus/lan_cluster_fixture.h"
#include "tests/lan/consensus/node_fixture.h"

namespace consensus_test {
namespace {

using namespace pos;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// A till watching another's stream; every wait has a deadline.
class StreamWatcher {
 public:
  // Connecting and both handshakes block and throw on failure, so a watcher that exists is
  // connected. From then on nothing moves by itself: `io_` runs only inside `frames` and
  // `run_until`, on the test's own thread.
  StreamWatcher(const LanTlsConfig& tls, uint16_t port) : tls_(io_, tls.context), ws_(tls_) {
    tcp::endpoint leader(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::get_lowest_layer(tls_).connect(leader);
    tls_.handshake(asio::ssl::stream_base::client);
    ws_.handshake("pos-lan", "/lan/v1/stream");
    // One read is always pending from here on, so frames are picked up during any wait, including
    // the ones for a write or a ping.
    read_next();
  }

  // The frames that arrive within `limit`, until `count` have.
  std::vector<Json> frames(size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (received_.size() < count && !ended_ && Clock::now() < deadline) {
      // An `io_context` that ran out of work stays stopped and would return at once from every
      // later run; `restart` clears that.
      io_.restart();
      io_.run_one_until(deadline);
    }
    std::vector<Json> taken;
    // Frames beyond `count` stay queued and are handed out by the next call, so a batch can be
    // read in pieces without losing any.
    while (!received_.empty() && taken.size() < count) {
      taken.push_back(received_.front());
      received_.pop_front();
    }
    return taken;
  }
  void send(const std::string& text, bool binary = false) {
    ws_.binary(binary);
    bool done = false;
    // The write refers to `text` without copying it; waiting for `done` before returning keeps the
    // buffer valid. Frames that arrive meanwhile go to `received_`.
    ws_.async_write(asio::buffer(text), [&](beast::error_code, size_t) { done = true; });
    run_until(done);
  }
  void ping() {
    bool done = false;
    ws_.async_ping({}, [&](beast::error_code) { done = true; });
    run_until(done);
  }
  bool ended() const { return ended_; }

 private:
  void read_next() {
    // Each completed read starts the next one. An error, such as a close by the till, sets
    // `ended_` and breaks the chain, which also ends the wait in `frames` early.
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        ended_ = true;
        return;
      }
      raw_.push_back(beast::buffers_to_string(buffer_.data()));
      received_.push_back(Json::parse(raw_.back()));
      // Without this the next message would be appended behind the old one in the buffer and the
      // two would be parsed as one text.
      buffer_.consume(buffer_.size());
      read_next();
    });
  }
  // `done` is a reference to the caller's flag, which the completion handler sets while this loop
  // runs the context.
  void run_until(const bool& done) {
    const auto deadline = Clock::now() + 5s;
    while (!done && Clock::now() < deadline) {
      io_.restart();
      io_.run_one_until(deadline);
    }
    ASSERT_TRUE(done);
  }

  // The order of these members matters: `ws_` refers to `tls_`, which needs `io_`, so they are
  // built in this order and destroyed in reverse.
  asio::io_context io_;
  beast::ssl_stream<beast::tcp_stream> tls_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>&> ws_;
  beast::flat_buffer buffer_;
  std::deque<Json> received_;
  bool ended_ = false;

 public:
  std::vector<std::string> raw_;
};

std::vector<int64_t> seqs(const std::vector<Json>& frames) {
  std::vector<int64_t> out;
  for (const Json& frame : frames) out.push_back(frame["entry"]["seq"].get<int64_t>());
  return out;
}
// Both ends are included: 65 to 100 is 36 numbers.
std::vector<int64_t> range(int64_t first, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t s = first; s <= last; ++s) out.push_back(s);
  return out;
}

class LanLogStream : public LanCluster {
 protected:
  // T1 with a node and its listener serving the stream, T2 with an identity to watch it.
  ClusterTill& streaming_till(std::chrono::milliseconds poll = 250ms) {
    // The node has no thread, so its role, log and commit position change only when the test runs
    // a step on it.
    ClusterTill& t1 = add_till_with_node("T1", {"T1", "T2"});
    // The poll is set before the listener starts, so the stream never runs with another one.
    t1.lan->limits.stream_poll = poll;
    add_till("T2", {"T1", "T2"});
    LanRouteHooks hooks;
    hooks.stream_hook = collect_stream_batch;
    start_listener(t1, hooks);
    return t1;
  }
  std::unique_ptr<StreamWatcher> watch(ClusterTill& leader) {
    auto tls = load_lan_client_tls(till("T2").scope);
    EXPECT_TRUE(tls.ok());
    return std::make_unique<StreamWatcher>(**tls, leader.port());
  }
  // One more entry, committed with T2's acknowledgement.
  void commit_next(ClusterTill& leader, int64_t seq) {
    on_node(leader, [&](pos::ConsensusNode& node, int64_t now, LanOutbox& sent) {
      ASSERT_EQ(*node.propose("shared_config", Json{{"changeId", "c" + std::to_string(seq)}}, 0, sent), seq);
      // The roster has two members, so the leader's own entry and T2's acknowledgement up to `seq`
      // make the majority that commits it. The answer carries term 1, the one `lead_with` leads.
      node.handle_consensus_message("T2", AppendResponse{Envelope{1, 1, 1, "T2"}, true, seq, std::nullopt}, now, sent);
      ASSERT_EQ(node.commit_seq(), seq);
    });
  }
};

TEST_F(LanLogStream, BatchesOfSixtyFourEveryPollThenOnlyNewCommits) {
  ClusterTill& t1 = streaming_till();
  lead_with(t1, 100);
  auto watcher = watch(t1);
  std::vector<Json> first = watcher->frames(64, 5s);
  const auto first_at = Clock::now();
  EXPECT_EQ(seqs(first), range(1, 64));
  std::vector<Json> second = watcher->frames(36, 5s);
  // The clock starts once the first batch has fully arrived, when part of the 250 ms poll may
  // already be over; 200 ms leaves room for that.
  EXPECT_GE(Clock::now() - first_at, 200ms) << "the next batch waits for the poll";
  EXPECT_EQ(seqs(second), range(65, 100));
  // 700 ms covers at least two polls, so a stream that repeated old entries would be caught.
  EXPECT_TRUE(watcher->frames(1, 700ms).empty()) << "nothing new is committed";

  commit_next(t1, 101);
  EXPECT_EQ(seqs(watcher->frames(1, 5s)), range(101, 101));

  // Each frame is compact, its members in byte order, the entry as the log message writes it.
  Json entry = first.front()["entry"];
  // The raw text is compared because parsing would hide spacing and member order. Kind and payload
  // are taken from the parsed frame, since the first entry is the one the term opened with.
  EXPECT_EQ(watcher->raw_.front(), R"({"entry":{"entryVersion":1,"kind":")" + entry["kind"].get<std::string>() +
                                       R"(","payload":)" + entry["payload"].dump() + R"(,"seq":1,"term":1},"type":"entry","v":1})");
}

TEST_F(LanLogStream, APositionMessageMovesTheCursorAndAnyMessageAsksForABatch) {
  // The poll is out of reach: every batch after the first is one a message asked for.
  ClusterTill& t1 = streaming_till(60s);
  lead_with(t1, 100);
  auto watcher = watch(t1);
  ASSERT_EQ(seqs(watcher->frames(64, 5s)), range(1, 64));
  // The position names the last entry already held, so 90 is followed by 91, and ten frames reach
  // the end of the log.
  watcher->send(R"({"fromSeq":90})");
  EXPECT_EQ(seqs(watcher->frames(10, 5s)), range(91, 100)) << "65 to 90 are passed over";

  struct Unusable {
    const char* name;
    std::function<void()> send;
  };
  const Unusable cases[] = {
      {"a fraction", [&] { watcher->send(R"({"fromSeq":2.5})"); }},
      {"a text", [&] { watcher->send(R"({"fromSeq":"10"})"); }},
      {"beyond the range", [&] { watcher->send(R"({"fromSeq":1e30})"); }},
      {"beyond int64", [&] { watcher->send(R"({"fromSeq":9223372036854775808})"); }},
      {"no JSON", [&] { watcher->send("x"); }},
      {"no member", [&] { watcher->send(R"({"from":3})"); }},
      {"binary", [&] { watcher->send(R"({"fromSeq":3})", true); }},
      {"a ping", [&] { watcher->ping(); }},
  };
  for (const Unusable& c : cases) {
    // The position -5 counts as 0, and the unknown member is ignored. The batch leaves the cursor
    // at 64, the same starting point for each case.
    watcher->send(R"({"other":1,"fromSeq":-5})");
    ASSERT_EQ(seqs(watcher->frames(64, 5s)), range(1, 64)) << "a negative position starts again, before " << c.name;
    c.send();
    // Frames from 65 on prove two things: the message asked for a batch, since the poll is 60 s
    // away, and the cursor stayed. Had the binary `fromSeq` 3 been obeyed, the frames would start
    // at 4.
    EXPECT_EQ(seqs(watcher->frames(36, 5s)), range(65, 100)) << c.name << " leaves the cursor and asks at once";
  }
  EXPECT_FALSE(watcher->ended());
}

TEST_F(LanLogStream, MissingEntriesAreSkippedAndOnlyALeaderStreams) {
  // Batches come only when the watcher asks, so the store can change between them.
  ClusterTill& t1 = streaming_till(60s);
  auto watcher = watch(t1);
  EXPECT_TRUE(watcher->frames(1, 300ms).empty());
  watcher->ping();
  EXPECT_TRUE(watcher->frames(1, 500ms).empty()) << "a till that does not lead stays silent";
  EXPECT_FALSE(watcher->ended());

  lead_with(t1, 50);
  // The cursor is still 0 and entries 1 to 40 are gone, so the batch starts at the first one
  // present, 41, instead of stopping at the gap.
  ASSERT_TRUE(execute_sql(t1.scope, "DELETE FROM lan_alloc_log WHERE seq <= 40", {}).ok());
  watcher->ping();
  EXPECT_EQ(seqs(watcher->frames(10, 5s)), range(41, 50)) << "frames start once it leads";
  commit_next(t1, 51);
  watcher->ping();
  EXPECT_EQ(seqs(watcher->frames(1, 5s)), range(51, 51));

  // No node behind a sound lock: an empty batch, the cursor kept.
  try {
    // The exception unwinds through the guard, and the runtime is left without its node.
    auto guard = t1.consensus().node_lock.lock();
    throw std::runtime_error("a holder failed inside");
  } catch (const std::runtime_error&) {
  }
  // Entries 41 to 51 lie beyond cursor 3 and would have been sent by a leading node, so the empty
  // batch shows that none is there.
  LanStreamBatch none = collect_stream_batch(t1.state, identity_of(till("T2")), 3);
  EXPECT_TRUE(none.frames.empty());
  EXPECT_EQ(none.cursor, 3);
}

TEST(LanLogStreamPosition, OnlyAnIntegerFromSeqInRangeMovesTheCursor) {
  EXPECT_EQ(read_stream_position(R"({"fromSeq":90})"), 90);
  EXPECT_EQ(read_stream_position(R"({"fromSeq":-5})"), 0);
  // The largest int64 is still a position; one more, the first text below, is not. No value means
  // that the cursor stays, which differs from 0, the start of the log.
  EXPECT_EQ(read_stream_position(R"({"fromSeq":9223372036854775807})"), INT64_MAX);
  for (const char* text : {R"({"fromSeq":9223372036854775808})", R"({"fromSeq":2.5})", R"({"fromSeq":"10"})",
                           R"({"fromSeq":1e30})", "x", "[1]", R"({"fromSeq":null})"}) {
    EXPECT_EQ(read_stream_position(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace consensus_test
