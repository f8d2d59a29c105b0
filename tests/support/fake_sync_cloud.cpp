/*
 * Plays the cloud side of till sync: it keeps a change feed in memory, takes pushes into it,
 * serves it in pages and adds faults drawn from a seed. The stub hands each request to
 * State::answer, which records it and lets a queued script reply first; after that come the bearer
 * check, the fault draws, the hooks and the push or page itself. The request side and the public
 * methods share one State under one mutex. Hooks and the abandon rule run with the mutex released
 * and may call the fake; the refusal rule runs with it held and may not.
 */
#include "tests/support/fake_sync_cloud.h"

#include <charconv>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "core/api_runtime/path_params.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/base/time_ids.h"
#include "platform/random.h"

namespace pos::testing_support {
namespace {

constexpr const char* kSyncPrefix = "/api/sync/";
constexpr const char* kConflictsPrefix = "/api/sync/conflicts/";
constexpr int64_t kDefaultPageSize = 200;
constexpr int64_t kDefaultLimitPerEntity = 1000;

struct OperationPath {
  const char* name;
  const char* method;
  SyncOperation operation;
};

constexpr OperationPath kOperations[] = {
    {"push", "POST", SyncOperation::push},           {"pull", "GET", SyncOperation::pull},
    {"bootstrap", "GET", SyncOperation::bootstrap},  {"policy", "POST", SyncOperation::policy},
    {"modules", "POST", SyncOperation::modules},     {"credential", "GET", SyncOperation::credential},
    {"status", "GET", SyncOperation::status},        {"health", "GET", SyncOperation::health},
};

std::optional<SyncOperation> operation_of(const std::string& method, const std::string& path) {
  // Conflict paths carry an id and an action, so they are matched by prefix and are not in the
  // table. The others must match in method and whole path; a GET on push, for example, names no
  // operation and ends as 404.
  if (path.starts_with(kConflictsPrefix)) {
    if (method == "POST") return SyncOperation::conflicts;
    return std::nullopt;
  }
  for (const OperationPath& known : kOperations) {
    if (method == known.method && path == std::string(kSyncPrefix) + known.name) return known.operation;
  }
  return std::nullopt;
}

StubReply json_reply(unsigned status, const Json& body) {
  StubReply reply = stub_reply(status, body.dump());
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

StubReply error_reply(unsigned status, const std::string& code) { return json_reply(status, Json{{"error", code}}); }

// Closes the connection without an answer; such a request is recorded with status 0.
StubReply dropped_reply() {
  StubReply reply;
  reply.close_without_answer = true;
  return reply;
}

// A whole decimal integer; none for anything else.
std::optional<int64_t> integer_of(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading "12x" stops before the end and a number too large sets the error, so both give none. A
  // minus sign is accepted, a plus sign or a space is not.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The query value `name` read as an integer: `fallback` when absent, none when unreadable.
std::optional<int64_t> query_integer(const FakeSyncRequest& request, const std::string& name, int64_t fallback) {
  auto found = request.query.find(name);
  // An absent value and an unreadable one differ: without a limit a pull uses 200, while limit=abc
  // ends as 400.
  if (found == request.query.end()) return fallback;
  return integer_of(found->second);
}

// Gives an empty text for a value that is no object, a missing member and a member of another
// type, so callers can pass any parsed body. A missing id and an empty id therefore look alike.
std::string text_member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return {};
  return object[name].get<std::string>();
}

}  // namespace

// Everything the fake knows, shared by the request side and the test. The functions answer,
// answer_recorded, set_status, run_hook and abandons take the mutex themselves and would deadlock
// if called with it held. The functions that judge changes, build pages or draw faults expect
// their caller to hold it.
struct FakeSyncCloud::State {
  struct Scripted {
    StubReply reply;
    size_t remaining = 0;  // 0: every request
  };

  FakeSyncCloudOptions options;
  std::string key = platform::random_hex(32);

  mutable std::mutex mutex;
  int64_t key_version = 1;
  std::set<std::string> refused_sessions;
  std::set<std::string> device_credentials;
  // Holds one live change for each entity: a newer change removes the older one, so the sequences
  // have gaps.
  std::map<int64_t, Json> feed;                    // by sequence
  std::map<std::string, int64_t> entity_sequence;  // entity key -> its change's sequence
  // The highest sequence handed out or burned, which can lie above the last change in the feed.
  int64_t head = 0;
  // Counts every push of a change id, resends included, while appends counts only those that
  // entered the feed. A test can thus prove that a change sent three times was stored once.
  std::map<std::string, size_t> arrivals;
  std::map<std::string, size_t> appends;
  std::map<std::string, Json> first_results;  // by change id; accepted ones only
  std::vector<Json> dead_letters;
  std::vector<Json> conflicts;
  std::map<SyncOperation, std::vector<Json>> published;
  std::vector<FakeSyncRequest> requests;
  std::map<SyncOperation, std::deque<Scripted>> scripts;
  std::function<std::optional<ChangeRefusal>(const Json&)> refusal;
  // Each terminal draws from its own generator, and a page repeats only what that terminal was
  // served before: one till's faults follow its own requests, whatever the other till does.
  std::map<std::string, std::mt19937_64> generators;
  std::map<std::string, std::vector<int64_t>> last_pages;
  // Points into the map above. Inserting leaves map nodes in place, but set_faults clears the map,
  // so draw_for must run again whenever the mutex was released before a draw.
  std::mt19937_64* generator = nullptr;  // the terminal's of the request being answered
  std::map<FakeSyncHook, std::function<void(const FakeSyncRequest&)>> hooks;
  std::function<bool(const FakeSyncRequest&)> abandon_push;

  // Points the draws at the terminal's generator, seeded from the seed and the terminal id.
  void draw_for(const std::string& terminal_id) {
    auto found = generators.find(terminal_id);
    if (found == generators.end()) {
      uint64_t mixed = options.faults.seed ^ 0xcbf29ce484222325ULL;  // FNV-1a over the id
      for (unsigned char c : terminal_id) mixed = (mixed ^ c) * 0x100000001b3ULL;
      // Made on first use, so a terminal's series starts from the beginning after set_faults has
      // cleared the map.
      found = generators.emplace(terminal_id, std::mt19937_64(mixed)).first;
    }
    generator = &found->second;
  }
  // In [0, 1), from the seeded generator.
  double draw() { return static_cast<double>((*generator)() >> 11) * 0x1.0p-53; }
  // Draws stay below 1, so a rate of 0 never strikes and a rate of 1 always does. Either way one
  // number is used up, which keeps later draws in step.
  bool strikes(double rate) { return draw() < rate; }
  // The count must not be zero, as it is the divisor; callers check for an empty page first.
  size_t pick(size_t count) { return static_cast<size_t>((*generator)() % count); }

  bool is_feed_bearer(const std::string& bearer) const {
    return bearer == key || device_credentials.contains(bearer);
  }
  // Accepts every non-empty token that a test has not refused, so tests need no sign-in at the
  // fake.
  bool is_session_bearer(const std::string& bearer) const {
    return !bearer.empty() && !refused_sessions.contains(bearer);
  }
  // A configured branch must be the one named.
  bool branch_matches(const std::string& named) const {
    return options.branch_id.empty() || named == options.branch_id;
  }

  FakeSyncRequest record(const StubRequest& raw) {
    FakeSyncRequest seen;
    seen.method = raw.method;
    seen.target = raw.target;
    PathAndQuery split = split_path_and_query(raw.target);
    seen.query = std::move(split.query);
    seen.operation = operation_of(raw.method, split.path);
    if (const std::string* authorization = raw.header("authorization");
        authorization != nullptr && authorization->starts_with("Bearer ")) {
      seen.bearer = authorization->substr(7);
    }
    if (const std::string* terminal = raw.header("x-pos-terminal-id")) seen.terminal_id = *terminal;
    // Parses without throwing. A body that is empty or not JSON is kept as null, so later steps
    // and tests handle an ordinary value.
    seen.body = Json::parse(raw.inflated_body, nullptr, false);
    if (seen.body.is_discarded()) seen.body = nullptr;
    return seen;
  }

  void set_status(size_t index, unsigned status) {
    // The index stays good because requests are only ever added at the end.
    std::lock_guard lock(mutex);
    requests[index].status = status;
  }

  void run_hook(FakeSyncHook point, const FakeSyncRequest& request) {
    // Copied under the mutex and called after it is released, so a hook can read the feed, push
    // scripts or replace itself without a deadlock.
    std::function<void(const FakeSyncRequest&)> hook;
    {
      std::lock_guard lock(mutex);
      auto found = hooks.find(point);
      if (found != hooks.end()) hook = found->second;
    }
    if (hook) hook(request);
  }

  StubReply answer(const StubRequest& raw) {
    FakeSyncRequest request = record(raw);
    size_t index = 0;
    {
      std::lock_guard lock(mutex);
      index = requests.size();
      // Recorded before it is answered, so a hook already finds the request in requests(). Its
      // status is filled in once the reply is known.
      requests.push_back(request);
    }
    StubReply reply = answer_recorded(request);
    set_status(index, reply.close_without_answer ? 0 : reply.status);
    return reply;
  }

  StubReply answer_recorded(const FakeSyncRequest& request) {
    if (!request.operation) return error_reply(404, "not_found");
    const SyncOperation operation = *request.operation;
    std::unique_lock lock(mutex);
    // Scripts come before the bearer check, the faults and the hooks, so a scripted reply goes out
    // whatever token was sent and changes nothing in the feed.
    if (auto queued = scripts.find(operation); queued != scripts.end() && !queued->second.empty()) {
      Scripted& next = queued->second.front();
      StubReply reply = next.reply;
      // With times 2 the count goes 2, 1, 0 and the entry is removed after its second use. An
      // entry queued with 0 never counts down and blocks those behind it until clear_scripts. The
      // reply was copied above because removal ends the entry's life.
      if (next.remaining > 0 && --next.remaining == 0) queued->second.pop_front();
      return reply;
    }
    switch (operation) {
      case SyncOperation::health:
        return json_reply(200, Json{{"ok", true}, {"serverTime", now_iso8601()}});
      case SyncOperation::credential:
        if (!is_session_bearer(request.bearer)) {
          // A refused session gets an HTML page here, where the other operations answer with a
          // JSON error, so a till must cope with a body it cannot parse.
          StubReply refused = stub_reply(401, "<html><body><h1>401 Unauthorized</h1></body></html>");
          refused.headers.emplace_back("Content-Type", "text/html");
          return refused;
        }
        return json_reply(200, Json{{"token", key}, {"version", key_version}});
      case SyncOperation::status:
        if (!is_session_bearer(request.bearer)) return error_reply(401, "unauthorized");
        if (!branch_matches(query_text(request, "branchId"))) return error_reply(404, "branch_not_found");
        return status_answer();
      case SyncOperation::conflicts:
        if (!is_session_bearer(request.bearer)) return error_reply(401, "unauthorized");
        return resolve_conflict(request);
      case SyncOperation::policy:
      case SyncOperation::modules:
        if (!is_feed_bearer(request.bearer)) return error_reply(401, "unauthorized");
        published[operation].push_back(request.body);
        return json_reply(200, Json::object());
      case SyncOperation::push:
      case SyncOperation::pull:
      case SyncOperation::bootstrap:
        break;
    }
    // Checked before any draw, so a request with a wrong bearer does not shift the faults of later
    // ones.
    if (!is_feed_bearer(request.bearer)) return error_reply(401, "unauthorized");

    // The draws are the same for every feed request, whatever strikes, so one seed and one run of
    // a terminal's requests always meet the same faults.
    draw_for(request.terminal_id);
    const bool unavailable = strikes(options.faults.unavailable);
    const bool drop_before = strikes(options.faults.drop_before_apply);
    const bool drop_after = strikes(options.faults.drop_after_apply);
    // When several faults strike at once, the 503 goes first, then the early drop. In both cases
    // nothing is applied and no hook runs.
    if (unavailable) return error_reply(503, "unavailable");
    if (drop_before) return dropped_reply();

    const bool is_push = operation == SyncOperation::push;
    // The hook runs without the mutex, so another request may change the feed before it is taken
    // again. Nothing read before this point may be relied on afterwards.
    lock.unlock();
    run_hook(is_push ? FakeSyncHook::before_push : FakeSyncHook::before_pull, request);
    // Asked after the before_push hook and before the push is applied: the till sees a lost
    // connection and the feed stays as it was.
    if (is_push && abandons(request)) return dropped_reply();
    lock.lock();
    StubReply reply = is_push ? apply_push(request)
                      : operation == SyncOperation::pull ? pull_page(request)
                                                         : bootstrap_page(request);
    lock.unlock();
    run_hook(is_push ? FakeSyncHook::after_push : FakeSyncHook::after_pull, request);
    // The push has been applied by now, so dropping the answer makes the till send again changes
    // the cloud already has.
    return drop_after ? dropped_reply() : reply;
  }

  bool abandons(const FakeSyncRequest& request) {
    std::function<bool(const FakeSyncRequest&)> rule;
    {
      std::lock_guard lock(mutex);
      rule = abandon_push;
    }
    return rule && rule(request);
  }

  static std::string query_text(const FakeSyncRequest& request, const std::string& name) {
    auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
  }

  Json result_of_new_change(const Json& change, const std::string& change_id, const std::string& terminal_id) {
    const std::string entity_type = text_member(change, "entityType");
    const std::string entity_id = text_member(change, "entityId");
    const std::string entity_key = entity_type + ":" + entity_id;
    if (refusal) {
      // Called with the mutex held, so the rule must not call methods of the fake. A refused
      // change takes no sequence and leaves the feed alone.
      if (std::optional<ChangeRefusal> refused = refusal(change)) {
        Json result{{"changeId", change_id}, {"accepted", false}, {"reason", refused->reason}};
        if (refused->detail) result["detail"] = *refused->detail;
        return result;
      }
    }
    auto previous = entity_sequence.find(entity_key);
    // The base a till sends is compared with the live payload as text. With base {"p":1} and live
    // {"p":2} a conflict is noted, yet the change is still accepted below and replaces the live
    // one. A change without a base is not compared.
    if (previous != entity_sequence.end() && change.contains("base")) {
      const Json& current = feed[previous->second]["payload"];
      if (change["base"].dump() != current.dump()) {
        conflicts.push_back(Json{{"conflictId", "cfl_" + new_clock_uuid_text()},
                                 {"entityKey", entity_key},
                                 {"entityType", entity_type},
                                 {"entityId", entity_id},
                                 {"message", "Changed elsewhere since this till last synced it"},
                                 {"status", "needs_review"}});
      }
    }
    // An entity whose live change is 3 while the head is 7 moves to 8, and 3 leaves the feed. A
    // till that pulls from 2 then gets the entity once, in its newest form.
    const int64_t sequence = ++head;
    if (previous != entity_sequence.end()) feed.erase(previous->second);
    Json stored{{"changeId", change_id},
                {"terminalId", terminal_id},
                {"entityType", entity_type},
                {"entityId", entity_id},
                {"operation", change.contains("operation") ? change["operation"] : Json("upsert")},
                {"payload", change.contains("payload") ? change["payload"] : Json(nullptr)},
                {"branchSequence", sequence},
                {"createdAt", now_iso8601()}};
    if (change_id.empty()) stored.erase("changeId");
    // Changes without an id cannot be counted or recognised when they are sent again.
    if (!change_id.empty()) ++appends[change_id];
    feed[sequence] = std::move(stored);
    entity_sequence[entity_key] = sequence;
    return Json{{"changeId", change_id}, {"accepted", true}, {"branchSequence", sequence}};
  }

  StubReply apply_push(const FakeSyncRequest& request) {
    const Json& body = request.body;
    if (!body.is_object() || !body.contains("changes") || !body["changes"].is_array()) {
      return error_reply(400, "invalid_push");
    }
    if (!branch_matches(text_member(body, "branchId"))) return error_reply(404, "branch_not_found");
    const Json& changes = body["changes"];
    // Too many changes refuse the whole push before any is applied. With a limit of 5, five
    // changes pass and six get 413; a limit of 0 means no limit.
    if (options.statement_limit > 0 && changes.size() > options.statement_limit) {
      return json_reply(413, Json{{"statementCount", changes.size()}, {"limit", options.statement_limit}});
    }
    std::string terminal_id = text_member(body, "terminalId");
    // The terminal named in the body wins over the header. It is stored with the change, and
    // excludeTerminalId is later compared with it.
    if (terminal_id.empty()) terminal_id = request.terminal_id;
    Json results = Json::array();
    Json accepted = Json::array();
    for (const Json& change : changes) {
      const std::string change_id = text_member(change, "changeId");
      if (!change_id.empty()) {
        ++arrivals[change_id];
        // A change that was accepted before gets its first result again, with the same sequence,
        // and is not appended twice. This is what makes a resend after a lost answer harmless.
        if (auto first = first_results.find(change_id); first != first_results.end()) {
          results.push_back(first->second);
          continue;
        }
      }
      if (text_member(change, "entityType").empty() || text_member(change, "entityId").empty()) {
        // Without an id there is nothing to hang a result on, so a malformed change of that kind
        // is passed over without a word.
        if (!change_id.empty()) {
          results.push_back(Json{{"changeId", change_id}, {"accepted", false}, {"reason", "invalid_change"}});
        }
        continue;
      }
      Json result = result_of_new_change(change, change_id, terminal_id);
      // Accepted changes without an id are reported by entity in a list of their own. A refused
      // one is left out of the answer.
      if (change_id.empty()) {
        if (result["accepted"] == true) {
          accepted.push_back(Json{{"entityType", change["entityType"]},
                                  {"entityId", change["entityId"]},
                                  {"branchSequence", result["branchSequence"]}});
        }
        continue;
      }
      // Refusals are not remembered, so a refused change is judged afresh when it is sent again
      // and can pass once the rule has changed.
      if (result["accepted"] == true) first_results[change_id] = result;
      results.push_back(std::move(result));
    }
    if (body.contains("deadLetters") && body["deadLetters"].is_array()) {
      for (const Json& letter : body["deadLetters"]) dead_letters.push_back(letter);
    }
    Json answer{{"results", std::move(results)}};
    if (!accepted.empty()) answer["accepted"] = std::move(accepted);
    const std::string branch = options.branch_id.empty() ? text_member(body, "branchId") : options.branch_id;
    if (!branch.empty()) answer["branchId"] = branch;
    return json_reply(200, answer);
  }

  // The page faults, then the page remembered for the next one.
  void shake_page(const std::string& terminal_id, std::vector<int64_t>& sequences, bool may_repeat_previous) {
    draw_for(terminal_id);  // under the lock again: another request may have drawn meanwhile
    std::vector<int64_t>& last_page = last_pages[terminal_id];
    // All three are drawn before any is used, so a fault that cannot apply to this page still
    // takes its number.
    const bool repeat_in = strikes(options.faults.repeat_in_page);
    const bool repeat_next = strikes(options.faults.repeat_next_page);
    const bool reorder = strikes(options.faults.reorder_page);
    // Kept before the faults change the page, so the next page repeats only what was really part
    // of this one.
    const std::vector<int64_t> served = sequences;
    if (repeat_next && may_repeat_previous && !last_page.empty()) {
      const int64_t previous = last_page[pick(last_page.size())];
      // Only a change still in the feed: a burned one would be a version the cloud no longer has.
      if (feed.contains(previous)) sequences.insert(sequences.begin(), previous);
    }
    // Tests the page as it was: an empty one gets no inner repeat, even if an older change was
    // just put in front.
    if (repeat_in && !served.empty()) {
      const size_t at = pick(sequences.size());
      const int64_t repeated = sequences[at];
      // The copy goes right behind its original: [4, 7, 9] with position 1 becomes [4, 7, 7, 9].
      // Repeats can push a page past the limit the till asked for.
      sequences.insert(sequences.begin() + static_cast<std::ptrdiff_t>(at) + 1, repeated);
    }
    if (reorder) {
      // Shuffles from the end, swapping each place with one at or before it, so every change stays
      // in the page.
      for (size_t i = sequences.size(); i > 1; --i) std::swap(sequences[i - 1], sequences[pick(i)]);
    }
    last_page = served;
  }

  StubReply page_answer(const std::vector<int64_t>& sequences, int64_t last_branch_sequence) {
    Json changes = Json::array();
    // The lookup throws on a missing sequence. It cannot miss here, because the sequences were
    // taken from the feed under the same hold of the mutex.
    for (int64_t sequence : sequences) changes.push_back(feed.at(sequence));
    return json_reply(200, Json{{"changes", std::move(changes)},
                                {"lastBranchSequence", last_branch_sequence},
                                {"serverTime", now_iso8601()}});
  }

  StubReply pull_page(const FakeSyncRequest& request) {
    if (!branch_matches(query_text(request, "branchId"))) return error_reply(404, "branch_not_found");
    std::optional<int64_t> since = query_integer(request, "since", 0);
    std::optional<int64_t> limit = query_integer(request, "limit", kDefaultPageSize);
    if (!since || !limit || *limit < 1) return error_reply(400, "invalid_query");
    const std::string excluded = query_text(request, "excludeTerminalId");
    std::vector<int64_t> sequences;
    // Where the till should go on from. It stays at the head unless the page fills up: with
    // changes 1 to 5 and a limit of 2, a pull from 0 gives 1 and 2 and answers 2, while a pull
    // from 4 gives 5 and answers the head. Skipped changes of the excluded terminal are passed
    // over for good this way.
    int64_t last_examined = head;
    for (auto it = feed.upper_bound(*since); it != feed.end(); ++it) {
      if (!excluded.empty() && text_member(it->second, "terminalId") == excluded) continue;
      sequences.push_back(it->first);
      if (static_cast<int64_t>(sequences.size()) == *limit) {
        last_examined = it->first;
        break;
      }
    }
    shake_page(request.terminal_id, sequences, true);
    return page_answer(sequences, last_examined);
  }

  StubReply bootstrap_page(const FakeSyncRequest& request) {
    if (!branch_matches(query_text(request, "branchId"))) return error_reply(404, "branch_not_found");
    std::optional<int64_t> per_entity = query_integer(request, "limitPerEntity", kDefaultLimitPerEntity);
    if (!per_entity || *per_entity < 1) return error_reply(400, "invalid_query");
    std::map<std::string, int64_t> taken;
    std::vector<int64_t> sequences;
    for (const auto& [sequence, change] : feed) {
      // The limit counts for each entity type on its own, lowest sequences first. With a limit of
      // 2 and the types A, A, B, A in order, the first three are taken.
      if (taken[text_member(change, "entityType")]++ < *per_entity) sequences.push_back(sequence);
    }
    // A bootstrap page does not repeat older changes, but it is remembered, so the pull after it
    // may repeat one of its own.
    shake_page(request.terminal_id, sequences, false);
    return page_answer(sequences, head);
  }

  StubReply status_answer() const {
    Json open = Json::array();
    // Walks backwards so that the newest conflict comes first.
    for (auto it = conflicts.rbegin(); it != conflicts.rend(); ++it) {
      if ((*it)["status"] == "needs_review") open.push_back(*it);
    }
    // Read before the list is moved into the answer, which would leave it without its rows.
    const size_t count = open.size();
    return json_reply(200, Json{{"ok", true},
                                {"serverTime", now_iso8601()},
                                {"recentConflicts", std::move(open)},
                                {"unreviewedConflictCount", count}});
  }

  StubReply resolve_conflict(const FakeSyncRequest& request) {
    const std::string path = split_path_and_query(request.target).path;
    const std::string rest = path.substr(std::string(kConflictsPrefix).size());
    // The last slash splits the id from the action; a slash in first place means an empty id.
    // Decoding comes after the split, so an encoded slash inside an id is not taken for the
    // separator.
    const size_t slash = rest.rfind('/');
    if (slash == std::string::npos || slash == 0) return error_reply(404, "not_found");
    const std::string conflict_id = percent_decode(rest.substr(0, slash));
    const std::string action = rest.substr(slash + 1);
    if (action != "keep-cloud" && action != "keep-local" && action != "ignore") {
      return error_reply(400, "invalid_action");
    }
    if (!branch_matches(text_member(request.body, "branchId"))) return error_reply(404, "branch_not_found");
    for (Json& conflict : conflicts) {
      if (conflict["conflictId"] != conflict_id) continue;
      // The conflict stays in the list with its resolution, and only status_answer stops showing
      // it. The feed is not touched, whichever action is chosen.
      conflict["status"] = "reviewed";
      conflict["resolution"] = action;
      return json_reply(200, Json{{"ok", true}, {"conflictId", conflict_id}, {"action", action}});
    }
    return error_reply(404, "conflict_not_found");
  }
};

FakeSyncCloud::FakeSyncCloud(const std::filesystem::path& folder, FakeSyncCloudOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  StubCloudOptions stub_options;
  stub_options.tls = state_->options.tls;
  stub_options.port = state_->options.port;
  stub_ = std::make_unique<StubCloud>(folder, stub_options);
  // The callback holds the State and not this object. The State must therefore outlive the stub,
  // which the destructor sees to.
  State* state = state_.get();
  stub_->script_unmatched([state](const StubRequest& request) { return state->answer(request); });
}

// The stub goes first: its thread may be inside answer() until it stops.
FakeSyncCloud::~FakeSyncCloud() { stub_.reset(); }

uint16_t FakeSyncCloud::port() const { return stub_->port(); }
std::string FakeSyncCloud::origin() const { return stub_->origin(); }
std::string FakeSyncCloud::api_url() const { return stub_->origin() + "/api"; }
const std::filesystem::path& FakeSyncCloud::ca_file() const { return stub_->ca_file(); }

const std::string& FakeSyncCloud::sync_key() const { return state_->key; }

void FakeSyncCloud::set_key_version(int64_t version) {
  std::lock_guard lock(state_->mutex);
  state_->key_version = version;
}

void FakeSyncCloud::refuse_session(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->refused_sessions.insert(token);
}

void FakeSyncCloud::add_device_credential(const std::string& credential) {
  std::lock_guard lock(state_->mutex);
  state_->device_credentials.insert(credential);
}

std::vector<Json> FakeSyncCloud::feed() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Json> changes;
  for (const auto& [sequence, change] : state_->feed) changes.push_back(change);
  return changes;
}

int64_t FakeSyncCloud::head() const {
  std::lock_guard lock(state_->mutex);
  return state_->head;
}

void FakeSyncCloud::burn_sequences(int64_t count) {
  std::lock_guard lock(state_->mutex);
  // Leaves a gap without a change: with the head at 5, burning 3 makes the next change 9. A pull
  // that reaches the end before that answers 8.
  state_->head += count;
}

size_t FakeSyncCloud::arrivals(const std::string& change_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->arrivals.find(change_id);
  return found == state_->arrivals.end() ? 0 : found->second;
}

std::map<std::string, size_t> FakeSyncCloud::appends() const {
  std::lock_guard lock(state_->mutex);
  return state_->appends;
}

std::vector<Json> FakeSyncCloud::dead_letters() const {
  std::lock_guard lock(state_->mutex);
  return state_->dead_letters;
}

std::vector<Json> FakeSyncCloud::conflicts() const {
  std::lock_guard lock(state_->mutex);
  return state_->conflicts;
}

std::vector<Json> FakeSyncCloud::published(SyncOperation operation) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->published.find(operation);
  return found == state_->published.end() ? std::vector<Json>() : found->second;
}

std::vector<FakeSyncRequest> FakeSyncCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void FakeSyncCloud::script(SyncOperation operation, StubReply reply, size_t times) {
  std::lock_guard lock(state_->mutex);
  // Replies for one operation queue up in the order they were scripted.
  state_->scripts[operation].push_back(State::Scripted{std::move(reply), times});
}

void FakeSyncCloud::clear_scripts() {
  std::lock_guard lock(state_->mutex);
  state_->scripts.clear();
}

void FakeSyncCloud::refuse_changes(std::function<std::optional<ChangeRefusal>(const Json& change)> rule) {
  std::lock_guard lock(state_->mutex);
  state_->refusal = std::move(rule);
}

void FakeSyncCloud::set_faults(const FakeSyncFaults& faults) {
  std::lock_guard lock(state_->mutex);
  state_->options.faults = faults;
  // Each terminal starts a new series from the new seed. The remembered pages stay, so the next
  // page may still repeat a change served before.
  state_->generators.clear();
}

void FakeSyncCloud::abandon_push_when(std::function<bool(const FakeSyncRequest&)> rule) {
  std::lock_guard lock(state_->mutex);
  // An empty function turns the rule off.
  state_->abandon_push = std::move(rule);
}

void FakeSyncCloud::on(FakeSyncHook point, std::function<void(const FakeSyncRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  // There is one hook for each point, so a later one replaces the earlier.
  state_->hooks[point] = std::move(hook);
}

}  // namespace pos::testing_support
