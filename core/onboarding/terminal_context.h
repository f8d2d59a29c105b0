#pragma once
// Which business, store and register the till works for, as the onboarding document and the
// store's tables describe them. Everything here only reads; a missing value has a default, an
// onboarding document that cannot be read is the answer where a stock or sale write follows.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

struct BusinessContext {
  std::string business_name;
  std::string store_name;
  std::string store_address;  // the address, else the city
  std::string store_phone;
  std::string register_name;
  std::string receipt_logo_data_url;
  std::string receipt_header_text;
  std::string receipt_footer_text;
};

// GET /api/terminals/context: 200 with {locations: [one location], registers: [one register]},
// whose members all have defaults, and, where the onboarding document holds them, `tenantName`
// (the display name), `industry`, `revenueAuthority` and `storeAddress`; an onboarding document
// that cannot be read answers its failure.
ApiResponse build_terminal_context(const ApiState& state);
ApiResponse get_terminal_context(const ApiState& state, const ApiRequest& request,
                                 const RouteArgs& args);

// POST /api/terminals/register: acknowledges any body (a malformed one reads as {}); nothing is
// stored or forwarded.
ApiResponse handle_terminal_register(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args);

// The one tenant this till knows, as a list of one record; staff password hashes are left out.
std::vector<Json> local_tenant_record(const ApiState& state);

// The header of receipts: the draft's values first, then the store's rows, then defaults.
BusinessContext load_business_context(const ApiState& state);

// The id of the terminal context's first location when that is an object with a text id, else
// "local-store-main"; fails when the onboarding document cannot be read (stock is never moved
// at a guessed location).
Result<std::string> default_location_id(const ApiState& state);
// A copy of the terminal context's locations; empty when there are none to read.
std::vector<Json> tenant_locations(const ApiState& state);
// Sets `locationId` to the default location unless the record already holds it as a text; the
// failure of default_location_id leaves the record as it was.
Status default_location_field(const ApiState& state, Json& record);

}  // namespace pos
