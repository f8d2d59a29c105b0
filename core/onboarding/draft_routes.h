#pragma once
// The onboarding draft routes: the operator builds the draft's stores, their terminals (registers)
// and staff, chooses which store and terminal this till is, and saves the draft for publishing.
// Every edit loads the whole onboarding document, changes it and saves it whole.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// GET /api/onboarding/draft: {"status": the onboarding status, "stores": the draft's stores},
// never with a password hash.
ApiResponse handle_onboarding_get_draft(const ApiState& state, const ApiRequest& request,
                                        const RouteArgs& args);
// POST /api/onboarding/draft/stores: 200 with the new store.
ApiResponse handle_onboarding_add_draft_store(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs& args);
// DELETE /api/onboarding/draft/stores/{storeId}: 204; a missing store is no error.
ApiResponse handle_onboarding_remove_draft_store(const ApiState& state, const ApiRequest& request,
                                                 const RouteArgs& args);
// POST /api/onboarding/draft/stores/{storeId}/terminals (and .../registers): 200 with the new
// terminal, 404 "store_not_found" for a store not in the draft.
ApiResponse handle_onboarding_add_draft_terminal(const ApiState& state, const ApiRequest& request,
                                                 const RouteArgs& args);
// DELETE /api/onboarding/draft/terminals/{id} (and registers/{id}): 204.
ApiResponse handle_onboarding_remove_draft_terminal(const ApiState& state,
                                                    const ApiRequest& request,
                                                    const RouteArgs& args);
// POST /api/onboarding/draft/stores/{storeId}/staff: 200 with the new member, never with its
// password hash.
ApiResponse handle_onboarding_add_draft_staff(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs& args);
// DELETE /api/onboarding/draft/stores/{storeId}/staff/{staffId}: 200 with the draft view.
ApiResponse handle_onboarding_remove_draft_staff(const ApiState& state, const ApiRequest& request,
                                                 const RouteArgs& args);
// POST /api/onboarding/draft/this-terminal: {storeId, terminalId}; 200 with the status.
ApiResponse handle_onboarding_choose_this_terminal(const ApiState& state,
                                                   const ApiRequest& request,
                                                   const RouteArgs& args);
// POST /api/onboarding/draft/this-register: as this-terminal, `registerId` naming the terminal.
ApiResponse handle_onboarding_choose_this_register(const ApiState& state,
                                                   const ApiRequest& request,
                                                   const RouteArgs& args);
// POST /api/onboarding/local-draft: merges the body into the draft, makes sure of this till's
// store, terminal and owner, and saves it as "LocalDraft"; 200 with the status.
ApiResponse handle_onboarding_save_local_draft(const ApiState& state, const ApiRequest& request,
                                               const RouteArgs& args);

}  // namespace pos
