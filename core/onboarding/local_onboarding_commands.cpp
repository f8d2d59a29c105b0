/*
 * Carries out the page's onboarding commands against the local store of the current scope. A
 * command first checks its arguments, then logs, then resolves the scope directory, and only after
 * that reads or writes. The draft edits are split in two: plain functions change a draft in
 * memory, and edit_draft wraps them in one load and one save, so a refused edit never reaches the
 * disk. Choosing this till's terminal goes to the onboarding status instead of the draft, and
 * reset deletes the store files.
 */
#include "core/onboarding/local_onboarding_commands.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "core/onboarding/command_onboarding.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

void log_command(const CommandDataDir& app_data_dir, const std::string& message) {
  if (app_data_dir) append_log_line(*app_data_dir, "INFO", "command", message);
}

// Turns an absent data directory into an ordinary failure, so that callers can stop before they
// touch any file.
Result<fs::path> command_scope(const CommandDataDir& app_data_dir) {
  if (!app_data_dir) return fail("no app data dir");
  return onboarding_command_scope_dir(*app_data_dir);
}

// Gives a reference either into args or to one shared null value, so args must outlive the result.
// Arguments that aren't an object and a missing key both read as null, which text_arg then refuses
// as not being a string.
const Json& arg(const Json& args, const char* key) {
  static const Json kAbsent;
  if (!args.is_object()) return kAbsent;
  auto it = args.find(key);
  return it == args.end() ? kAbsent : *it;
}

// The bridge checks the arguments before a body runs; a caller that did not gets the same kind of
// refusal instead of a thrown type error.
Result<std::string> text_arg(const Json& args, const char* key) {
  const Json& value = arg(args, key);
  if (!value.is_string()) return fail("invalid args `" + std::string(key) + "`: expected a string");
  return value.get<std::string>();
}

Error store_not_found(const std::string& store_id) { return fail("Store " + store_id + " not found"); }

// The pointer refers into draft.stores and must not be kept across a change to that list. Null
// means that no store has the id.
DraftStore* first_store(OnboardingDraft& draft, const std::string& store_id) {
  auto it = std::find_if(draft.stores.begin(), draft.stores.end(),
                         [&](const DraftStore& store) { return store.id == store_id; });
  return it == draft.stores.end() ? nullptr : &*it;
}

// Load, change in memory, save, and answer the draft as held: it is not read back.
template <typename Change>
Result<OrderedJson> edit_draft(const CommandDataDir& app_data_dir, Change&& change) {
  Result<fs::path> scope = command_scope(app_data_dir);
  if (!scope) return std::move(scope).error();
  OnboardingDraft draft = load_draft(*scope);
  // The change runs before the save, so when it fails, for example on an unknown store, the stored
  // draft stays as it was and the error goes back to the caller.
  if (Status changed = change(draft); !changed) return std::move(changed).error();
  if (Status saved = save_draft(*scope, draft); !saved) return std::move(saved).error();
  return onboarding_draft_to_json(draft);
}

}  // namespace

// The store starts with no terminals and no staff; they are added later by the id made here. Names
// aren't compared, so two stores may share one.
void add_draft_store(OnboardingDraft& draft, const AddDraftStoreRequest& req) {
  draft.stores.push_back(DraftStore{new_clock_uuid_text(), req.name, {}, {}});
}

// The store's terminals and staff are held inside it and go with it.
void remove_draft_store(OnboardingDraft& draft, const std::string& store_id) {
  std::erase_if(draft.stores, [&](const DraftStore& store) { return store.id == store_id; });
}

Status add_draft_terminal(OnboardingDraft& draft, const std::string& store_id,
                          const AddDraftTerminalRequest& req) {
  DraftStore* store = first_store(draft, store_id);
  if (store == nullptr) return store_not_found(store_id);
  store->terminals.push_back(DraftTerminal{new_clock_uuid_text(), req.name});
  return {};
}

// The caller gives no store id, so every store's list is searched.
void remove_draft_terminal(OnboardingDraft& draft, const std::string& terminal_id) {
  for (DraftStore& store : draft.stores) {
    std::erase_if(store.terminals, [&](const DraftTerminal& terminal) { return terminal.id == terminal_id; });
  }
}

Status add_draft_staff(OnboardingDraft& draft, const std::string& store_id, const AddDraftStaffRequest& req) {
  DraftStore* store = first_store(draft, store_id);
  if (store == nullptr) return store_not_found(store_id);
  store->staff.push_back(DraftStaff{new_clock_uuid_text(), req.email, req.display_name, req.role});
  return {};
}

// An unknown store is an error but an unknown staff id is not, so repeating a removal succeeds as
// long as the store is still there.
Status remove_draft_staff(OnboardingDraft& draft, const std::string& store_id, const std::string& staff_id) {
  DraftStore* store = first_store(draft, store_id);
  if (store == nullptr) return store_not_found(store_id);
  std::erase_if(store->staff, [&](const DraftStaff& member) { return member.id == staff_id; });
  return {};
}

Result<OrderedJson> onboarding_get_draft_command(const CommandDataDir& app_data_dir, const Json&) {
  log_command(app_data_dir, "onboarding_get_draft");
  Result<fs::path> scope = command_scope(app_data_dir);
  // Unlike the edits, a failed scope isn't reported here: the page gets an empty draft to start
  // from.
  return onboarding_draft_to_json(scope ? load_draft(*scope) : OnboardingDraft{});
}

// Replaces the stored draft as a whole: the old one is neither loaded nor merged, so whatever the
// page leaves out is gone after the save.
Result<OrderedJson> onboarding_save_local_draft_command(const CommandDataDir& app_data_dir,
                                                        const Json& args) {
  Result<OnboardingDraft> draft = onboarding_draft_from_json(arg(args, "draft"));
  if (!draft) return std::move(draft).error();
  // Logged after parsing because the line needs the store count; a draft that can't be parsed is
  // therefore refused without a log line.
  log_command(app_data_dir, "onboarding_save_local_draft stores=" + std::to_string(draft->stores.size()));
  Result<fs::path> scope = command_scope(app_data_dir);
  if (!scope) return std::move(scope).error();
  if (Status saved = save_draft(*scope, *draft); !saved) return std::move(saved).error();
  return onboarding_draft_to_json(*draft);
}

Result<OrderedJson> onboarding_add_draft_store_command(const CommandDataDir& app_data_dir,
                                                       const Json& args) {
  Result<AddDraftStoreRequest> req = add_draft_store_request_from_json(arg(args, "req"));
  if (!req) return std::move(req).error();
  log_command(app_data_dir, "onboarding_add_draft_store name=" + req->name);
  // The return type is written out because `return {}` alone gives the compiler nothing to deduce
  // it from. This edit has no way to fail, so the empty Status always lets the save go ahead.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) -> Status {
    add_draft_store(draft, *req);
    return {};
  });
}

Result<OrderedJson> onboarding_remove_draft_store_command(const CommandDataDir& app_data_dir,
                                                          const Json& args) {
  Result<std::string> store_id = text_arg(args, "storeId");
  if (!store_id) return std::move(store_id).error();
  log_command(app_data_dir, "onboarding_remove_draft_store store_id=" + *store_id);
  // The draft is saved even when no store matched, and the answer is then the draft unchanged.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) -> Status {
    remove_draft_store(draft, *store_id);
    return {};
  });
}

Result<OrderedJson> onboarding_add_draft_terminal_command(const CommandDataDir& app_data_dir,
                                                          const Json& args) {
  // The store id is checked before the request, so when both are bad the error speaks of
  // `storeId`.
  Result<std::string> store_id = text_arg(args, "storeId");
  if (!store_id) return std::move(store_id).error();
  Result<AddDraftTerminalRequest> req = add_draft_terminal_request_from_json(arg(args, "req"));
  if (!req) return std::move(req).error();
  log_command(app_data_dir, "onboarding_add_draft_terminal store_id=" + *store_id + " name=" + req->name);
  // Hands on the Status of add_draft_terminal: for a store id "s9" that isn't in the draft,
  // edit_draft stops with "Store s9 not found" before saving.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) {
    return add_draft_terminal(draft, *store_id, *req);
  });
}

Result<OrderedJson> onboarding_remove_draft_terminal_command(const CommandDataDir& app_data_dir,
                                                             const Json& args) {
  Result<std::string> terminal_id = text_arg(args, "terminalId");
  if (!terminal_id) return std::move(terminal_id).error();
  log_command(app_data_dir, "onboarding_remove_draft_terminal terminal_id=" + *terminal_id);
  // Success is reported whether or not a terminal was removed, so a page holding an outdated list
  // can send the same id again without an error.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) -> Status {
    remove_draft_terminal(draft, *terminal_id);
    return {};
  });
}

Result<OrderedJson> onboarding_add_draft_staff_command(const CommandDataDir& app_data_dir,
                                                       const Json& args) {
  Result<std::string> store_id = text_arg(args, "storeId");
  if (!store_id) return std::move(store_id).error();
  Result<AddDraftStaffRequest> req = add_draft_staff_request_from_json(arg(args, "req"));
  if (!req) return std::move(req).error();
  log_command(app_data_dir, "onboarding_add_draft_staff store_id=" + *store_id + " email=" + req->email);
  // The new member's id is made inside the edit, so the page learns it from the draft in the
  // answer.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) {
    return add_draft_staff(draft, *store_id, *req);
  });
}

Result<OrderedJson> onboarding_remove_draft_staff_command(const CommandDataDir& app_data_dir,
                                                          const Json& args) {
  Result<std::string> store_id = text_arg(args, "storeId");
  if (!store_id) return std::move(store_id).error();
  // Both ids must be text before anything is logged or loaded, since the log line and the edit use
  // both.
  Result<std::string> staff_id = text_arg(args, "staffId");
  if (!staff_id) return std::move(staff_id).error();
  log_command(app_data_dir,
              "onboarding_remove_draft_staff store_id=" + *store_id + " staff_id=" + *staff_id);
  // Only the first store with the id is searched; a member with the same staff id in another store
  // stays.
  return edit_draft(app_data_dir, [&](OnboardingDraft& draft) {
    return remove_draft_staff(draft, *store_id, *staff_id);
  });
}

Result<OrderedJson> onboarding_choose_this_terminal_command(const CommandDataDir& app_data_dir,
                                                            const Json& args) {
  Result<ChooseThisTerminalRequest> req = choose_this_terminal_request_from_json(arg(args, "req"));
  if (!req) return std::move(req).error();
  log_command(app_data_dir, "onboarding_choose_this_terminal store_id=" + req->store_id +
                                " terminal_id=" + req->terminal_id);
  Result<fs::path> scope = command_scope(app_data_dir);
  if (!scope) return std::move(scope).error();
  // The status is loaded first so that the fields not set here keep their stored values through
  // the save.
  OnboardingStatus status = load_onboarding_status(*scope);
  status.store_id = req->store_id;
  status.terminal_id = req->terminal_id;
  // The terminal id is kept in two fields, and both are set so that they agree: a request with
  // terminal "t1" leaves "t1" in each.
  status.this_terminal_id = req->terminal_id;
  if (Status saved = save_onboarding_status(*scope, status); !saved) return std::move(saved).error();
  return onboarding_status_to_json(status);
}

Result<OrderedJson> onboarding_reset_command(const CommandDataDir& app_data_dir, const Json&) {
  log_command(app_data_dir, "onboarding_reset");
  Result<fs::path> scope = command_scope(app_data_dir);
  // Without a scope there is no directory to delete from, so the reset fails instead of reporting
  // success.
  if (!scope) return std::move(scope).error();
  if (Status deleted = delete_local_store_files(*scope); !deleted) return std::move(deleted).error();
  // A JSON null tells the page that the reset worked and that there is nothing to return.
  return OrderedJson(nullptr);
}

}  // namespace pos
