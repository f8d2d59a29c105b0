/*
 * Turns the onboarding document from JSON into typed structs and back, and loads and saves it by
 * scope directory. Parsing descends from the state through the draft and its stores to terminals
 * and staff, each record with its own RecordReader. A bad member at any depth fails its parent in
 * turn, so loading then yields a default document. Saving builds ordered JSON, passes it through
 * text and hands it to the document layer. Keys must agree between the parsers, the writers and
 * the SQL code in onboarding_document_store.cpp. Normalizing is a separate step that neither load
 * nor save applies.
 */
#include "core/local_db/onboarding_state.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/local_db/document_layer.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// Reads the members of one record, from an object by name or from an array by position. The first
// missing required member or member of the wrong type clears `ok`; the caller then drops the whole
// record.
class RecordReader {
 public:
  // An array may be shorter than the field count but not longer. With six fields, an array of
  // seven is refused at once, while one of five fails later only if the sixth member is required.
  // An object has no such limit, and its unknown members are ignored.
  RecordReader(const Json& value, size_t field_count)
      : value_(value),
        by_name_(value.is_object()),
        ok_(value.is_object() || (value.is_array() && value.size() <= field_count)) {}

  bool ok() const { return ok_; }

  std::string text(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || !member->is_string()) return failed<std::string>();
    return member->get<std::string>();
  }

  std::optional<std::string> optional_text(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || member->is_null()) return std::nullopt;
    if (!member->is_string()) return failed<std::optional<std::string>>();
    return member->get<std::string>();
  }

  int64_t integer(const char* name, size_t index) {
    const Json* member = find(name, index);
    std::optional<int64_t> number = member == nullptr ? std::nullopt : as_i64(*member);
    if (!number) return failed<int64_t>();
    return *number;
  }

  std::optional<int64_t> optional_integer(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || member->is_null()) return std::nullopt;
    std::optional<int64_t> number = as_i64(*member);
    if (!number) return failed<std::optional<int64_t>>();
    return number;
  }

  bool boolean(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || !member->is_boolean()) return failed<bool>();
    return member->get<bool>();
  }

  std::optional<bool> optional_boolean(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || member->is_null()) return std::nullopt;
    if (!member->is_boolean()) return failed<std::optional<bool>>();
    return member->get<bool>();
  }

  // None and an empty list stay distinct. One item that is not a string fails the record, and the
  // texts gathered before it are discarded.
  std::optional<std::vector<std::string>> optional_text_list(const char* name, size_t index) {
    const Json* member = find(name, index);
    if (member == nullptr || member->is_null()) return std::nullopt;
    if (!member->is_array()) return failed<std::optional<std::vector<std::string>>>();
    std::vector<std::string> texts;
    for (const Json& item : *member) {
      if (!item.is_string()) return failed<std::optional<std::vector<std::string>>>();
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

  // A list of records; `missing_is_empty` lets an absent member read as an empty list. Null is
  // never a list.
  template <typename T, typename Parse>
  std::vector<T> list(const char* name, size_t index, bool missing_is_empty, Parse parse) {
    // find also gives null once the reader has failed. Returning an empty list then hides nothing,
    // because ok_ stays false and the caller tests it at the end.
    const Json* member = find(name, index);
    if (member == nullptr) return missing_is_empty ? std::vector<T>{} : failed<std::vector<T>>();
    if (!member->is_array()) return failed<std::vector<T>>();
    std::vector<T> items;
    for (const Json& item : *member) {
      // An item that its parser refuses fails this reader too, which is how a bad terminal reaches
      // the store and then the draft.
      std::optional<T> parsed = parse(item);
      if (!parsed) return failed<std::vector<T>>();
      items.push_back(std::move(*parsed));
    }
    return items;
  }

  // Gives the raw member for a value with its own parser; the caller then uses fail to pass that
  // parser's refusal back to this reader.
  const Json* member(const char* name, size_t index) { return find(name, index); }
  void fail() { ok_ = false; }

 private:
  // Null means that the member is absent or the reader has already failed, while a JSON null comes
  // back as a pointer to it. After the first failure no later lookup finds anything. The name
  // counts only for objects, the index only for arrays.
  const Json* find(const char* name, size_t index) const {
    if (!ok_) return nullptr;
    if (by_name_) {
      auto it = value_.find(name);
      return it == value_.end() ? nullptr : &*it;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }

  static std::optional<int64_t> as_i64(const Json& value) {
    // Unsigned is tested first because is_number_integer is true for unsigned values as well.
    // 9223372036854775807 passes and 9223372036854775808 yields none instead of wrapping to a
    // negative number. A number stored as floating point, such as 4.0, is refused too.
    if (value.is_number_unsigned()) {
      uint64_t number = value.get<uint64_t>();
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
  }

  // Returns an empty value so that a parser can assign all its members in a row and test ok once
  // at the end. Nothing read may be used before that test.
  template <typename T>
  T failed() {
    ok_ = false;
    return T{};
  }

  // Held by reference, so the JSON must outlive the reader.
  const Json& value_;
  bool by_name_;
  bool ok_;
};

std::optional<OnboardingTerminal> terminal_from_json(const Json& value) {
  // The count and the positions form the array layout: six fields at positions 0 to 5. A new
  // member needs a new last position, a higher count and the matching key in
  // onboarding_terminal_to_json.
  RecordReader reader(value, 6);
  OnboardingTerminal terminal;
  terminal.id = reader.text("id", 0);
  terminal.store_id = reader.text("storeId", 1);
  terminal.display_name = reader.text("displayName", 2);
  terminal.serial_hint = reader.optional_text("serialHint", 3);
  terminal.is_primary_inventory = reader.boolean("isPrimaryInventory", 4);
  terminal.is_this_terminal = reader.boolean("isThisTerminal", 5);
  if (!reader.ok()) return std::nullopt;
  return terminal;
}

std::optional<OnboardingStaff> staff_from_json(const Json& value) {
  RecordReader reader(value, 10);
  OnboardingStaff staff;
  staff.id = reader.text("id", 0);
  staff.store_id = reader.text("storeId", 1);
  staff.full_name = reader.text("fullName", 2);
  staff.date_of_birth = reader.optional_text("dateOfBirth", 3);
  staff.gender = reader.optional_text("gender", 4);
  staff.email = reader.text("email", 5);
  staff.address = reader.optional_text("address", 6);
  staff.role = reader.integer("role", 7);
  staff.shift_timing = reader.optional_text("shiftTiming", 8);
  // A stored empty hash may come back as null from a table column; both mean "no password".
  staff.password_hash = reader.optional_text("passwordHash", 9).value_or("");
  if (!reader.ok()) return std::nullopt;
  return staff;
}

std::optional<OnboardingStore> store_from_json(const Json& value) {
  RecordReader reader(value, 8);
  OnboardingStore store;
  store.id = reader.text("id", 0);
  store.name = reader.text("name", 1);
  store.city = reader.optional_text("city", 2);
  store.address = reader.optional_text("address", 3);
  store.phone_number = reader.optional_text("phoneNumber", 4);
  store.is_this_store = reader.boolean("isThisStore", 5);
  // Both lists are required: a store lacking either one is refused, and the draft with it.
  store.terminals = reader.list<OnboardingTerminal>("terminals", 6, false, terminal_from_json);
  store.staff = reader.list<OnboardingStaff>("staff", 7, false, staff_from_json);
  if (!reader.ok()) return std::nullopt;
  return store;
}

// Rows from the draft table carry extra columns such as the row's id and update time. They do not
// disturb parsing, since an object is read by name.
std::optional<DraftData> draft_from_json(const Json& value) {
  RecordReader reader(value, 19);
  DraftData draft;
  draft.tenant_id = reader.optional_text("tenantId", 0);
  draft.registry_namespace = reader.optional_text("registryNamespace", 1);
  draft.display_name = reader.optional_text("displayName", 2);
  draft.business_type = reader.optional_text("businessType", 3);
  draft.industry = reader.optional_integer("industry", 4);
  draft.revenue_authority = reader.optional_integer("revenueAuthority", 5);
  draft.store_id = reader.optional_text("storeId", 6);
  draft.store_name = reader.optional_text("storeName", 7);
  draft.store_city = reader.optional_text("storeCity", 8);
  draft.store_address = reader.optional_text("storeAddress", 9);
  draft.store_phone = reader.optional_text("storePhone", 10);
  draft.terminal_id = reader.optional_text("terminalId", 11);
  draft.terminal_display_name = reader.optional_text("terminalDisplayName", 12);
  draft.terminal_serial_hint = reader.optional_text("terminalSerialHint", 13);
  draft.is_primary_inventory = reader.optional_boolean("isPrimaryInventory", 14);
  draft.module_keys = reader.optional_text_list("moduleKeys", 15);
  draft.governance_api_url = reader.optional_text("governanceApiUrl", 16);
  draft.pos_api_url = reader.optional_text("posApiUrl", 17);
  // An absent store list reads as empty, but a null one fails the draft.
  draft.stores = reader.list<OnboardingStore>("stores", 18, true, store_from_json);
  if (!reader.ok()) return std::nullopt;
  return draft;
}

// Writes null for a missing value instead of leaving the key out, so the object keeps the same
// keys whatever is set.
OrderedJson optional_text_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

// Reads a boolean or a whole number: 0 is false and any other number, such as -1, is true.
// Unsigned values above 9223372036854775807, floating-point numbers, texts and null come back as
// an error.
Result<bool> bool_or_int_from_json(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>() != 0;
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return value.get<uint64_t>() != 0;
  }
  return fail("data did not match any variant of untagged enum BoolOrInt");
}

std::optional<OnboardingStateFile> onboarding_state_from_json(const Json& value) {
  RecordReader reader(value, 4);
  OnboardingStateFile document;
  document.state = reader.text("state", 0);
  document.tenant_id = reader.optional_text("tenantId", 1);
  // An absent or null draft is accepted and leaves the document without one. A malformed draft has
  // to be reported through fail, since draft_from_json uses a reader of its own and this one would
  // otherwise still be ok.
  if (const Json* draft = reader.member("draft", 2); draft != nullptr && !draft->is_null()) {
    document.draft = draft_from_json(*draft);
    if (!document.draft) reader.fail();
  }
  document.last_publish_error = reader.optional_text("lastPublishError", 3);
  if (!reader.ok()) return std::nullopt;
  return document;
}

// Keys are assigned in the position order that terminal_from_json uses; the writers below follow
// their own parsers' order in the same way.
OrderedJson onboarding_terminal_to_json(const OnboardingTerminal& terminal) {
  OrderedJson json = OrderedJson::object();
  json["id"] = terminal.id;
  json["storeId"] = terminal.store_id;
  json["displayName"] = terminal.display_name;
  json["serialHint"] = optional_text_json(terminal.serial_hint);
  json["isPrimaryInventory"] = terminal.is_primary_inventory;
  json["isThisTerminal"] = terminal.is_this_terminal;
  return json;
}

OrderedJson onboarding_staff_to_json(const OnboardingStaff& staff) {
  OrderedJson json = OrderedJson::object();
  json["id"] = staff.id;
  json["storeId"] = staff.store_id;
  json["fullName"] = staff.full_name;
  json["dateOfBirth"] = optional_text_json(staff.date_of_birth);
  json["gender"] = optional_text_json(staff.gender);
  json["email"] = staff.email;
  json["address"] = optional_text_json(staff.address);
  json["role"] = staff.role;
  json["shiftTiming"] = optional_text_json(staff.shift_timing);
  // The one key that can be left out: an empty hash is omitted, and the parser reads its absence
  // as empty again.
  if (!staff.password_hash.empty()) json["passwordHash"] = staff.password_hash;
  return json;
}

OrderedJson onboarding_store_to_json(const OnboardingStore& store) {
  OrderedJson json = OrderedJson::object();
  json["id"] = store.id;
  json["name"] = store.name;
  json["city"] = optional_text_json(store.city);
  json["address"] = optional_text_json(store.address);
  json["phoneNumber"] = optional_text_json(store.phone_number);
  json["isThisStore"] = store.is_this_store;
  OrderedJson terminals = OrderedJson::array();
  for (const auto& terminal : store.terminals) terminals.push_back(onboarding_terminal_to_json(terminal));
  json["terminals"] = std::move(terminals);
  OrderedJson staff = OrderedJson::array();
  for (const auto& member : store.staff) staff.push_back(onboarding_staff_to_json(member));
  json["staff"] = std::move(staff);
  return json;
}

OrderedJson draft_data_to_json(const DraftData& draft) {
  OrderedJson json = OrderedJson::object();
  json["tenantId"] = optional_text_json(draft.tenant_id);
  json["registryNamespace"] = optional_text_json(draft.registry_namespace);
  json["displayName"] = optional_text_json(draft.display_name);
  json["businessType"] = optional_text_json(draft.business_type);
  json["industry"] = optional_json(draft.industry);
  json["revenueAuthority"] = optional_json(draft.revenue_authority);
  json["storeId"] = optional_text_json(draft.store_id);
  json["storeName"] = optional_text_json(draft.store_name);
  json["storeCity"] = optional_text_json(draft.store_city);
  json["storeAddress"] = optional_text_json(draft.store_address);
  json["storePhone"] = optional_text_json(draft.store_phone);
  json["terminalId"] = optional_text_json(draft.terminal_id);
  json["terminalDisplayName"] = optional_text_json(draft.terminal_display_name);
  json["terminalSerialHint"] = optional_text_json(draft.terminal_serial_hint);
  json["isPrimaryInventory"] = optional_json(draft.is_primary_inventory);
  json["moduleKeys"] = optional_json(draft.module_keys);
  json["governanceApiUrl"] = optional_text_json(draft.governance_api_url);
  json["posApiUrl"] = optional_text_json(draft.pos_api_url);
  OrderedJson stores = OrderedJson::array();
  for (const auto& store : draft.stores) stores.push_back(onboarding_store_to_json(store));
  json["stores"] = std::move(stores);
  return json;
}

OrderedJson onboarding_state_to_json(const OnboardingStateFile& document) {
  OrderedJson json = OrderedJson::object();
  json["state"] = document.state;
  json["tenantId"] = optional_text_json(document.tenant_id);
  json["draft"] = document.draft ? draft_data_to_json(*document.draft) : OrderedJson(nullptr);
  json["lastPublishError"] = optional_text_json(document.last_publish_error);
  return json;
}

// Only a failed read comes back as an error. Nothing stored and a document that does not parse
// both give a default OnboardingStateFile, so the caller cannot tell these two apart.
Result<OnboardingStateFile> load_onboarding_document(const fs::path& scope_dir) {
  // Read on every request, many times by a sale: the kept document is parsed, never copied.
  Result<std::shared_ptr<const Json>> stored = read_shared_document(scope_dir, "onboarding");
  if (!stored.ok()) return std::move(stored).error();
  if (!*stored) return OnboardingStateFile{};
  // The shared pointer in `stored` keeps the JSON alive while the readers hold references into it;
  // the parsed result has its own copies of the texts.
  std::optional<OnboardingStateFile> parsed = onboarding_state_from_json(**stored);
  return parsed ? std::move(*parsed) : OnboardingStateFile{};
}

// Moves an uninitialized document to the local-draft state and makes sure a draft exists. Other
// states and an existing draft pass through unchanged, so running it twice gives the same result
// as once.
OnboardingStateFile normalize_onboarding_state(OnboardingStateFile document) {
  if (document.state == kOnboardingUninitialized) document.state = kOnboardingLocalDraft;
  if (!document.draft) document.draft = DraftData{};
  return document;
}

Status save_onboarding_state(const fs::path& scope_dir, const OnboardingStateFile& document) {
  Json value;
  try {
    // Round-tripping through text also catches texts that are not valid UTF-8.
    value = Json::parse(onboarding_state_to_json(document).dump());
  } catch (const std::exception& error) {
    return fail(500, "native_api_state_serialize_failed", error.what());
  }
  // Reached only once the whole document has been serialized, so a text that cannot be encoded
  // leaves the stored document as it was.
  Status written = write_document(scope_dir, "onboarding", value);
  if (!written.ok()) {
    return store_write_refusal(written.error(), "native_api_state_sqlite_write_failed");
  }
  return {};
}

}  // namespace pos
