#pragma once
// Closing a register session: the counted cash is recorded and compared with the cash the drawer
// should hold; a difference at or above the tenant's threshold needs a closing note.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// POST /api/registersessions/{id}/close {countedCash?, closingCash?, notes?}: 200 with the closed
// session's summary. A body that is not JSON counts as {}. 404 empty for an unknown id;
// 409 "register_session_not_open" for a session that is not open, which stays as it was;
// 400 "register_close_note_required" when |counted − expected| reaches the threshold
// (session.closeVarianceThreshold, 500 unless a finite number ≥ 0) and there is no note.
// A user who counts blind (register_blind_count.h) must send the count: 403
// "permission_required" naming register.close.blind otherwise. The answer, given after the count,
// shows the expected cash and the variance to everyone. A blind counter is never refused for the
// missing note: their close is taken, its answer carries `noteRequired` true, and the note
// follows through add_register_close_note.
// 409 "register_session_not_open": the answer to a change of a session that is already closed.
ApiResponse register_session_not_open();
// 409 "register_expected_cash_unknown" answers a close while the expected cash cannot be
// computed (a stored figure that is not a number), rather than reading it as 0.
ApiResponse close_register_session(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

// POST /api/registersessions/{id}/note {notes}: the closing note of a closed session that has
// none, kept trimmed; 200 with the session's summary. 400 "register_close_note_required" for a
// blank or missing note, 404 empty for an unknown id, 409 "register_session_open" while the
// session is open, 409 "register_close_note_taken" once it has a note.
ApiResponse add_register_close_note(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);

}  // namespace pos
