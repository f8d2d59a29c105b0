#pragma once
// The front desk's own routes: a guest's folio (one per stay) with the charges and payments posted
// to it, a room put on a reservation, and the list of rooms. Everything else of the hotel (rooms,
// reservations, housekeeping, settling a folio) goes through the generic record routes.
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"

namespace pos {

// POST /api/hotel/folios/open: a new `hotelFolios` record through the generic create, answered
// 200 with `status` "Open" and empty `charges` and `payments` (the create's refusals unchanged).
// When the body's `reservationId` names a stay that already has a folio, 200 with that folio as
// stored, with its entries, and nothing is created.
ApiResponse open_hotel_folio(const ApiState& state, const ApiRequest& request);

// POST /api/hotel/folios/{id}/charge and /payment: one new row of folio_charges (any kind but
// "payments") or folio_payments; 200 with the entry as normalised. 404 with an empty body for an
// unknown folio, 400 "invalid_json", 400 "invalid_amount" for an `amount` that is missing, not
// a finite, sane number or not above 0 (a charge's `totalAmount` too, its `taxAmount` 0 or above),
// "folio_entry_write_failed" for a refused row. The folio's totals stay as they are.
ApiResponse add_folio_entry(const ApiState& state, const std::string& folio_id,
                            std::string_view kind, const ApiRequest& request);

// POST /api/hotel/reservations/{id}/assign-room: an assignment row (whose outcome decides
// nothing), then the reservation's `roomId` (the body's, trimmed; "" clears it) written by the
// generic update, whose answer this is. 400 "invalid_json" for a body that is not JSON, before
// anything is written.
ApiResponse assign_reservation_room(const ApiState& state, const ApiRequest& request,
                                    const std::string& reservation_id);

// GET /api/hotel/reservations/availability: every room, newest first; the query is not read.
ApiResponse list_hotel_rooms(const ApiState& state);

}  // namespace pos
