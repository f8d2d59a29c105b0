#pragma once
// The register close-out as a blind count. A user without `register.close.blind` counts the
// drawer before the till tells them what it should hold: while their session is open its answers
// leave out the expected cash and the sales it follows from, and their close must carry the
// count. The owner's and the manager's default keys hold it, so they see the figures as before.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// True when the signed-in user lacks the key and so counts blind; false without a signed-in
// user. A failed read of the session or the permissions is answered (no figure is shown or
// hidden on a guess).
Result<bool> counts_blind(const ApiState& state);

// The summary as a blind counter sees it: an open session's `expectedCash`, `variance` and sale
// and refund figures are null; a closed session's stay, the count having been entered.
Json blind_session_view(Json summary);

// True when the signed-in user counts blind and `register_id` has an open session: what its
// tenders took is then theirs to count, not to read.
Result<bool> hides_register_money(const ApiState& state, const std::string& register_id);

// The session summary the signed-in user may see (blind_session_view when they count blind).
Result<Json> session_view_for_user(const ApiState& state, Json summary);

}  // namespace pos
