#pragma once
// The bodies of the shell's local onboarding commands: the page reads and edits the onboarding
// draft and this till's binding without the local API, in the store scope of the current industry
// code. Each body takes the application data directory (absent when it cannot be resolved: the
// command then writes no log line) and the call's arguments, which the command bridge has checked
// before; it writes its INFO "command" log line first and answers JSON or the failure text. The
// store's own failure texts reach the caller unchanged.
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/onboarding/command_onboarding.h"

namespace pos {

using CommandDataDir = std::optional<std::filesystem::path>;

// The draft edits, in memory. Store ids are compared byte for byte: an addition goes to the first
// store with the id, and fails with "Store <storeId> not found" when there is none; a removal takes
// every match, and no match is no error. New items get new ids.
void add_draft_store(OnboardingDraft& draft, const AddDraftStoreRequest& req);
void remove_draft_store(OnboardingDraft& draft, const std::string& store_id);
Status add_draft_terminal(OnboardingDraft& draft, const std::string& store_id,
                          const AddDraftTerminalRequest& req);
void remove_draft_terminal(OnboardingDraft& draft, const std::string& terminal_id);
Status add_draft_staff(OnboardingDraft& draft, const std::string& store_id,
                       const AddDraftStaffRequest& req);
// Removes the first matching store's staff with the id.
Status remove_draft_staff(OnboardingDraft& draft, const std::string& store_id,
                          const std::string& staff_id);

// The stored draft; never fails (the empty draft when nothing can be read).
Result<OrderedJson> onboarding_get_draft_command(const CommandDataDir& app_data_dir, const Json& args);
// `draft`: saved with its ids as sent; answers the given draft.
Result<OrderedJson> onboarding_save_local_draft_command(const CommandDataDir& app_data_dir,
                                                        const Json& args);
// `req` {name}: appends a store with a new id; answers the draft as saved.
Result<OrderedJson> onboarding_add_draft_store_command(const CommandDataDir& app_data_dir,
                                                       const Json& args);
// `storeId`: removes every store with that id (none is no error).
Result<OrderedJson> onboarding_remove_draft_store_command(const CommandDataDir& app_data_dir,
                                                          const Json& args);
// `storeId`, `req` {name}: appends a terminal to the first store with that id; fails with
// "Store <storeId> not found", saving nothing, when there is none.
Result<OrderedJson> onboarding_add_draft_terminal_command(const CommandDataDir& app_data_dir,
                                                          const Json& args);
// `terminalId`: removes every terminal with that id from every store (none is no error).
Result<OrderedJson> onboarding_remove_draft_terminal_command(const CommandDataDir& app_data_dir,
                                                             const Json& args);
// `storeId`, `req` {email, displayName, role}: appends a staff member to the first store with that
// id; "Store <storeId> not found" as above.
Result<OrderedJson> onboarding_add_draft_staff_command(const CommandDataDir& app_data_dir,
                                                       const Json& args);
// `storeId`, `staffId`: removes the store's staff with that id; "Store <storeId> not found" as
// above, an unknown staff id is no error.
Result<OrderedJson> onboarding_remove_draft_staff_command(const CommandDataDir& app_data_dir,
                                                          const Json& args);
// `req` {storeId, terminalId}: records them as this till's (not looked up in the draft) and saves
// the binding, which rewrites the state from whether the till is onboarded; answers the binding.
Result<OrderedJson> onboarding_choose_this_terminal_command(const CommandDataDir& app_data_dir,
                                                            const Json& args);
// Deletes the scope's store file with its -wal, -shm and -journal files, nothing else; answers
// null.
Result<OrderedJson> onboarding_reset_command(const CommandDataDir& app_data_dir, const Json& args);

}  // namespace pos
