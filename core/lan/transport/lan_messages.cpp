/*
 * Turns the LAN's vote and append messages, log entries and snapshots into JSON and back, naming
 * the first fault it meets when a text or value is refused. Reading is table-driven: a static
 * member table names a record's members, a callback reads the member at a given table index, and
 * MemberWalk catches repeats and gaps. Members that a message does not know are set aside, and the
 * envelope shared by the four messages is read from them after the closing brace. Request bodies
 * come as text and their errors carry a position, while responses, entries and snapshots come as
 * parsed Json and give the message alone. The serializers write the same member names, so a name
 * changed in a table has to change there too.
 */
#include "core/lan/transport/lan_messages.h"

#include <array>
#include <functional>

#include "core/base/lossy_text.h"

namespace pos {
namespace {

// A reader's failure and the point of the text it names (unset for a value reader's input).
using Failure = StrictJsonError;
using Fail = std::optional<Failure>;

// Names the found value inside an error message, with its content for scalars, as in "integer
// `12`". A string goes through lossy_utf8 so that the message stays valid UTF-8 whatever the text
// held.
std::string describe(const StrictValue& value) {
  switch (value.kind) {
    case StrictKind::Null: return "null";
    case StrictKind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case StrictKind::Integer:
    case StrictKind::LargeInteger: return "integer `" + value.text + "`";
    case StrictKind::Fraction: return "floating point `" + value.text + "`";
    case StrictKind::String: return "string \"" + lossy_utf8(value.text) + "\"";
    case StrictKind::Array: return "sequence";
    case StrictKind::Object: return "map";
  }
  return "value";
}

// Points at the end of the offending value, as the other failures about a value do; a repeated
// name is reported at the end of the name instead.
Failure invalid_type(const StrictValue& value, std::string_view expected) {
  return Failure{"invalid type: " + describe(value) + ", expected " + std::string(expected), value.end};
}

// Takes integers alone: a fraction such as 1.0 is refused, not rounded. Negative numbers pass, so
// a caller that needs a lower bound has to check it. On failure `out` is left as it was.
Fail read_i64(const StrictValue& value, int64_t& out) {
  if (value.kind == StrictKind::Integer) {
    out = value.integer;
    return std::nullopt;
  }
  // The type is right but the number does not fit, hence "invalid value" where other kinds get
  // "invalid type".
  if (value.kind == StrictKind::LargeInteger) {
    return Failure{"invalid value: integer `" + value.text + "`, expected i64", value.end};
  }
  return invalid_type(value, "i64");
}

Fail read_bool(const StrictValue& value, bool& out) {
  if (value.kind != StrictKind::Boolean) return invalid_type(value, "a boolean");
  out = value.boolean;
  return std::nullopt;
}

// Null is refused here like any other kind that is not a string; members that may be null go
// through read_optional_text.
Fail read_text(const StrictValue& value, std::string& out) {
  if (value.kind != StrictKind::String) return invalid_type(value, "a string");
  out = value.text;
  return std::nullopt;
}

// An optional text member: null reads as absent.
Fail read_optional_text(const StrictValue& value, std::optional<std::string>& out) {
  if (value.kind == StrictKind::Null) {
    out.reset();
    return std::nullopt;
  }
  // Read into a local first, so that `out` is not engaged when the value turns out to be of
  // another kind.
  std::string text;
  if (auto failure = read_text(value, text)) return failure;
  out = std::move(text);
  return std::nullopt;
}

// The members a record reads itself, in declaration order, and which of them it requires.
struct MemberTable {
  // Views, not copies: the names must outlive the table, which string literals do. The order is
  // also the positional order of the array form and the index handed to the member callback, so
  // reordering names means changing the callback's cases as well.
  std::vector<std::string_view> names;
  // Runs parallel to `names` and must have the same length, since both are indexed with the same
  // number.
  std::vector<bool> required;

  // Returns -1 for a name outside the table. A linear search is enough for tables of at most five
  // names.
  int index_of(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

using MemberRead = std::function<Fail(size_t index, const StrictValue& value)>;

// Takes an object's members in text order: the table's own members are read at once (a repeat
// fails at its name), the others go to `set_aside` when given. Once the object is closed, the first
// missing required member fails at the closing brace.
class MemberWalk {
 public:
  MemberWalk(const MemberTable& table, const MemberRead& read, std::vector<StrictMember>* set_aside)
      : table_(table), read_(read), set_aside_(set_aside), seen_(table.names.size(), false) {}

  Fail visit(StrictMember member) {
    // The index has to be taken before the member may be moved into `set_aside_`, since the name
    // moves with it.
    int index = table_.index_of(member.name);
    if (index < 0) {
      // Without a list to set aside into, an unknown member is ignored, so a peer may send
      // additional members in a nested record.
      if (set_aside_) set_aside_->push_back(std::move(member));
      return std::nullopt;
    }
    // Checked before the value is read, so a second `granted` is reported as a duplicate even when
    // its value has the wrong type too.
    if (seen_[index]) return Failure{"duplicate field `" + member.name + "`", member.name_end};
    seen_[index] = true;
    return read_(static_cast<size_t>(index), member.value);
  }

  Fail finish(TextPosition closing) const {
    // Goes by table order, not text order: when several required members are missing, the one
    // declared first is named.
    for (size_t i = 0; i < table_.names.size(); ++i) {
      if (table_.required[i] && !seen_[i]) {
        return Failure{"missing field `" + std::string(table_.names[i]) + "`", closing};
      }
    }
    return std::nullopt;
  }

 private:
  // The table and the callback are held by reference, so both must outlive the walk.
  const MemberTable& table_;
  const MemberRead& read_;
  std::vector<StrictMember>* set_aside_;
  std::vector<bool> seen_;
};

Fail walk_members(const std::vector<StrictMember>& members, TextPosition closing, const MemberTable& table,
                  const MemberRead& read, std::vector<StrictMember>* set_aside) {
  MemberWalk walk(table, read, set_aside);
  for (const auto& member : members) {
    // Passes a copy, because visit takes its member by value and may move it away; the caller's
    // list stays whole.
    if (auto failure = walk.visit(member)) return failure;
  }
  return walk.finish(closing);
}

// What one message reads itself; the envelope comes from the members it sets aside.
struct MessageSpec {
  std::string_view type_name;
  // A reference, so the table must outlive the spec; the spec functions below keep theirs static
  // for that reason.
  const MemberTable& table;
  // Writes into the message the spec was made for, which therefore has to stay alive and in place
  // until reading is done.
  MemberRead read;
  Envelope& envelope;
};

// After the closing brace: the own members missing, then the envelope, whose every failure points
// at the closing brace.
Fail finish_message(const MemberWalk& walk, const std::vector<StrictMember>& set_aside, TextPosition closing,
                    Envelope& envelope) {
  // Own members come first: for a vote request {"v":1,"term":4,"lastLogSeq":9} the error names
  // `lastLogTerm`, although `rosterEpoch` and `from` are missing as well.
  if (auto failure = walk.finish(closing)) return failure;
  auto read_envelope = read_lan_envelope(set_aside);
  if (!read_envelope) return Failure{read_envelope.error().message, closing};
  envelope = std::move(read_envelope).value();
  return std::nullopt;
}

// Takes the object form only. A message has no positional form, unlike the records nested in it,
// because its envelope members are found by name.
Fail read_message(const StrictValue& value, const MessageSpec& spec) {
  if (value.kind != StrictKind::Object) return invalid_type(value, "struct " + std::string(spec.type_name));
  std::vector<StrictMember> set_aside;
  MemberWalk walk(spec.table, spec.read, &set_aside);
  for (const auto& member : value.members) {
    if (auto failure = walk.visit(member)) return failure;
  }
  return finish_message(walk, set_aside, value.end, spec.envelope);
}

// A request body, read member by member so an own member fails before the rest of the text is
// read; then nothing but white space may follow the object.
Fail read_message_text(std::string_view body, const MessageSpec& spec) {
  std::vector<StrictMember> set_aside;
  MemberWalk walk(spec.table, spec.read, &set_aside);
  // Runs while the text is still being parsed, so an own member's failure can come before a syntax
  // error further on in the body.
  TopMemberVisitor visitor = [&](StrictMember&& member) { return walk.visit(std::move(member)); };
  StrictValue root;
  size_t consumed = 0;
  StrictJsonError failure;
  if (!read_strict_json(body, consumed, root, failure, visitor)) return failure;
  // A body such as [1] is well-formed JSON but no message; it gets "invalid type: sequence,
  // expected struct VoteRequest" and the like.
  if (root.kind != StrictKind::Object) return invalid_type(root, "struct " + std::string(spec.type_name));
  if (auto refused = finish_message(walk, set_aside, root.end, spec.envelope)) return refused;
  // Looked for last, so a body with both a missing member and trailing text is refused for the
  // missing member.
  TextPosition trailing;
  if (find_trailing_characters(body, consumed, trailing)) return Failure{"trailing characters", trailing};
  return std::nullopt;
}

// A record that may also come as a positional array of its members in declaration order. A short
// array fails at the first required member it lacks; an optional member it lacks keeps its default.
Fail read_record(const StrictValue& value, std::string_view type_name, const MemberTable& table,
                 const MemberRead& read) {
  // In the object form unknown members are dropped, as no list is passed to set them aside.
  if (value.kind == StrictKind::Object) return walk_members(value.members, value.end, table, read, nullptr);
  if (value.kind != StrictKind::Array) return invalid_type(value, "struct " + std::string(type_name));
  std::string expected =
      "expected struct " + std::string(type_name) + " with " + std::to_string(table.names.size()) + " elements";
  // The length named is the index of the missing member, not the array's size. A LogEntry given as
  // [5, 2] sets seq and term, skips the optional entryVersion at index 2 and fails at kind with
  // "invalid length 3, expected struct LogEntry with 5 elements".
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (i < value.items.size()) {
      if (auto failure = read(i, value.items[i])) return failure;
    } else if (table.required[i]) {
      return Failure{"invalid length " + std::to_string(i) + ", " + expected, value.end};
    }
  }
  // Surplus elements are counted after the known ones were read, so a wrong type among those is
  // reported first.
  if (value.items.size() > table.names.size()) {
    return Failure{"invalid length " + std::to_string(value.items.size()) + ", " + expected, value.end};
  }
  return std::nullopt;
}

Fail read_log_entry(const StrictValue& value, LogEntry& out) {
  static const MemberTable table{{"seq", "term", "entryVersion", "kind", "payload"}, {true, true, false, true, true}};
  // Set before reading, because entryVersion is optional: an entry without it counts as version 1.
  // An explicit null does not; read_i64 refuses it.
  out.entry_version = 1;
  return read_record(value, "LogEntry", table, [&](size_t index, const StrictValue& member) -> Fail {
    switch (index) {
      case 0: return read_i64(member, out.seq);
      case 1: return read_i64(member, out.term);
      case 2: return read_i64(member, out.entry_version);
      case 3: return read_text(member, out.kind);
      // The payload is carried over as Json with no check of its shape, so even null satisfies the
      // required member.
      default: out.payload = strict_to_json(member); return std::nullopt;
    }
  });
}

// The first bad entry refuses the whole list. `out` may then hold the entries before it, so a
// caller must not use it after a failure.
Fail read_log_entry_list(const StrictValue& value, std::vector<LogEntry>& out) {
  if (value.kind != StrictKind::Array) return invalid_type(value, "a sequence");
  out.clear();
  for (const auto& item : value.items) {
    LogEntry entry;
    if (auto failure = read_log_entry(item, entry)) return failure;
    out.push_back(std::move(entry));
  }
  return std::nullopt;
}

// All three members are required, and `state` is taken as it comes, like a log entry's payload.
Fail read_snapshot(const StrictValue& value, Snapshot& out) {
  static const MemberTable table{{"lastIncludedSeq", "lastIncludedTerm", "state"}, {true, true, true}};
  return read_record(value, "Snapshot", table, [&](size_t index, const StrictValue& member) -> Fail {
    switch (index) {
      case 0: return read_i64(member, out.last_included_seq);
      case 1: return read_i64(member, out.last_included_term);
      default: out.state = strict_to_json(member); return std::nullopt;
    }
  });
}

Fail read_text_list(const StrictValue& value, std::vector<std::string>& out) {
  if (value.kind != StrictKind::Array) return invalid_type(value, "a sequence");
  out.clear();
  for (const auto& item : value.items) {
    std::string text;
    if (auto failure = read_text(item, text)) return failure;
    out.push_back(std::move(text));
  }
  return std::nullopt;
}

// Accepts {"epoch":3,"voters":["a","b"]} as well as [3,["a","b"]]. Neither an empty voter list nor
// a repeated voter is refused here.
Fail read_known_roster(const StrictValue& value, KnownRoster& out) {
  static const MemberTable table{{"epoch", "voters"}, {true, true}};
  return read_record(value, "KnownRoster", table, [&](size_t index, const StrictValue& member) -> Fail {
    return index == 0 ? read_i64(member, out.epoch) : read_text_list(member, out.voters);
  });
}

// An optional list of known rosters: null reads as absent.
Fail read_known_rosters(const StrictValue& value, std::optional<std::vector<KnownRoster>>& out) {
  out.reset();
  if (value.kind == StrictKind::Null) return std::nullopt;
  if (value.kind != StrictKind::Array) return invalid_type(value, "a sequence");
  // Collected apart from `out`, which stays unset unless every roster was read. An empty array
  // gives an engaged, empty list, which differs from absent.
  std::vector<KnownRoster> rosters;
  for (const auto& item : value.items) {
    KnownRoster roster;
    if (auto failure = read_known_roster(item, roster)) return failure;
    rosters.push_back(std::move(roster));
  }
  out = std::move(rosters);
  return std::nullopt;
}

// An optional committed entry: null reads as absent.
Fail read_committed_entry(const StrictValue& value, std::optional<CommittedEntry>& out) {
  out.reset();
  if (value.kind == StrictKind::Null) return std::nullopt;
  static const MemberTable table{{"seq", "term"}, {true, true}};
  // Filled locally and copied to `out` at the end, so a half-read pair never shows as a committed
  // entry.
  CommittedEntry entry;
  if (auto failure = read_record(value, "CommittedEntry", table, [&](size_t index, const StrictValue& member) -> Fail {
        return read_i64(member, index == 0 ? entry.seq : entry.term);
      }))
    return failure;
  out = entry;
  return std::nullopt;
}

// Binds the reader to one message object. A message's own table must not use the envelope's names
// v, term, rosterEpoch or from: the walk would keep such a member for itself and the envelope
// would then miss it.
MessageSpec vote_request_spec(VoteRequest& out) {
  static const MemberTable table{{"lastLogSeq", "lastLogTerm"}, {true, true}};
  return {"VoteRequest", table,
          [&out](size_t index, const StrictValue& member) {
            return read_i64(member, index == 0 ? out.last_log_seq : out.last_log_term);
          },
          out.envelope};
}

// Only `granted` is required. The other three keep their unset defaults when the peer leaves them
// out, and null has the same effect.
MessageSpec vote_response_spec(VoteResponse& out) {
  static const MemberTable table{{"granted", "error", "knownRosters", "committed"}, {true, false, false, false}};
  return {"VoteResponse", table,
          [&out](size_t index, const StrictValue& member) -> Fail {
            switch (index) {
              case 0: return read_bool(member, out.granted);
              case 1: return read_optional_text(member, out.error);
              case 2: return read_known_rosters(member, out.known_rosters);
              default: return read_committed_entry(member, out.committed);
            }
          },
          out.envelope};
}

// `entries` must be present even when there is nothing to append; an empty array is accepted, null
// is not.
MessageSpec append_request_spec(AppendRequest& out) {
  static const MemberTable table{{"prevSeq", "prevTerm", "entries", "commitSeq", "snapshot"},
                                 {true, true, true, true, false}};
  return {"AppendRequest", table,
          [&out](size_t index, const StrictValue& member) -> Fail {
            switch (index) {
              case 0: return read_i64(member, out.prev_seq);
              case 1: return read_i64(member, out.prev_term);
              case 2: return read_log_entry_list(member, out.entries);
              case 3: return read_i64(member, out.commit_seq);
              default:
                // A null snapshot reads as absent. Otherwise the optional is engaged first so that
                // read_snapshot has an object to fill; if that fails, the whole message is
                // discarded by the caller.
                out.snapshot.reset();
                if (member.kind == StrictKind::Null) return std::nullopt;
                out.snapshot.emplace();
                return read_snapshot(member, *out.snapshot);
            }
          },
          out.envelope};
}

// `ok` and `matchSeq` are required whatever the outcome, so a refusal has to carry a matchSeq too.
MessageSpec append_response_spec(AppendResponse& out) {
  static const MemberTable table{{"ok", "matchSeq", "error"}, {true, true, false}};
  return {"AppendResponse", table,
          [&out](size_t index, const StrictValue& member) -> Fail {
            switch (index) {
              case 0: return read_bool(member, out.ok);
              case 1: return read_i64(member, out.match_seq);
              default: return read_optional_text(member, out.error);
            }
          },
          out.envelope};
}

// Reads a message from body text. The spec refers to the local `out`, so it is built and used
// within the one call and must not be kept beyond it.
template <typename T>
Result<T> read_message_body(std::string_view body, MessageSpec (*spec)(T&)) {
  T out;
  // The position is worked into the error text here, since the Result carries a message and not a
  // place.
  if (auto failure = read_message_text(body, spec(out))) return fail(positioned(failure->message, failure->at));
  return out;
}

// The counterpart for a value that is already Json. Such an object holds a name once, so the
// duplicate check cannot fire on this way in, while missing members and wrong types are caught as
// in a text.
template <typename T>
Result<T> read_message_value(const Json& value, MessageSpec (*spec)(T&)) {
  T out;
  if (auto failure = read_message(json_to_strict(value), spec(out))) return fail(failure->message);
  return out;
}

// An already parsed value: the same readers, without positions.
template <typename T>
Result<T> read_value(const Json& value, Fail (*read)(const StrictValue&, T&)) {
  T out;
  if (auto failure = read(json_to_strict(value), out)) return fail(failure->message);
  return out;
}

// Writes the envelope flat, beside the message's own members and not in an object of its own; this
// is the layout the set-aside reading expects.
void write_envelope(Json& out, const Envelope& envelope) {
  out["v"] = envelope.v;
  out["term"] = envelope.term;
  out["rosterEpoch"] = envelope.roster_epoch;
  out["from"] = envelope.from;
}

}  // namespace

Json serialize_vote_request(const VoteRequest& message) {
  Json out = Json::object();
  write_envelope(out, message.envelope);
  out["lastLogSeq"] = message.last_log_seq;
  out["lastLogTerm"] = message.last_log_term;
  return out;
}

// Unset optionals are left out, not written as null. The reader treats both alike, so a response
// survives the round trip.
Json serialize_vote_response(const VoteResponse& message) {
  Json out = Json::object();
  write_envelope(out, message.envelope);
  out["granted"] = message.granted;
  if (message.error) out["error"] = *message.error;
  // An engaged but empty list is still written, as [], and so stays distinct from a response
  // without rosters.
  if (message.known_rosters) {
    Json rosters = Json::array();
    for (const KnownRoster& roster : *message.known_rosters)
      rosters.push_back(Json{{"epoch", roster.epoch}, {"voters", roster.voters}});
    out["knownRosters"] = std::move(rosters);
  }
  if (message.committed) out["committed"] = Json{{"seq", message.committed->seq}, {"term", message.committed->term}};
  return out;
}

// Always writes entryVersion, also when it is 1, though the reader would fill that in.
Json serialize_log_entry(const LogEntry& entry) {
  return Json{{"seq", entry.seq},
              {"term", entry.term},
              {"entryVersion", entry.entry_version},
              {"kind", entry.kind},
              {"payload", entry.payload}};
}

Json serialize_snapshot(const Snapshot& snapshot) {
  return Json{{"lastIncludedSeq", snapshot.last_included_seq},
              {"lastIncludedTerm", snapshot.last_included_term},
              {"state", snapshot.state}};
}

Json serialize_append_request(const AppendRequest& message) {
  Json out = Json::object();
  write_envelope(out, message.envelope);
  out["prevSeq"] = message.prev_seq;
  out["prevTerm"] = message.prev_term;
  // Made an array before the loop: without entries the member would otherwise be missing, and the
  // reader requires it.
  out["entries"] = Json::array();
  for (const auto& entry : message.entries) out["entries"].push_back(serialize_log_entry(entry));
  out["commitSeq"] = message.commit_seq;
  if (message.snapshot) out["snapshot"] = serialize_snapshot(*message.snapshot);
  return out;
}

Json serialize_append_response(const AppendResponse& message) {
  Json out = Json::object();
  write_envelope(out, message.envelope);
  out["ok"] = message.ok;
  out["matchSeq"] = message.match_seq;
  if (message.error) out["error"] = *message.error;
  return out;
}

// Adds a `type` member to the plain form of the message. The message readers do not use it: it is
// set aside with the envelope's members and then ignored as unknown.
Json serialize_lan_message(const LanMessage& message) {
  // Indexed by the variant's index, so the names must stand in the order of LanMessage's
  // alternatives; reordering one without the other would label messages wrongly.
  static constexpr std::array<const char*, 4> kTypes{"vote_request", "vote_response", "append_request",
                                                     "append_response"};
  Json out = std::visit(
      [](const auto& variant) -> Json {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, VoteRequest>) return serialize_vote_request(variant);
        else if constexpr (std::is_same_v<T, VoteResponse>) return serialize_vote_response(variant);
        else if constexpr (std::is_same_v<T, AppendRequest>) return serialize_append_request(variant);
        else return serialize_append_response(variant);
      },
      message);
  // Written after the visit, on top of the finished object, so the single-message serializers stay
  // free of it.
  out["type"] = kTypes[message.index()];
  return out;
}

// Requests are read from the raw body, which lets the error say where in the text it went wrong.
Result<VoteRequest> deserialize_vote_request(std::string_view body) { return read_message_body(body, &vote_request_spec); }

Result<AppendRequest> deserialize_append_request(std::string_view body) {
  return read_message_body(body, &append_request_spec);
}

// Responses are read from parsed Json, so their errors name the fault without a place.
Result<VoteResponse> deserialize_vote_response(const Json& value) { return read_message_value(value, &vote_response_spec); }

Result<AppendResponse> deserialize_append_response(const Json& value) {
  return read_message_value(value, &append_response_spec);
}

Result<LogEntry> deserialize_log_entry(const Json& value) { return read_value(value, &read_log_entry); }

Result<std::vector<LogEntry>> deserialize_log_entry_list(const Json& value) {
  return read_value(value, &read_log_entry_list);
}

Result<Snapshot> deserialize_snapshot(const Json& value) { return read_value(value, &read_snapshot); }

// Expects the members a message walk has set aside, still in text order. A repeated envelope
// member is caught here, since the message's own walk does not track names outside its table;
// other leftovers are ignored.
Result<Envelope> read_lan_envelope(const std::vector<StrictMember>& set_aside) {
  static const MemberTable table{{"v", "term", "rosterEpoch", "from"}, {true, true, true, true}};
  Envelope envelope;
  // The closing position can be left empty, because just the failure's message is passed on and
  // finish_message supplies the place.
  Fail failure = walk_members(set_aside, {}, table, [&](size_t index, const StrictValue& member) -> Fail {
    switch (index) {
      case 0: return read_i64(member, envelope.v);
      case 1: return read_i64(member, envelope.term);
      case 2: return read_i64(member, envelope.roster_epoch);
      default: return read_text(member, envelope.from);
    }
  }, nullptr);
  if (failure) return fail(failure->message);
  return envelope;
}

}  // namespace pos
