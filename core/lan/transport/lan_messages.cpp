#include "core/lan/transport/lan_messages.h"

#include <array>
#include <functional>

#include "core/base/lossy_text.h"

namespace pos {
namespace {

// A reader's failure and the point of the text it names (unset for a value reader's input).
struct Failure {
  std::string message;
  TextPosition at;
};
using Fail = std::optional<Failure>;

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

Failure invalid_type(const StrictValue& value, std::string_view expected) {
  return Failure{"invalid type: " + describe(value) + ", expected " + std::string(expected), value.end};
}

Fail read_i64(const StrictValue& value, int64_t& out) {
  if (value.kind == StrictKind::Integer) {
    out = value.integer;
    return std::nullopt;
  }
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
  std::string text;
  if (auto failure = read_text(value, text)) return failure;
  out = std::move(text);
  return std::nullopt;
}

// The members a record reads itself, in declaration order, and which of them it requires.
struct MemberTable {
  std::vector<std::string_view> names;
  std::vector<bool> required;

  int index_of(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
};

using MemberRead = std::function<Fail(size_t index, const StrictValue& value)>;

// Walks an object's members in text order: the table's own members are read at once (a repeat
// fails at its name), the others go to `set_aside` when given. Then the first missing required
// member fails at the closing brace.
Fail walk_members(const std::vector<StrictMember>& members, TextPosition closing, const MemberTable& table,
                  const MemberRead& read, std::vector<StrictMember>* set_aside) {
  std::vector<bool> seen(table.names.size(), false);
  for (const auto& member : members) {
    int index = table.index_of(member.name);
    if (index < 0) {
      if (set_aside) set_aside->push_back(member);
      continue;
    }
    if (seen[index]) return Failure{"duplicate field `" + member.name + "`", member.name_end};
    seen[index] = true;
    if (auto failure = read(static_cast<size_t>(index), member.value)) return failure;
  }
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (table.required[i] && !seen[i]) {
      return Failure{"missing field `" + std::string(table.names[i]) + "`", closing};
    }
  }
  return std::nullopt;
}

// A message: its own members first, then the envelope from what it set aside; every envelope
// failure points at the closing brace.
Fail read_message(const StrictValue& value, std::string_view type_name, const MemberTable& table,
                  const MemberRead& read, Envelope& envelope) {
  if (value.kind != StrictKind::Object) return invalid_type(value, "struct " + std::string(type_name));
  std::vector<StrictMember> set_aside;
  if (auto failure = walk_members(value.members, value.end, table, read, &set_aside)) return failure;
  auto read_envelope = read_lan_envelope(set_aside);
  if (!read_envelope) return Failure{read_envelope.error().message, value.end};
  envelope = std::move(read_envelope).value();
  return std::nullopt;
}

// A record that may also come as a positional array of its members in declaration order. A short
// array fails at the first required member it lacks; an optional member it lacks keeps its default.
Fail read_record(const StrictValue& value, std::string_view type_name, const MemberTable& table,
                 const MemberRead& read) {
  if (value.kind == StrictKind::Object) return walk_members(value.members, value.end, table, read, nullptr);
  if (value.kind != StrictKind::Array) return invalid_type(value, "struct " + std::string(type_name));
  std::string expected =
      "expected struct " + std::string(type_name) + " with " + std::to_string(table.names.size()) + " elements";
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (i < value.items.size()) {
      if (auto failure = read(i, value.items[i])) return failure;
    } else if (table.required[i]) {
      return Failure{"invalid length " + std::to_string(i) + ", " + expected, value.end};
    }
  }
  if (value.items.size() > table.names.size()) {
    return Failure{"invalid length " + std::to_string(value.items.size()) + ", " + expected, value.end};
  }
  return std::nullopt;
}

Fail read_log_entry(const StrictValue& value, LogEntry& out) {
  static const MemberTable table{{"seq", "term", "entryVersion", "kind", "payload"}, {true, true, false, true, true}};
  out.entry_version = 1;
  return read_record(value, "LogEntry", table, [&](size_t index, const StrictValue& member) -> Fail {
    switch (index) {
      case 0: return read_i64(member, out.seq);
      case 1: return read_i64(member, out.term);
      case 2: return read_i64(member, out.entry_version);
      case 3: return read_text(member, out.kind);
      default: out.payload = strict_to_json(member); return std::nullopt;
    }
  });
}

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

Fail read_vote_request(const StrictValue& value, VoteRequest& out) {
  static const MemberTable table{{"lastLogSeq", "lastLogTerm"}, {true, true}};
  return read_message(
      value, "VoteRequest", table,
      [&](size_t index, const StrictValue& member) {
        return read_i64(member, index == 0 ? out.last_log_seq : out.last_log_term);
      },
      out.envelope);
}

Fail read_vote_response(const StrictValue& value, VoteResponse& out) {
  static const MemberTable table{{"granted", "error"}, {true, false}};
  return read_message(
      value, "VoteResponse", table,
      [&](size_t index, const StrictValue& member) {
        return index == 0 ? read_bool(member, out.granted) : read_optional_text(member, out.error);
      },
      out.envelope);
}

Fail read_append_request(const StrictValue& value, AppendRequest& out) {
  static const MemberTable table{{"prevSeq", "prevTerm", "entries", "commitSeq", "snapshot"},
                                 {true, true, true, true, false}};
  return read_message(
      value, "AppendRequest", table,
      [&](size_t index, const StrictValue& member) -> Fail {
        switch (index) {
          case 0: return read_i64(member, out.prev_seq);
          case 1: return read_i64(member, out.prev_term);
          case 2: return read_log_entry_list(member, out.entries);
          case 3: return read_i64(member, out.commit_seq);
          default:
            out.snapshot.reset();
            if (member.kind == StrictKind::Null) return std::nullopt;
            out.snapshot.emplace();
            return read_snapshot(member, *out.snapshot);
        }
      },
      out.envelope);
}

Fail read_append_response(const StrictValue& value, AppendResponse& out) {
  static const MemberTable table{{"ok", "matchSeq", "error"}, {true, true, false}};
  return read_message(
      value, "AppendResponse", table,
      [&](size_t index, const StrictValue& member) -> Fail {
        switch (index) {
          case 0: return read_bool(member, out.ok);
          case 1: return read_i64(member, out.match_seq);
          default: return read_optional_text(member, out.error);
        }
      },
      out.envelope);
}

// A request body: one JSON value read by `read`, then nothing but white space.
template <typename T>
Result<T> read_body(std::string_view body, Fail (*read)(const StrictValue&, T&)) {
  StrictValue root;
  size_t consumed = 0;
  StrictJsonError syntax;
  if (!read_strict_json(body, consumed, root, syntax)) return fail(positioned(syntax.message, syntax.at));
  T out;
  if (auto failure = read(root, out)) return fail(positioned(failure->message, failure->at));
  TextPosition trailing;
  if (find_trailing_characters(body, consumed, trailing)) return fail(positioned("trailing characters", trailing));
  return out;
}

// An already parsed value: the same readers, without positions.
template <typename T>
Result<T> read_value(const Json& value, Fail (*read)(const StrictValue&, T&)) {
  T out;
  if (auto failure = read(json_to_strict(value), out)) return fail(failure->message);
  return out;
}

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

Json serialize_vote_response(const VoteResponse& message) {
  Json out = Json::object();
  write_envelope(out, message.envelope);
  out["granted"] = message.granted;
  if (message.error) out["error"] = *message.error;
  return out;
}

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

Json serialize_lan_message(const LanMessage& message) {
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
  out["type"] = kTypes[message.index()];
  return out;
}

Result<VoteRequest> deserialize_vote_request(std::string_view body) { return read_body(body, &read_vote_request); }

Result<AppendRequest> deserialize_append_request(std::string_view body) {
  return read_body(body, &read_append_request);
}

Result<VoteResponse> deserialize_vote_response(const Json& value) { return read_value(value, &read_vote_response); }

Result<AppendResponse> deserialize_append_response(const Json& value) {
  return read_value(value, &read_append_response);
}

Result<LogEntry> deserialize_log_entry(const Json& value) { return read_value(value, &read_log_entry); }

Result<std::vector<LogEntry>> deserialize_log_entry_list(const Json& value) {
  return read_value(value, &read_log_entry_list);
}

Result<Snapshot> deserialize_snapshot(const Json& value) { return read_value(value, &read_snapshot); }

Result<Envelope> read_lan_envelope(const std::vector<StrictMember>& set_aside) {
  static const MemberTable table{{"v", "term", "rosterEpoch", "from"}, {true, true, true, true}};
  Envelope envelope;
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
