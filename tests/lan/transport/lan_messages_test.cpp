/*
 * Pins down the JSON wire form of the vote, append, log entry and snapshot records, both the exact
 * text written and the exact reason given for a refusal. Request readers take raw text and parse
 * it themselves, so their errors end in a line and column. Response, log entry and snapshot
 * readers take an already parsed Json value, so their errors carry no position. Most tests feed a
 * hand-written body to one reader and compare the record or message, while the round trips and
 * writer tests go through the serializers. The envelope helper supplies the shared header fields,
 * and no state passes between tests.
 */
#include "core/lan/transport/lan_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pos {
namespace {

// The four values reach the wire as v 1, term 7, rosterEpoch 3 and from "T1", which is why those
// same numbers recur in the expected texts below.
Envelope envelope() { return Envelope{1, 7, 3, "T1"}; }

// Reduces a read to one comparable string, so that a body which is accepted can sit in the same
// table as refused ones. The text "(read)" marks success, and anything else is the reader's
// message.
std::string error_of(std::string_view body) {
  auto read = deserialize_vote_request(body);
  return read ? std::string("(read)") : read.error().message;
}

TEST(LanWire, EveryRecordRoundTrips) {
  LogEntry grant{7, 2, 1, "lease_grant", Json{{"leaseId", "L1"}, {"n", 5}}};
  // A kind that names nothing known, together with a null payload, must survive unchanged: the
  // codec carries the kind as plain text and leaves judging it to others.
  LogEntry unknown{8, 2, 3, "not_a_kind", nullptr};
  Snapshot snapshot{6, 2, Json{{"appliedSeq", 6}, {"leases", Json::array()}}};
  AppendRequest append{envelope(), 5, 2, {grant, unknown}, 4, std::nullopt};
  // The second request differs from the first by carrying a snapshot and an empty entry list, so
  // the loop covers the optional member both absent and present.
  AppendRequest with_snapshot = append;
  with_snapshot.snapshot = snapshot;
  with_snapshot.entries.clear();

  for (const auto& request : {append, with_snapshot}) {
    // The request reader takes text, hence the dump() here. The response readers further down are
    // handed the Json value directly.
    auto read = deserialize_append_request(serialize_append_request(request).dump());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, request);
  }
  VoteRequest vote{envelope(), 9, 2};
  auto read_vote = deserialize_vote_request(serialize_vote_request(vote).dump());
  ASSERT_TRUE(read_vote) << read_vote.error().message;
  EXPECT_EQ(*read_vote, vote);
  // Rosters are the optional fourth member. The two shorter responses in the loop leave it unset,
  // so equality after reading also shows that an absent list stays absent instead of turning into
  // an empty one.
  VoteResponse with_rosters{envelope(), true, std::nullopt,
                            std::vector<KnownRoster>{{1, {"T1", "T2", "T3"}}, {2, {"T2", "T3", "T4"}}}};
  for (const auto& response : {VoteResponse{envelope(), true, std::nullopt}, VoteResponse{envelope(), false, "ERR_STALE_TERM"},
                               with_rosters}) {
    auto read = deserialize_vote_response(serialize_vote_response(response));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, response);
  }
  for (const auto& response : {AppendResponse{envelope(), true, 12, std::nullopt},
                               AppendResponse{envelope(), false, 3, "ERR_LOG_MISMATCH"}}) {
    auto read = deserialize_append_response(serialize_append_response(response));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, response);
  }
  auto read_entry = deserialize_log_entry(serialize_log_entry(grant));
  ASSERT_TRUE(read_entry);
  EXPECT_EQ(*read_entry, grant);
  auto read_snapshot = deserialize_snapshot(serialize_snapshot(snapshot));
  ASSERT_TRUE(read_snapshot);
  EXPECT_EQ(*read_snapshot, snapshot);
}

TEST(LanWire, WritersListMembersInByteOrderAndLeaveOutAbsentOnes) {
  // An error of nullopt leaves the key out altogether instead of writing null. Comparing the
  // dumped text, not the parsed value, is what fixes the member order as well.
  EXPECT_EQ(serialize_vote_response(VoteResponse{envelope(), false, std::nullopt}).dump(),
            R"({"from":"T1","granted":false,"rosterEpoch":3,"term":7,"v":1})");
  // serialize_lan_message writes the same members plus a "type" tag, which takes its sorted place
  // between "term" and "v". The plain serializers write no such tag.
  EXPECT_EQ(serialize_lan_message(VoteRequest{envelope(), 9, 2}).dump(),
            R"({"from":"T1","lastLogSeq":9,"lastLogTerm":2,"rosterEpoch":3,"term":7,"type":"vote_request","v":1})");
  // Zero numbers and an empty entry list are still written. Of the members here, the unset
  // snapshot alone is left out.
  EXPECT_EQ(serialize_append_request(AppendRequest{envelope(), 0, 0, {}, 0, std::nullopt}).dump(),
            R"({"commitSeq":0,"entries":[],"from":"T1","prevSeq":0,"prevTerm":0,"rosterEpoch":3,"term":7,"v":1})");
  EXPECT_EQ(serialize_lan_message(AppendResponse{envelope(), true, 4, "ERR_VERSION"})["type"], "append_response");
}

TEST(LanWire, VoteRequestReaderRefusesWithPositionedReasons) {
  // The prefix is 82 characters long and the object itself is one nesting level. With 127 arrays
  // the last opening bracket would be level 128 and stands at column 82 + 127 = 209, where the
  // reader gives up. With 126 arrays the depth is 127 and the body is read, although "deep" is a
  // member the record does not have.
  std::string nested = R"({"lastLogSeq":1,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3,"from":"T1","deep":)";
  auto deep = [&](int arrays) { return nested + std::string(arrays, '[') + std::string(arrays, ']') + "}"; };
  struct Case {
    std::string body;
    std::string message;  // the whole message, or its beginning when it ends with "…"
  };
  // Columns count from 1 and show when a fault is noticed. The request's own members are checked
  // as they arrive: a second "lastLogSeq" fails at column 28, the end of the repeated key, and 1.0
  // fails at column 17, just after the number. Envelope members are judged once the object closes,
  // so a repeated "term" is reported at column 84 and a term of 1.0 at column 77, both the closing
  // brace. A missing field is reported at that brace too. The integer 9223372036854775808 is 2^63,
  // one more than an i64 holds.
  const std::vector<Case> cases{
      {R"({"term":7,"v":1,"rosterEpoch":3,"from":"T1"})", "missing field `lastLogSeq` at line 1 column 44"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3})", "missing field `from` at line 1 column 63"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3,"from":"T1","term":8})",
       "duplicate field `term` at line 1 column 84"},
      {R"({"lastLogSeq":1,"lastLogSeq":2,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3,"from":"T1"})",
       "duplicate field `lastLogSeq` at line 1 column 28"},
      {R"({"from":"T1","lastLogSeq":9,"lastLogTerm":2,"rosterEpoch":3,"term":7,"v":1} x)",
       "trailing characters at line 1 column 77"},
      {"{\n  \"term\": 7\n}", "missing field `lastLogSeq` at line 3 column 1"},
      {R"({"lastLogSeq":1.0,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3,"from":"T1"})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 17"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":1.0,"v":1,"rosterEpoch":3,"from":"T1"})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 77"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":"7","v":1,"rosterEpoch":3,"from":"T1"})", "invalid type: string \"7\"…"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":9223372036854775808,"v":1,"rosterEpoch":3,"from":"T1"})",
       "invalid value: integer `9223372036854775808`, expected i64…"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"v":1,"rosterEpoch":3,"from":"T1","Term":7})", "missing field `term`…"},
      {R"({"lastLogSeq":1,"lastLogTerm":1,"term":7,"v":1,"rosterEpoch":3,"from":null})", "invalid type: null, expected a string…"},
      {"[]", "invalid type: sequence, expected struct VoteRequest at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct VoteRequest at line 1 column 3"},
      {"\xFF\xFE", "expected value at line 1 column 1"},
      {R"({"lastLogSeq":1,)", "EOF while parsing an object at line 1 column 16"},
      // Own members are refused as they come, before the rest of the text is read.
      {R"({"lastLogSeq":1,"lastLogSeq":2,"lastLogTerm":)", "duplicate field `lastLogSeq` at line 1 column 28"},
      {R"({"lastLogSeq":true ,"x)", "invalid type: boolean `true`, expected i64 at line 1 column 18"},
      {"{\"from\":\"\xED\xA0\x80\"}", "invalid unicode code point…"},
      {R"({"from":"\ud800"})", "lone leading surrogate in hex escape…"},
      {deep(127), "recursion limit exceeded at line 1 column 209"},
      {deep(126), "(read)"},
  };
  for (const auto& c : cases) {
    std::string got = error_of(c.body);
    // The mark takes several bytes in UTF-8, so its length is measured from the string instead of
    // being taken as 1. Cases without it must match to the last character, position included.
    if (c.message.ends_with("…")) {
      std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(prefix)) << c.body << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.body;
    }
  }
}

TEST(LanWire, VoteRequestReaderIgnoresUndeclaredMembersAndTrailingWhiteSpace) {
  // Names are matched by exact case, so "Term":5 is skipped and "term":-1 is the value kept. A
  // "type" that names another message does not matter to this reader, nested unknown values are
  // passed over, and space, CR, LF and tab may follow the object. The negative term shows that the
  // reader checks the type and not the range of meaning.
  auto read = deserialize_vote_request(
      "{\"Term\":5,\"type\":\"append_request\",\"lastLogSeq\":9,\"lastLogTerm\":2,\"term\":-1,\"v\":1,"
      "\"rosterEpoch\":3,\"from\":\"T1\",\"x\":{\"y\":[1,2]}} \r\n\t ");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (VoteRequest{Envelope{1, -1, 3, "T1"}, 9, 2}));
}

TEST(LanWire, LogEntriesReadAsObjectsOrPositionalArrays) {
  // An array gives the members by position, in the order seq, term, entryVersion, kind, payload.
  auto entry = deserialize_log_entry(Json::parse(R"([7,2,1,"lease_grant",{}])"));
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(*entry, (LogEntry{7, 2, 1, "lease_grant", Json::object()}));
  // Without "entryVersion" the entry reads as version 1. The payload has no such default: null is
  // accepted as a value, but the key must be there, as the failures below show.
  auto object = deserialize_log_entry(Json::parse(R"({"seq":7,"term":2,"kind":"x","payload":null,"extra":[1]})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->entry_version, 1);
  EXPECT_TRUE(object->payload.is_null());
  // A stated version wins over the default.
  EXPECT_EQ(deserialize_log_entry(Json::parse(R"({"seq":7,"term":2,"entryVersion":3,"kind":"x","payload":1})"))
                ->entry_version,
            3);

  // For a short array the number is the index of the first element that is missing and has no
  // default. In [7] that is index 1. In [7,2] index 2 is the version, which falls back to 1, so
  // the reader stops at index 3 and gives the same message as for [7,2,1]. For an array that is
  // too long the number is its real length, here 6.
  const std::vector<std::pair<std::string, std::string>> failures{
      {"[7,2]", "invalid length 3, expected struct LogEntry with 5 elements"},
      {"[7,2,1]", "invalid length 3, expected struct LogEntry with 5 elements"},
      {"[7]", "invalid length 1, expected struct LogEntry with 5 elements"},
      {R"([7,2,1,"k",{},6])", "invalid length 6, expected struct LogEntry with 5 elements"},
      {R"({"seq":7,"term":2,"kind":"x"})", "missing field `payload`"},
      {R"({"seq":7,"term":2,"payload":1})", "missing field `kind`"},
      {R"("entry")", "invalid type: string \"entry\", expected struct LogEntry"},
  };
  for (const auto& [text, message] : failures) {
    auto read = deserialize_log_entry(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message) << text;
  }
  // No element of a snapshot has a default, so two elements are reported as length 2.
  auto snapshot = deserialize_snapshot(Json::parse("[6,2]"));
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "invalid length 2, expected struct Snapshot with 3 elements");
  // One bad element fails the whole list: the good first entry is not returned on its own.
  auto list = deserialize_log_entry_list(Json::parse(R"([[7,2,1,"a",{}],[8],[9]])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "invalid length 1, expected struct LogEntry with 5 elements");
}

TEST(LanWire, AppendRequestReadsEntriesAndSnapshot) {
  // Ends after a comma with the object still open, so each case adds its own "entries" and the
  // closing brace.
  const std::string head = R"({"v":1,"term":7,"rosterEpoch":3,"from":"L","prevSeq":1,"prevTerm":1,"commitSeq":1,)";
  // A null snapshot and a missing one must give equal records, so a sender may use either form.
  auto with_null = deserialize_append_request(head + R"("entries":[],"snapshot":null})");
  auto without = deserialize_append_request(head + R"("entries":[]})");
  ASSERT_TRUE(with_null && without);
  EXPECT_EQ(*with_null, *without);
  EXPECT_FALSE(with_null->snapshot);

  auto object_entries = deserialize_append_request(head + R"("entries":{}})");
  ASSERT_FALSE(object_entries);
  // The text reader appends a line and column, so these checks compare the beginning of the
  // message.
  EXPECT_TRUE(object_entries.error().message.starts_with("invalid type: map, expected a sequence"));
  auto bad_element = deserialize_append_request(head + R"("entries":[[1,1,1,"a",0],[2]]})");
  ASSERT_FALSE(bad_element);
  EXPECT_TRUE(bad_element.error().message.starts_with("invalid length 1, expected struct LogEntry"));
  // The positional form is accepted for a nested snapshot too: 4, 1 and the object fill its three
  // members in order.
  auto snapshot = deserialize_append_request(head + R"("entries":[],"snapshot":[4,1,{"a":[1]}]})");
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->snapshot, (Snapshot{4, 1, Json{{"a", {1}}}}));
}

TEST(LanWire, AnswersReadFromParsedValues) {
  // An explicit null error reads as no error, the same as leaving the member out.
  auto vote = deserialize_vote_response(Json::parse(R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":true,"error":null})"));
  ASSERT_TRUE(vote);
  EXPECT_FALSE(vote->error);
  // A parsed value keeps the last of repeated members, so the value reader sees no repeat.
  auto repeated = deserialize_append_response(
      Json::parse(R"({"v":1,"term":7,"term":8,"rosterEpoch":3,"from":"T1","ok":true,"matchSeq":2})"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->envelope.term, 8);
  // A parsed 18446744073709551615, the largest unsigned 64-bit value, is still an integer but does
  // not fit an i64, so it is refused as an invalid value instead of wrapping to -1. The number 1
  // is not taken for true.
  const std::vector<std::pair<std::string, std::string>> failures{
      {R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"v":1,"term":7,"rosterEpoch":3,"granted":true})", "missing field `from`"},
      {R"({"v":1,"term":18446744073709551615,"rosterEpoch":3,"from":"T1","granted":true})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"[]", "invalid type: sequence, expected struct VoteResponse"},
  };
  for (const auto& [text, message] : failures) {
    auto read = deserialize_vote_response(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message);
  }
  // A refusal needs no "error" member here, but "matchSeq" is required even when ok is true.
  auto append = deserialize_append_response(Json::parse(R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","ok":true})"));
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error().message, "missing field `matchSeq`");
}

// The known rosters are an optional member: an answer of an earlier release, without it, reads as
// naming none, and a till of that release reads past it like any member it does not know.
TEST(LanWire, AVoteAnswerMayNameTheRostersItsVoterKnows) {
  auto old = deserialize_vote_response(Json::parse(R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":true})"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->known_rosters, std::nullopt);
  // Each roster may come as an object or as a positional array, and one list may mix both:
  // [2,["T2"]] reads as epoch 2 with the single voter T2.
  auto listed = deserialize_vote_response(Json::parse(
      R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":true,"knownRosters":[{"epoch":1,"voters":["T1","T2"]},[2,["T2"]]]})"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->known_rosters, (std::vector<KnownRoster>{{1, {"T1", "T2"}}, {2, {"T2"}}}));
  // Rosters are written back in object form, and "knownRosters" sorts between "granted" and
  // "rosterEpoch".
  EXPECT_EQ(serialize_vote_response(VoteResponse{envelope(), true, std::nullopt, std::vector<KnownRoster>{{1, {"T1"}}}}).dump(),
            R"({"from":"T1","granted":true,"knownRosters":[{"epoch":1,"voters":["T1"]}],"rosterEpoch":3,"term":7,"v":1})");
  // Being optional covers absence alone. Once the member is present, a wrong shape or a voter that
  // is not a string fails the whole answer.
  const std::vector<std::pair<std::string, std::string>> failures{
      {R"("knownRosters":{})", "invalid type: map, expected a sequence"},
      {R"("knownRosters":[{"epoch":1}])", "missing field `voters`"},
      {R"("knownRosters":[{"epoch":1,"voters":[2]}])", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& [member, message] : failures) {
    auto read = deserialize_vote_response(
        Json::parse(R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":true,)" + member + "}"));
    ASSERT_FALSE(read) << member;
    EXPECT_EQ(read.error().message, message);
  }
}

// The commit point is optional as well: absent or null reads as none.
TEST(LanWire, AVoteAnswerMayNameItsVotersCommitPoint) {
  // Left without a trailing comma or closing brace, so the absent case can simply close the object
  // and the others begin with a comma.
  const std::string head = R"({"v":1,"term":7,"rosterEpoch":3,"from":"T1","granted":false)";
  auto absent = deserialize_vote_response(Json::parse(head + "}"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->committed, std::nullopt);
  auto null = deserialize_vote_response(Json::parse(head + R"(,"committed":null})"));
  ASSERT_TRUE(null);
  EXPECT_EQ(null->committed, std::nullopt);
  auto named = deserialize_vote_response(Json::parse(head + R"(,"committed":{"seq":12,"term":5}})"));
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->committed, (CommittedEntry{12, 5}));
  // The commit point is the fifth member, after the error and the rosters, so both of those are
  // passed as nullopt to reach it.
  VoteResponse answer{envelope(), false, std::nullopt, std::nullopt, CommittedEntry{12, 5}};
  EXPECT_EQ(serialize_vote_response(answer).dump(),
            R"({"committed":{"seq":12,"term":5},"from":"T1","granted":false,"rosterEpoch":3,"term":7,"v":1})");
  // The missing "term" is the one inside "committed". The answer's own term of 7 does not stand in
  // for it.
  auto missing = deserialize_vote_response(Json::parse(head + R"(,"committed":{"seq":12}})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `term`");
}

}  // namespace
}  // namespace pos
