/*
 * Works out which business, store and register this till stands for, from the onboarding document
 * and, for receipt headers, the store's tables too. choose_till loads the document, resolves its
 * view, then picks a draft store and a terminal within it; terminal_context_body turns that choice
 * into JSON with a default for each missing id and name. The HTTP answer, the default location and
 * the location list are taken from that one body, so they agree on ids. An unreadable document is
 * an error in the first two and an empty list in the third, while the receipt header and tenant
 * listing carry on with defaults.
 */
#include "core/onboarding/terminal_context.h"

#include <optional>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"
#include "core/onboarding/draft_stores.h"
#include "core/onboarding/runtime_config.h"

namespace pos {
namespace {

// Tries the view's store id, then the store flagged as this one, then the first. An id that
// matches no draft store does not end the search. Null means the draft has no stores.
const OnboardingStore* choose_store(const DraftData& draft, const RuntimeConfig& view) {
  if (view.store_id) {
    for (const auto& store : draft.stores) {
      if (store.id == *view.store_id) return &store;
    }
  }
  for (const auto& store : draft.stores) {
    if (store.is_this_store) return &store;
  }
  return draft.stores.empty() ? nullptr : &draft.stores.front();
}

// Same order as choose_store, but only inside the store already chosen. If the view names "T2" and
// this store holds just "T1", the answer is "T1", even when another store has a "T2".
const OnboardingTerminal* choose_terminal(const OnboardingStore& store, const RuntimeConfig& view) {
  if (view.terminal_id) {
    for (const auto& terminal : store.terminals) {
      if (terminal.id == *view.terminal_id) return &terminal;
    }
  }
  for (const auto& terminal : store.terminals) {
    if (terminal.is_this_terminal) return &terminal;
  }
  return store.terminals.empty() ? nullptr : &store.terminals.front();
}

// The document, its view and the store and terminal the till works for.
struct TillChoice {
  OnboardingStateFile onboarding;
  RuntimeConfig view;
  // Null when there is no draft or it has no stores. A copy of this struct would still point into
  // the original's draft, so pass it by reference.
  const OnboardingStore* store = nullptr;
  // Null whenever `store` is, and also when the chosen store has no terminals.
  const OnboardingTerminal* terminal = nullptr;
};

// Filled in place: the chosen pointers point into `choice.onboarding`. A document that cannot be
// read leaves the defaults in place and is the answer.
Status choose_till(const ApiState& state, TillChoice& choice) {
  Result<OnboardingStateFile> onboarding = load_onboarding_document(state.data_dir);
  if (!onboarding.ok()) return std::move(onboarding).error();
  // The document must be in its final place before the choices below are made: pointers taken into
  // the local result would dangle on return.
  choice.onboarding = std::move(*onboarding);
  // Resolved ahead of the choices because both of them look first at the ids in the view.
  choice.view = resolve_runtime_config(choice.onboarding);
  if (choice.onboarding.draft) choice.store = choose_store(*choice.onboarding.draft, choice.view);
  if (choice.store) choice.terminal = choose_terminal(*choice.store, choice.view);
  return {};
}

// The first row of a query, or an empty object when it failed or found nothing.
Json first_row(const ApiState& state, const std::string& sql,
               const std::vector<std::string>& params) {
  Result<std::vector<Json>> rows = query_rows_json(state.data_dir, sql, params);
  // Failure and no rows look alike to the caller: column_text finds no column in the empty object,
  // so the next source or the default takes over.
  if (!rows.ok() || rows->empty() || !rows->front().is_object()) return Json::object();
  return std::move(rows->front());
}

// A column counts when it holds text or an integer.
std::optional<std::string> column_text(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // Tested before the signed case because is_number_integer is also true for unsigned values. Read
  // as int64_t, 18446744073709551615 would come out as "-1".
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  // Null, boolean and fractional values count as absent, so first_of moves on to its next source.
  return std::nullopt;
}

// The first present value of the sources, else the default.
std::string first_of(std::initializer_list<std::optional<std::string>> sources,
                     std::string fallback) {
  for (const auto& source : sources) {
    // Present is enough: an empty text also wins. The sources "" and "Shop" give "", not "Shop".
    if (source) return *source;
  }
  return fallback;
}

// The rows a receipt's printed header is made of.
struct HeaderRows {
  Json tenant = Json::object();
  Json terminal = Json::object();
  Json store = Json::object();
  // Held as a Result so that a failed query can be told from a tenant that has no branding rows.
  Result<std::vector<Json>> branding = std::vector<Json>{};
};

HeaderRows read_header_rows(const ApiState& state, const std::string& tenant_id,
                            const std::string& terminal_id,
                            const std::optional<std::string>& store_id) {
  HeaderRows rows;
  rows.tenant = first_row(
      state, "SELECT id, name AS businessName FROM tenants WHERE id = ?1 LIMIT 1", {tenant_id});
  // The wanted terminal sorts first, then the primary inventory one, then the lowest id. An
  // unknown or empty terminal_id therefore still yields one of the tenant's terminals if it has
  // any.
  rows.terminal = first_row(
      state,
      "SELECT id, store_id AS storeId, name, display_name AS displayName FROM terminals WHERE "
      "tenant_id = ?1 ORDER BY CASE WHEN id = ?2 THEN 0 ELSE 1 END, is_primary_inventory DESC, id "
      "ASC LIMIT 1",
      {tenant_id, terminal_id});
  // Needs the terminal row, so that query has to run first. With no store id in the view and a
  // terminal row whose storeId is "S2", the key is "S2"; with neither it is "", and the store
  // query falls back to the tenant's lowest id.
  std::string store_key = first_of({store_id, column_text(rows.terminal, "storeId")}, "");
  rows.store = first_row(
      state,
      "SELECT id, name, city, address, phone_number AS phoneNumber FROM stores WHERE tenant_id = "
      "?1 ORDER BY CASE WHEN id = ?2 THEN 0 ELSE 1 END, id ASC LIMIT 1",
      {tenant_id, store_key});
  rows.branding = query_rows_json(
      state.data_dir,
      "SELECT key, value FROM tenant_settings WHERE tenant_id = ?1 AND key IN "
      "('branding.receiptLogoDataUrl', 'branding.receiptHeaderText', "
      "'branding.receiptFooterText')",
      {tenant_id});
  return rows;
}

// The context's one location and one register.
Result<Json> terminal_context_body(const ApiState& state) {
  TillChoice till;
  // Leaves before any default is filled in, so an unreadable document cannot pass for a till at
  // "local-store-main".
  if (Status chosen = choose_till(state, till); !chosen.ok()) return std::move(chosen).error();
  const RuntimeConfig& view = till.view;
  const OnboardingStore* store = till.store;
  const OnboardingTerminal* terminal = till.terminal;

  // The view's id is used even when no draft store carries it; the chosen store only fills the gap
  // when the view has none.
  std::string location_id = view.store_id ? *view.store_id : store ? store->id : "local-store-main";
  std::string register_id =
      view.terminal_id ? *view.terminal_id : terminal ? terminal->id : "local-register-main";
  std::string location_name =
      view.store_name ? *view.store_name : store ? store->name : "Main Store";
  std::string register_name = view.terminal_display_name ? *view.terminal_display_name
                              : terminal                 ? terminal->display_name
                                                         : "Main Register";
  // Stays null when no city is known, so the location always has a `city` member, unlike the
  // optional members at the end of the body.
  Json city = nullptr;
  if (view.store_city) {
    city = *view.store_city;
  } else if (store && store->city) {
    city = *store->city;
  }

  Json location = Json::object();
  location["city"] = std::move(city);
  // Copied rather than moved, because the same id is still needed for the register's `locationId`,
  // which ties the two together.
  location["id"] = location_id;
  location["isActive"] = true;
  location["name"] = std::move(location_name);
  Json registration = Json::object();
  registration["id"] = std::move(register_id);
  registration["isActive"] = true;
  registration["locationId"] = std::move(location_id);
  registration["name"] = std::move(register_name);
  Json body = Json::object();
  body["locations"] = Json::array({std::move(location)});
  body["registers"] = Json::array({std::move(registration)});
  // What a report's heading names: the business, its industry and authority, and the shop's
  // address. Each is left out where the till was never told it, so the heading keeps its default.
  if (view.display_name) body["tenantName"] = *view.display_name;
  if (view.industry) body["industry"] = *view.industry;
  if (view.revenue_authority) body["revenueAuthority"] = *view.revenue_authority;
  if (view.store_address) {
    body["storeAddress"] = *view.store_address;
  } else if (store && store->address) {
    body["storeAddress"] = *store->address;
  }
  return body;
}

}  // namespace

ApiResponse build_terminal_context(const ApiState& state) {
  Result<Json> body = terminal_context_body(state);
  if (!body.ok()) return error_response(body.error());
  return json_response(200, *body);
}

ApiResponse get_terminal_context(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return build_terminal_context(state);
}

ApiResponse handle_terminal_register(const ApiState&, const ApiRequest& request, const RouteArgs&) {
  auto parsed = parse_json_body(request);
  Json terminal = parsed.ok() ? std::move(parsed).value()
                                                       : Json::object();
  Json body = Json::object();
  body["accepted"] = true;
  body["terminal"] = std::move(terminal);
  // New on each call, so two identical requests get different trace ids.
  body["traceId"] = new_clock_uuid_text();
  return json_response(200, body);
}

std::vector<Json> local_tenant_record(const ApiState& state) {
  // A listing only (the tenant search of the set-up screens): an unreadable document shows the
  // default record; nothing is written or allowed from it.
  OnboardingStateFile onboarding =
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  RuntimeConfig view = resolve_runtime_config(onboarding);
  // The document's tenant comes first, then the one current_tenant_id reports, and the fixed
  // default only when neither is there.
  std::string tenant_id =
      view.tenant_id ? *view.tenant_id : current_tenant_id(state).value_or(kDefaultTenantId);

  Json stores = Json::array();
  if (onboarding.draft) {
    // Only this filtered list is serialised; looping over the draft's own stores would put the
    // staff password hashes into the listing.
    for (const auto& store : stores_without_password_hashes(onboarding.draft->stores)) {
      stores.push_back(Json(onboarding_store_to_json(store)));
    }
  }
  Json record = Json::object();
  record["businessName"] = view.store_name.value_or("Local POS Tenant");
  record["displayName"] = view.display_name.value_or("Local POS Tenant");
  // Unknown URLs and an unknown authority are written as null, so the record has the same members
  // whatever the till has been told.
  record["governanceApiUrl"] = view.governance_api_url ? Json(*view.governance_api_url) : Json();
  record["id"] = tenant_id;
  record["industry"] = view.industry.value_or(1);
  record["posApiUrl"] = view.pos_api_url ? Json(*view.pos_api_url) : Json();
  record["revenueAuthority"] = view.revenue_authority ? Json(*view.revenue_authority) : Json();
  record["stores"] = std::move(stores);
  record["tenantId"] = tenant_id;
  return {std::move(record)};
}

BusinessContext load_business_context(const ApiState& state) {
  // The printed header only: an unreadable document prints the defaults ("Main Store"); the
  // receipt's figures come from the order, and nothing is written from this.
  TillChoice till;
  (void)choose_till(state, till);
  const RuntimeConfig& view = till.view;
  const OnboardingStore* store = till.store;
  const OnboardingTerminal* terminal = till.terminal;
  std::string tenant_id = view.tenant_id.value_or(kDefaultTenantId);

  // An absent id becomes "" here, both in the key the rows are kept under and as the query
  // parameter, where it selects no particular terminal. Tenant, terminal and store are all in the
  // key because the rows depend on each of them.
  const std::string terminal_id = view.terminal_id.value_or("");
  const std::string store_id = view.store_id.value_or("");
  // Every receipt asks; the rows are read again only once a commit has changed one of their
  // tables. A failed read is never kept: the rows are then read as they are.
  Result<std::shared_ptr<const Json>> kept = read_until_changed(
      state.data_dir, "business_context\n" + tenant_id + "\n" + terminal_id + "\n" + store_id,
      {"tenants", "terminals", "stores", "tenant_settings"}, [&]() -> Result<Json> {
        // Passes the optional view.store_id, not the `store_id` text: a present "" would win in
        // first_of and hide the store named by the terminal row.
        HeaderRows rows = read_header_rows(state, tenant_id, terminal_id, view.store_id);
        if (!rows.branding.ok()) return std::move(rows.branding).error();
        return Json{{"tenant", std::move(rows.tenant)},
                    {"terminal", std::move(rows.terminal)},
                    {"store", std::move(rows.store)},
                    {"branding", std::move(*rows.branding)}};
      });
  HeaderRows read_now;
  if (!kept.ok()) read_now = read_header_rows(state, tenant_id, terminal_id, view.store_id);
  // These references point either into the document held by `kept` or into `read_now`, so both
  // locals must live until the context is filled. The kept document is const, which is why
  // branding is copied out of it but moved out of `read_now`.
  const Json& tenant_row = kept.ok() ? (*kept)->at("tenant") : read_now.tenant;
  const Json& terminal_row = kept.ok() ? (*kept)->at("terminal") : read_now.terminal;
  const Json& store_row = kept.ok() ? (*kept)->at("store") : read_now.store;
  Result<std::vector<Json>> branding =
      kept.ok() ? Result<std::vector<Json>>((*kept)->at("branding").get<std::vector<Json>>())
                : std::move(read_now.branding);
  auto branding_value = [&](const char* key) -> std::string {
    // A failed query, a missing key and a value that is neither text nor integer all give an empty
    // text, so branding problems never stop a receipt header.
    if (!branding.ok()) return {};
    for (const Json& row : *branding) {
      if (column_text(row, "key") == std::optional<std::string>(key)) {
        return column_text(row, "value").value_or("");
      }
    }
    return {};
  };

  // Reads an optional member through a member pointer, giving nothing when no draft store was
  // chosen.
  auto store_field = [&](std::optional<std::string> OnboardingStore::*field) {
    return store ? store->*field : std::nullopt;
  };
  BusinessContext context;
  context.business_name =
      first_of({view.display_name, column_text(tenant_row, "businessName")}, "Local POS Tenant");
  // A draft store's name is a plain string and so counts as present once a store is chosen; the
  // table's name is reached only without one.
  context.store_name =
      first_of({view.store_name, store ? std::optional<std::string>(store->name) : std::nullopt,
                column_text(store_row, "name")},
               "Main Store");
  // Every address source comes before any city. With no address anywhere and the city "Karachi" in
  // the view, the address is "Karachi"; an address in the stores row would win over that city.
  context.store_address =
      first_of({view.store_address, store_field(&OnboardingStore::address),
                column_text(store_row, "address"), view.store_city, column_text(store_row, "city")},
               "");
  context.store_phone = first_of({view.store_phone, store_field(&OnboardingStore::phone_number),
                                  column_text(store_row, "phoneNumber")},
                                 "");
  context.register_name = first_of(
      {view.terminal_display_name,
       terminal ? std::optional<std::string>(terminal->display_name) : std::nullopt,
       column_text(terminal_row, "displayName"), column_text(terminal_row, "name")},
      "Main Register");
  context.receipt_logo_data_url = branding_value("branding.receiptLogoDataUrl");
  context.receipt_header_text = branding_value("branding.receiptHeaderText");
  context.receipt_footer_text = branding_value("branding.receiptFooterText");
  return context;
}

Result<std::string> default_location_id(const ApiState& state) {
  Result<Json> context = terminal_context_body(state);
  if (!context.ok()) return std::move(context).error();
  // terminal_context_body puts in one location with a text id, so the fallbacks below answer only
  // if that shape changes. A missing member would be inserted as null here, and null counts as
  // empty.
  const Json& locations = (*context)["locations"];
  if (locations.empty()) return std::string(kDefaultLocationId);
  const Json& first = locations.front();
  if (!first.is_object()) return std::string(kDefaultLocationId);
  auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return std::string(kDefaultLocationId);
  return id->get<std::string>();
}

std::vector<Json> tenant_locations(const ApiState& state) {
  Result<Json> context = terminal_context_body(state);
  if (!context.ok()) return {};
  const Json& locations = (*context)["locations"];
  return std::vector<Json>(locations.begin(), locations.end());
}

Status default_location_field(const ApiState& state, Json& record) {
  if (record.is_object()) {
    auto location = record.find("locationId");
    // Any text is kept, even an empty one, and the onboarding document is not read at all. A
    // number or null is not accepted and gets replaced by the default.
    if (location != record.end() && location->is_string()) return {};
  }
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return std::move(location).error();
  // Reached only once the id is known, so a failure above leaves the record untouched.
  json_insert(record, "locationId", std::move(*location));
  return {};
}

}  // namespace pos
