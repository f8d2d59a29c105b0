/*
 * Applies branch log entries to the allocation state of leases, stock levels, branch sequence
 * numbers, roster and shared configuration, and turns that state into JSON and back. Application
 * uses nothing but the state and the entry, so tills that apply the same log in the same order
 * reach the same state. Faulty payload fields get fallback values there, while reading a saved
 * state is strict and returns an error. The stock queries at the end derive from levels and active
 * shares what can still be handed out.
 */
#include "core/lan/leases/alloc_state.h"

#include <algorithm>
#include <array>
#include <limits>

namespace pos {
namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// A JSON integer that fits a signed 64-bit value; a fraction, an exponent or a larger unsigned
// value is absent.
std::optional<int64_t> as_i64(const Json& value) {
  // Unsigned values are tested first because the library's is_number_integer is true for them too;
  // without this branch 9223372036854775808 would turn into a negative number.
  if (value.is_number_unsigned()) {
    uint64_t raw = value.get<uint64_t>();
    if (raw > static_cast<uint64_t>(kMaxI64)) return std::nullopt;
    return static_cast<int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// The payload's members under the three reading rules; a non-object payload has none.
class Payload {
 public:
  // Keeps a reference, so the log entry must outlive this reader.
  explicit Payload(const Json& payload) : payload_(payload) {}
  const Json* member(const char* name) const {
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(name);
    return it == payload_.end() ? nullptr : &*it;
  }
  // A member of the wrong type reads like a missing one. Application therefore has no error path,
  // and a malformed entry has the same effect on each till.
  std::string text(const char* name) const {
    const Json* value = member(name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }
  std::optional<int64_t> integer(const char* name) const {
    const Json* value = member(name);
    return value ? as_i64(*value) : std::nullopt;
  }
  std::optional<double> number(const char* name) const {
    const Json* value = member(name);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
  }

 private:
  const Json& payload_;
};

// The pointer goes into the lease vector, so it must not be kept across a push_back.
AllocLease* find_lease(AllocState& state, const std::string& lease_id) {
  for (AllocLease& lease : state.leases)
    if (lease.lease_id == lease_id) return &lease;
  return nullptr;
}

ApplyOutcome apply_lease_grant(AllocState& state, const LogEntry& entry, const Payload& payload) {
  AllocLease lease;
  lease.lease_id = payload.text("leaseId");
  lease.terminal_id = payload.text("terminalId");
  lease.kind = payload.text("kind");
  lease.scope = payload.text("scope");
  lease.range_start = payload.integer("rangeStart");
  lease.range_end = payload.integer("rangeEnd");
  lease.quantity = payload.number("quantity");
  // A missing lifetime is stored as 0, while a missing range or quantity stays absent.
  lease.ttl_ms = payload.integer("ttlMs").value_or(0);
  lease.issued_term = entry.term;
  lease.issued_at_seq = entry.seq;
  // A share's grant starts the branch level from the figure its plan used, as a first decrement
  // does: the units shared out then count against a level that exists.
  if (lease.kind == "stock" && !state.stock.contains(lease.scope)) {
    // Only the first figure for a key is used; once a level exists, a later grant's `available` is
    // ignored.
    if (auto available = payload.number("available")) state.stock[lease.scope] = *available;
  }
  // A lease id that is already known keeps its stored record, so a repeated grant cannot make a
  // fenced or returned lease active again. The outcome still carries the lease as this entry
  // described it.
  if (!find_lease(state, lease.lease_id)) state.leases.push_back(lease);
  return apply_outcome::LeaseGranted{std::move(lease)};
}

ApplyOutcome apply_stock_decrement(AllocState& state, const Payload& payload) {
  std::string key = stock_key(payload.text("productId"), payload.text("locationId"));
  double qty = payload.number("qty").value_or(0.0);
  std::string change_id = payload.text("changeId");
  // Only a change with an id can be recognised when it comes again; one without an id is taken off
  // the stock each time.
  if (!change_id.empty()) {
    // A repeat changes nothing. It reports the quantity recorded the first time, not the one in
    // this entry, along with the present level, and sets the last member to true.
    if (auto spent = state.stock_spends.find(change_id); spent != state.stock_spends.end()) {
      auto level = state.stock.find(key);
      double remaining = level == state.stock.end() ? 0.0 : level->second;
      return apply_outcome::StockDecremented{key, change_id, spent->second, remaining, true};
    }
    state.stock_spends[change_id] = qty;
  }
  if (!state.stock.contains(key)) {
    // `available` serves as the starting level only when the key has none yet, and must be set
    // before the subtraction below.
    if (auto available = payload.number("available")) state.stock[key] = *available;
  }
  // Starting from an `available` of 10, a quantity of 3 leaves 7; with neither level nor
  // `available` it leaves -3. The level may go below zero so that sales already made are still
  // counted.
  double remaining = (state.stock.contains(key) ? state.stock[key] : 0.0) - qty;
  state.stock[key] = remaining;
  // Units a till sold from its share leave the share too, so its remainder can go back safely.
  if (AllocLease* lease = find_lease(state, payload.text("leaseId"));
      lease && lease->kind == "stock" && lease->status == "active" && lease->scope == key && lease->quantity) {
    // With a level of 10 and a share of 4, selling 3 leaves 7 and 1, so the 6 units outside the
    // share stay available to others. The share stops at zero: selling 5 from a share of 2 leaves
    // 0.
    lease->quantity = std::max(0.0, *lease->quantity - qty);
  }
  return apply_outcome::StockDecremented{key, change_id, qty, remaining, false};
}

ApplyOutcome apply_sequence_batch(AllocState& state, const Payload& payload) {
  int64_t first = payload.integer("firstBranchSequence").value_or(0);
  apply_outcome::SequencesAssigned outcome;
  // The position advances for each string id, including one that already has a number. With a
  // first number of 10 and the ids a, b, a, the numbers are a=10 and b=11, the second a keeps 10,
  // and the next free number is 13.
  int64_t position = 0;
  bool passed_max = false;
  if (const Json* ids = payload.member("changeIds"); ids && ids->is_array()) {
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      int64_t number = 0;
      // A position whose number would pass the signed maximum gets no number.
      if (__builtin_add_overflow(first, position++, &number)) {
        passed_max = true;
        continue;
      }
      // emplace leaves an existing assignment as it is, so a change id keeps its first number for
      // good. The outcome lists the stored number, whether it is new or old.
      auto [it, fresh] = state.sequence_assignments.emplace(id.get<std::string>(), number);
      outcome.assigned.emplace_back(it->first, it->second);
    }
  }
  int64_t next = 0;
  // The next number is the first plus the positions used, held at the signed maximum if that sum
  // would overflow.
  if (passed_max || __builtin_add_overflow(first, position, &next)) next = kMaxI64;
  // Taking the larger value keeps the counter from going back when a batch starts below it, so
  // numbers already passed are not offered again.
  state.next_branch_sequence = std::max(state.next_branch_sequence, next);
  return outcome;
}

ApplyOutcome apply_roster_change(AllocState& state, const Payload& payload) {
  int64_t epoch = payload.integer("rosterEpoch").value_or(0);
  const Json* document = payload.member("document");
  Json copy = document ? *document : Json();
  // An equal epoch replaces the roster too; an older one leaves the state alone, though the
  // outcome still reports its document and epoch.
  if (epoch >= state.roster_epoch) {
    state.roster_epoch = epoch;
    state.roster_document = copy;
    // Without a `voters` array the list from the earlier roster stays in force.
    if (const Json* voters = payload.member("voters"); voters && voters->is_array()) {
      state.roster_voters.clear();
      for (const Json& voter : *voters)
        if (voter.is_string()) state.roster_voters.push_back(voter.get<std::string>());
    }
  }
  return apply_outcome::RosterChanged{std::move(copy), epoch};
}

}  // namespace

ApplyOutcome apply_log_entry(AllocState& state, const LogEntry& entry) {
  // An entry at or below the applied position is skipped, so going over a stretch of the log again
  // cannot count a decrement twice.
  if (entry.seq <= state.applied_seq) return apply_outcome::Skipped{};
  // The position moves before the kind is looked at, so an entry of an unknown kind counts as
  // applied as well.
  state.applied_seq = entry.seq;
  Payload payload(entry.payload);
  const std::string& kind = entry.kind;
  if (kind == "lease_grant") return apply_lease_grant(state, entry, payload);
  if (kind == "lease_fence") {
    std::string lease_id = payload.text("leaseId");
    std::string reason = payload.text("reason");
    if (AllocLease* lease = find_lease(state, lease_id)) {
      // A share that is no longer "active" drops out of leased_stock_quantity, which makes its
      // remaining units available to allot again. Returning a lease below has the same effect. An
      // unknown lease id changes no lease, but the outcome is still reported.
      lease->status = "fenced";
      lease->fence_reason = reason;
    }
    return apply_outcome::LeaseFenced{std::move(lease_id), std::move(reason)};
  }
  if (kind == "lease_return") {
    std::string lease_id = payload.text("leaseId");
    std::optional<int64_t> unused_from = payload.integer("unusedFrom");
    if (AllocLease* lease = find_lease(state, lease_id)) {
      lease->status = "returned";
      lease->unused_from = unused_from;
    }
    return apply_outcome::LeaseReturned{std::move(lease_id), unused_from};
  }
  if (kind == "shared_config") {
    SharedConfigChange change{payload.text("entityType"), payload.text("entityId"),
                              payload.text("changeId")};
    // Changes are appended in log order without a search for repeats, so the same change id can
    // appear more than once.
    state.shared_config.push_back(change);
    return apply_outcome::SharedConfigRecorded{std::move(change)};
  }
  if (kind == "roster_change") return apply_roster_change(state, payload);
  if (kind == "stock_decrement") return apply_stock_decrement(state, payload);
  if (kind == "seq_assign_batch") return apply_sequence_batch(state, payload);
  return apply_outcome::UnknownKind{kind};
}

namespace {

// Writes an absent value as null, so the member is present in the output either way.
template <typename T>
OrderedJson nullable(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

template <typename Map>
OrderedJson map_object(const Map& map) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

}  // namespace

// Members are written in the order of the positions read_alloc_lease uses for the array form; a
// new member has to be added to both.
OrderedJson serialize_alloc_lease(const AllocLease& lease) {
  OrderedJson object = OrderedJson::object();
  object["leaseId"] = lease.lease_id;
  object["terminalId"] = lease.terminal_id;
  object["kind"] = lease.kind;
  object["scope"] = lease.scope;
  object["rangeStart"] = nullable(lease.range_start);
  object["rangeEnd"] = nullable(lease.range_end);
  object["quantity"] = nullable(lease.quantity);
  object["ttlMs"] = lease.ttl_ms;
  object["issuedTerm"] = lease.issued_term;
  object["issuedAtSeq"] = lease.issued_at_seq;
  object["status"] = lease.status;
  object["unusedFrom"] = nullable(lease.unused_from);
  // An absent reason is left out instead of written as null; the reader accepts both.
  if (lease.fence_reason) object["fenceReason"] = *lease.fence_reason;
  return object;
}

// The member order matches the array positions in read_alloc_state, from leases at 0 to
// rosterVoters at 9.
OrderedJson serialize_alloc_state(const AllocState& state) {
  OrderedJson object = OrderedJson::object();
  OrderedJson leases = OrderedJson::array();
  for (const AllocLease& lease : state.leases) leases.push_back(serialize_alloc_lease(lease));
  object["leases"] = std::move(leases);
  object["stock"] = map_object(state.stock);
  object["stockSpends"] = map_object(state.stock_spends);
  object["rosterEpoch"] = state.roster_epoch;
  // The document is held in the other JSON type, so it is converted by writing it out as text and
  // parsing that.
  object["rosterDocument"] = OrderedJson::parse(state.roster_document.dump());
  object["sequenceAssignments"] = map_object(state.sequence_assignments);
  object["nextBranchSequence"] = state.next_branch_sequence;
  OrderedJson shared = OrderedJson::array();
  for (const SharedConfigChange& change : state.shared_config)
    shared.push_back(OrderedJson::array({change.entity_type, change.entity_id, change.change_id}));
  object["sharedConfig"] = std::move(shared);
  object["appliedSeq"] = state.applied_seq;
  object["rosterVoters"] = state.roster_voters;
  return object;
}

namespace {

// One record read by member name from an object, or by position from an array.
class RecordReader {
 public:
  // Keeps a reference to the value, which must outlive the reader; `what` is the prefix of its
  // error texts.
  RecordReader(const Json& value, std::string what) : value_(value), what_(std::move(what)) {}

  // In an array the name is ignored, and in an object the position is. Callers therefore pass
  // both, and they must agree with the order in which the serializers write.
  const Json* member(size_t position, const char* name) const {
    if (value_.is_array()) return position < value_.size() ? &value_[position] : nullptr;
    auto it = value_.find(name);
    return it == value_.end() ? nullptr : &*it;
  }
  Error missing(const char* name) const { return fail(what_ + ": missing field `" + name + "`"); }
  Error mistyped(const char* name) const {
    return fail(what_ + ": field `" + std::string(name) + "` has the wrong type");
  }

  Result<std::string> text(size_t position, const char* name) const {
    const Json* value = member(position, name);
    if (!value) return missing(name);
    if (!value->is_string()) return mistyped(name);
    return value->get<std::string>();
  }
  Result<int64_t> integer(size_t position, const char* name) const {
    const Json* value = member(position, name);
    if (!value) return missing(name);
    std::optional<int64_t> number = as_i64(*value);
    if (!number) return mistyped(name);
    return *number;
  }
  // Absent and null read as none.
  Result<std::optional<int64_t>> optional_integer(size_t position, const char* name) const {
    const Json* value = member(position, name);
    if (!value || value->is_null()) return std::optional<int64_t>();
    std::optional<int64_t> number = as_i64(*value);
    if (!number) return mistyped(name);
    return number;
  }

 private:
  const Json& value_;
  std::string what_;
};

// Returns the error from the enclosing function, so it works only in functions that return a
// Result. The target expression is evaluated only after a successful read.
#define POS_READ(target, expr)               \
  {                                          \
    auto read_ = (expr);                     \
    if (!read_) return std::move(read_).error(); \
    target = std::move(read_).value();       \
  }

Result<AllocLease> read_alloc_lease(const Json& value) {
  // The array form must have all thirteen members, so a missing fence reason has to be given there
  // as null.
  if (!(value.is_object() || (value.is_array() && value.size() == 13)))
    return fail("lease: not an object or a thirteen-member array");
  RecordReader in(value, "lease");
  AllocLease lease;
  POS_READ(lease.lease_id, in.text(0, "leaseId"));
  POS_READ(lease.terminal_id, in.text(1, "terminalId"));
  POS_READ(lease.kind, in.text(2, "kind"));
  POS_READ(lease.scope, in.text(3, "scope"));
  POS_READ(lease.ttl_ms, in.integer(7, "ttlMs"));
  POS_READ(lease.issued_term, in.integer(8, "issuedTerm"));
  POS_READ(lease.issued_at_seq, in.integer(9, "issuedAtSeq"));
  POS_READ(lease.status, in.text(10, "status"));
  POS_READ(lease.range_start, in.optional_integer(4, "rangeStart"));
  POS_READ(lease.range_end, in.optional_integer(5, "rangeEnd"));
  POS_READ(lease.unused_from, in.optional_integer(11, "unusedFrom"));
  // Absent and null both mean no quantity. Any JSON number is accepted, whole or not, unlike the
  // range members, which must be integers.
  if (const Json* quantity = in.member(6, "quantity"); quantity && !quantity->is_null()) {
    if (!quantity->is_number()) return in.mistyped("quantity");
    lease.quantity = quantity->get<double>();
  }
  if (const Json* reason = in.member(12, "fenceReason"); reason && !reason->is_null()) {
    if (!reason->is_string()) return in.mistyped("fenceReason");
    lease.fence_reason = reason->get<std::string>();
  }
  return lease;
}

template <typename T>
Result<std::map<std::string, T>> read_map(const RecordReader& in, size_t position,
                                          const char* name) {
  const Json* value = in.member(position, name);
  if (!value) return in.missing(name);
  // The map itself must be an object even when the record around it is in array form.
  if (!value->is_object()) return in.mistyped(name);
  std::map<std::string, T> map;
  for (const auto& [key, entry] : value->items()) {
    // A map of doubles takes any number; the other instantiation takes only integers that fit 64
    // signed bits. One bad entry fails the whole map.
    if constexpr (std::is_same_v<T, double>) {
      if (!entry.is_number()) return in.mistyped(name);
      map[key] = entry.template get<double>();
    } else {
      std::optional<int64_t> number = as_i64(entry);
      if (!number) return in.mistyped(name);
      map[key] = *number;
    }
  }
  return map;
}

Result<std::vector<SharedConfigChange>> read_shared_config(const RecordReader& in) {
  const Json* value = in.member(7, "sharedConfig");
  if (!value) return in.missing("sharedConfig");
  if (!value->is_array()) return in.mistyped("sharedConfig");
  std::vector<SharedConfigChange> changes;
  for (const Json& triple : *value) {
    if (!triple.is_array() || triple.size() != 3 ||
        !std::all_of(triple.begin(), triple.end(), [](const Json& t) { return t.is_string(); }))
      return in.mistyped("sharedConfig");
    // The order is entity type, entity id, change id, as serialize_alloc_state writes it. All
    // three are strings, so a swapped pair would not show up as a type error.
    changes.push_back({triple[0].get<std::string>(), triple[1].get<std::string>(),
                       triple[2].get<std::string>()});
  }
  return changes;
}

}  // namespace

// Stops at the first bad member and returns its error, so a caller gets a complete state or none.
Result<AllocState> read_alloc_state(const Json& value) {
  if (!(value.is_object() || (value.is_array() && (value.size() == 9 || value.size() == 10))))
    return fail("allocation state: not an object or a nine- or ten-member array");
  RecordReader in(value, "allocation state");
  AllocState state;
  const Json* leases = in.member(0, "leases");
  if (!leases) return in.missing("leases");
  if (!leases->is_array()) return in.mistyped("leases");
  // The macro evaluates emplace_back only once the lease has been read, so a bad lease adds no
  // empty element before the error returns.
  for (const Json& lease : *leases) POS_READ(state.leases.emplace_back(), read_alloc_lease(lease));
  POS_READ(state.stock, read_map<double>(in, 1, "stock"));
  POS_READ(state.stock_spends, read_map<double>(in, 2, "stockSpends"));
  POS_READ(state.roster_epoch, in.integer(3, "rosterEpoch"));
  const Json* document = in.member(4, "rosterDocument");
  if (!document) return in.missing("rosterDocument");
  // Any JSON value is taken as it is, null included; only a missing member is an error.
  state.roster_document = *document;
  POS_READ(state.sequence_assignments, read_map<int64_t>(in, 5, "sequenceAssignments"));
  POS_READ(state.next_branch_sequence, in.integer(6, "nextBranchSequence"));
  POS_READ(state.shared_config, read_shared_config(in));
  POS_READ(state.applied_seq, in.integer(8, "appliedSeq"));
  // Written last and optional, so a nine-member state still reads.
  if (const Json* voters = in.member(9, "rosterVoters")) {
    // Absence is allowed but null is not: a `rosterVoters` member that is present must be an array
    // of strings.
    if (!voters->is_array()) return in.mistyped("rosterVoters");
    for (const Json& voter : *voters) {
      if (!voter.is_string()) return in.mistyped("rosterVoters");
      state.roster_voters.push_back(voter.get<std::string>());
    }
  }
  return state;
}

#undef POS_READ

// Unreadable input gives a default state and the error text is dropped, so a caller that must tell
// the two apart has to use read_alloc_state.
AllocState alloc_state_from_json(const Json& value) {
  Result<AllocState> state = read_alloc_state(value);
  return state ? std::move(state).value() : AllocState{};
}

// The pointer stays valid only while the state lives and its lease vector is not changed.
const AllocLease* lease_by_id(const AllocState& state, const std::string& lease_id) {
  for (const AllocLease& lease : state.leases)
    if (lease.lease_id == lease_id) return &lease;
  return nullptr;
}

// split_stock_key cuts at the last colon, so both ids come back intact only if the location id
// holds no colon.
std::string stock_key(const std::string& product_id, const std::string& location_id) {
  return product_id + ":" + location_id;
}

namespace {
// The single test for a share that still ties up stock; the total and the list of holders both use
// it, so they agree on which leases count.
bool active_stock_lease(const AllocLease& lease, const std::string& key) {
  return lease.kind == "stock" && lease.status == "active" && lease.scope == key;
}
}  // namespace

double leased_stock_quantity(const AllocState& state, const std::string& product_id,
                             const std::string& location_id) {
  std::string key = stock_key(product_id, location_id);
  double total = 0.0;
  for (const AllocLease& lease : state.leases)
    if (active_stock_lease(lease, key) && lease.quantity) total += *lease.quantity;
  return total;
}

double stock_available_to_allot(const AllocState& state, const std::string& product_id,
                                const std::string& location_id) {
  auto level = state.stock.find(stock_key(product_id, location_id));
  double stock = level == state.stock.end() ? 0.0 : level->second;
  // A level of 10 with active shares of 4 and 3 leaves 3 to allot. An unknown key counts as level
  // 0, and the result is negative when the shares exceed the level.
  return stock - leased_stock_quantity(state, product_id, location_id);
}

std::vector<std::string> stock_lease_holders(const AllocState& state,
                                             const std::string& product_id,
                                             const std::string& location_id) {
  std::string key = stock_key(product_id, location_id);
  std::vector<std::string> holders;
  for (const AllocLease& lease : state.leases)
    if (active_stock_lease(lease, key)) holders.push_back(lease.terminal_id);
  // Sorting has to come first, because unique removes only equal neighbours. A till with several
  // shares of the product is then listed once, and the order does not depend on when the shares
  // were granted.
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

}  // namespace pos
