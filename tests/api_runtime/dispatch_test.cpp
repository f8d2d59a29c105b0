/*
 * Sends requests through the dispatcher with recording handlers in place of real ones, and checks
 * which table row a method and path reach, with which arguments, and which gates, role checks and
 * sync wakes surround the call. A test names a row with record, sends to it, and reads the outcome
 * from recorded_calls. That list and the counters manager_checks, owner_checks and sync_wakes add
 * up over a test, so a case that counts from zero has to clear them first. The expected order of
 * decisions is OPTIONS, the prefix gate, the restaurant gate, the role check, then the handler.
 */
#include "core/api_runtime/route_dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/api_runtime/json_fields.h"
#include "tests/api_runtime/dispatch_fixture.h"

namespace pos {
namespace {

using testing::DispatchTest;
using testing::kRecordedStatus;
using testing::kRestaurant;
using testing::kRetail;
using testing::recorded_calls;
using testing::recorded_status;

Json body_of(const ApiResponse& response) { return Json::parse(response.body); }

// Checks the whole error shape at once. The body is a non-const copy, so reading an absent key
// gives null and fails the comparison instead of ending in undefined behaviour.
void expect_error(const ApiResponse& response, uint16_t status, const std::string& code,
                  const std::string& message) {
  EXPECT_EQ(response.status, status);
  Json body = body_of(response);
  EXPECT_EQ(body["error"], code);
  EXPECT_EQ(body["message"], message);
  EXPECT_EQ(body["runtime"], "desktop-native");
}

TEST(RegisteredRoutes, FortySevenPrefixesAndTheHealthRule) {
  const auto& prefixes = registered_route_prefixes();
  EXPECT_EQ(prefixes.size(), 47u);
  // A set drops duplicates, so an equal size shows that no prefix is listed twice.
  EXPECT_EQ(std::set<std::string>(prefixes.begin(), prefixes.end()).size(), 47u);
  EXPECT_EQ(prefixes.front(), "/health");
  EXPECT_EQ(prefixes.back(), "/api/notifications");

  struct Case {
    const char* path;
    bool registered;
  } cases[] = {
      {"/api/healthz", true},   {"/api/health", true},      {"/health/x", true},
      {"/health", true},        {"/healthz", false},        {"//api/orders", false},
      {"/api/orders", true},    {"/api/orders/x", true},    {"/api/ordersx", false},
      {"/API/orders", false},   {"/api/tablesX", false},    {"/api/giftcards/x", true},
      {"/", false},             {"", false},                {"/api", false},
  };
  // A prefix matches itself or a path that goes on with "/": "/api/orders/x" passes and
  // "/api/ordersx" does not. "/api/healthz" passes although "/healthz" fails. Case counts, and a
  // doubled leading slash is not folded.
  for (const Case& c : cases) {
    EXPECT_EQ(is_registered_route(c.path, prefixes), c.registered) << c.path;
  }
}

TEST_F(DispatchTest, OptionsAnswersNoContentOnAnyPathAndTill) {
  // GET on "/not/registered", or on "/api/tables" from a retail till, would be a 403. The 204 here
  // shows that OPTIONS is answered ahead of both gates, even for industry code 0.
  for (uint8_t industry : {kRetail, kRestaurant, uint8_t{0}}) {
    for (const char* path : {"/api/orders", "/not/registered", "/api/tables", "/"}) {
      ApiResponse response = send(industry, "OPTIONS", path);
      EXPECT_EQ(response.status, 204) << path;
      EXPECT_TRUE(response.body.empty());
      EXPECT_TRUE(response.headers.empty());
      EXPECT_STREQ(response.content_type, "application/json; charset=utf-8");
    }
  }
}

TEST_F(DispatchTest, PathOutsideThePrefixesIsRefused) {
  expect_error(send(kRetail, "GET", "/healthz"), 403, "desktop_route_not_allowed",
               "Route /healthz is not enabled for industry code 1.");
  // Splitting would drop the extra leading slash and find the orders route, but the prefix gate
  // compares the path as it was sent and refuses it first.
  expect_error(send(kRestaurant, "POST", "//api/orders"), 403, "desktop_route_not_allowed",
               "Route //api/orders is not enabled for industry code 4.");
  // The message lacks the words "is restaurant-only", so this path fell to the prefix gate on both
  // tills and was not taken for a member of the "/api/tables" family.
  for (uint8_t industry : {kRetail, kRestaurant}) {
    ApiResponse response = send(industry, "GET", "/api/tablesX");
    expect_error(response, 403, "desktop_route_not_allowed",
                 "Route /api/tablesX is not enabled for industry code " +
                     std::to_string(industry) + ".");
  }
}

TEST_F(DispatchTest, UnknownMethodsAndPathsInsideThePrefixesAnswerNotPorted) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {
      {"HEAD", "/health"},          {"HEAD", "/api/health"},
      {"get", "/api/health"},       {"GET", "/api/healthz"},
      {"GET", "/health/x"},         {"GET", "/api/orders/"},
      {"GET", "/api/giftcards/1"},  {"GET", "/api/payments/providers/stripe"},
      {"GET", "/api/products/pctCode/X"}, {"POST", "/api/hotel/folios/F1/charges"},
      {"GET", "/api/onboarding/discover"}, {"GET", "/api/onboarding/list-tenants"},
  };
  // These paths pass the prefix gate but match no row, hence 501 and not 403. HEAD is not served
  // as GET, and "get" is not GET. "/api/orders/" does not reach the {id} route either, because
  // trimming the last slash leaves no segment for an id.
  for (const Case& c : cases) {
    expect_error(send(kRetail, c.method, c.path), 501, "native_api_endpoint_not_ported",
                 std::string(c.path) + " has not been ported to the Native-only desktop API yet.");
  }
}

TEST_F(DispatchTest, RestaurantFamiliesAnswerOnlyOnARestaurantTill) {
  // Codes 0 and 7 are refused just like retail: the gate lets one industry in, it does not merely
  // keep retail out.
  for (uint8_t industry : {kRetail, uint8_t{0}, uint8_t{7}}) {
    for (const char* path : {"/api/tables", "/api/kitchen/tickets", "/api/modifiers/groups",
                             "/api/restaurant/menu-boards"}) {
      expect_error(send(industry, "GET", path), 403, "desktop_route_not_allowed",
                   "Route " + std::string(path) +
                       " is restaurant-only and is not enabled for industry code " +
                       std::to_string(industry) + ".");
    }
  }
  // No GET route on the path itself: past the gate it is not ported.
  EXPECT_EQ(send(kRestaurant, "GET", "/api/tables").status, 501);

  record("POST", "/api/tables");
  // The refusal comes before the handler, which the empty call list below confirms.
  EXPECT_EQ(send(kRetail, "POST", "/api/tables").status, 403);
  EXPECT_TRUE(recorded_calls().empty());
  EXPECT_EQ(send(kRestaurant, "POST", "/api/tables").status, kRecordedStatus);
  ASSERT_EQ(recorded_calls().size(), 1u);
  // Two requests were sent but only one check was counted, so the retail request ended at the gate
  // before its role check.
  EXPECT_STREQ(recorded_calls()[0].args.arg, "tables");
  // A new table is a change of the floor plan: the manager check runs first on every till.
  EXPECT_EQ(manager_checks, 1);
  EXPECT_EQ(owner_checks, 0);
}

TEST_F(DispatchTest, OtherIndustryFamiliesAnswerOnEveryTill) {
  record("GET", "/api/campaigns");
  record("GET", "/api/hospital/dashboard");
  // Unlike the restaurant families, these have no industry gate, so even code 0 reaches the
  // handler.
  for (uint8_t industry : {kRetail, kRestaurant, uint8_t{0}}) {
    EXPECT_EQ(send(industry, "GET", "/api/campaigns").status, kRecordedStatus);
    EXPECT_EQ(send(industry, "GET", "/api/hospital/dashboard").status, kRecordedStatus);
  }
}

TEST_F(DispatchTest, PathParametersArePercentDecoded) {
  record("GET", "/api/orders/{id}");
  record("GET", "/api/orders/{id}/receipt");
  struct Case {
    const char* path;
    const char* id;
  } cases[] = {
      {"/api/orders/a%2Fb", "a/b"},   {"/api/orders/a%2fb", "a/b"},
      {"/api/orders/a%20b", "a b"},   {"/api/orders/a+b", "a+b"},
      {"/api/orders/%FF", "%FF"},     {"/api/orders/%zz", "%zz"},
      {"/api/orders/abc/", "abc"},    {"/api/orders//receipt", ""},
      {"/api/orders/register", "register"},
  };
  // The path is split first and decoded afterwards, so "a%2Fb" stays one segment and arrives as
  // "a/b". A last slash is trimmed, while the empty segment in "/api/orders//receipt" is kept and
  // reaches the receipt route with an empty id. "/api/orders/register" is too short for the
  // register route and falls to {id}.
  for (const Case& c : cases) {
    recorded_calls().clear();
    ASSERT_EQ(send(kRetail, "GET", c.path).status, kRecordedStatus) << c.path;
    // ASSERT ends the test here when nothing was recorded; going on would index an empty list.
    ASSERT_EQ(recorded_calls().size(), 1u);
    EXPECT_EQ(recorded_calls()[0].args.param("id"), c.id) << c.path;
  }
}

TEST_F(DispatchTest, ExactPathsWinOverPatterns) {
  record("GET", "/api/users/me");
  record("GET", "/api/users/{id}");
  send(kRetail, "GET", "/api/users/me");
  ASSERT_EQ(recorded_calls().size(), 1u);
  // Both rows are recorded, so the status cannot tell them apart. Empty params show that the exact
  // row answered, since the pattern would have filled in an id.
  EXPECT_TRUE(recorded_calls()[0].args.params.empty());

  recorded_calls().clear();
  // With its last slash the path no longer equals the exact row. It goes on to the patterns, where
  // the slash is trimmed and "me" is taken as an id.
  send(kRetail, "GET", "/api/users/me/");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].args.param("id"), "me");

  // The two reorder routes are also matched by segments, so a trailing "/" still reaches them
  // and never the route of a product called "reorder".
  record("PUT", "/api/products/reorder");
  for (const char* path : {"/api/products/reorder", "/api/products/reorder/"}) {
    recorded_calls().clear();
    EXPECT_EQ(send(kRetail, "PUT", path).status, kRecordedStatus) << path;
    ASSERT_EQ(recorded_calls().size(), 1u);
    EXPECT_TRUE(recorded_calls()[0].args.params.empty()) << path;
  }

  record("GET", "/api/customers/search");
  recorded_calls().clear();
  send(kRetail, "GET", "/api/customers/search");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_TRUE(recorded_calls()[0].args.params.empty());
}

TEST_F(DispatchTest, LiteralSegmentsWinOverParametersAmongPatterns) {
  record("GET", "/api/products/barcode/{code}");
  send(kRetail, "GET", "/api/products/barcode/components");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].args.param("code"), "components");
  EXPECT_STREQ(recorded_calls()[0].args.arg, "barcode");

  record("GET", "/api/orders/register/{registerId}");
  recorded_calls().clear();
  // This path also fits "/api/orders/{id}/receipt" with the id "register". The row with the
  // literal in the earlier segment wins, which shows in registerId holding "receipt".
  send(kRetail, "GET", "/api/orders/register/receipt");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].args.param("registerId"), "receipt");
}

TEST_F(DispatchTest, ProductIdOfAVariantRouteIsMatchedNotNeeded) {
  record("GET", "/api/products/{productId}/variants/{variantId}");
  // "P1" has to be there for the path to have the right shape, but the check covers only the
  // variant id.
  send(kRetail, "GET", "/api/products/P1/variants/V2");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].args.param("variantId"), "V2");
}

TEST_F(DispatchTest, LiteralArgumentsTravelFromTheTable) {
  record("POST", "/api/inventory/transfers/{id}/approve");
  record("POST", "/api/inventory/transfers/{id}/cancel");
  record("POST", "/api/invoicing/documents/{id}/approve");
  record("POST", "/api/hotel/folios/{id}/charge");
  send(kRetail, "POST", "/api/inventory/transfers/T1/approve");
  send(kRetail, "POST", "/api/inventory/transfers/T1/cancel");
  send(kRetail, "POST", "/api/invoicing/documents/D1/approve");
  send(kRetail, "POST", "/api/hotel/folios/F1/charge");
  // Calls are listed in the order they were sent, so index 0 is the transfer approval and index 3
  // the folio charge. The exact spelling matters: the same path word "approve" becomes "Approved"
  // in arg for a transfer, but "approved" in arg2 for an invoicing document.
  ASSERT_EQ(recorded_calls().size(), 4u);
  EXPECT_STREQ(recorded_calls()[0].args.arg, "Approved");
  EXPECT_STREQ(recorded_calls()[1].args.arg, "Cancelled");
  EXPECT_STREQ(recorded_calls()[2].args.arg, "invoicingDocuments");
  EXPECT_STREQ(recorded_calls()[2].args.arg2, "approved");
  EXPECT_STREQ(recorded_calls()[3].args.arg, "charges");
}

TEST_F(DispatchTest, ReportExportTypeLosesOnlyALowerCaseCsvSuffix) {
  record("GET", "/api/reports/export/{type}");
  record("GET", "/api/reports/export/sales-summary.csv");
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/api/reports/export/sales-summary", "sales-summary"},
      {"/api/reports/export/sales-summary.csv/", "sales-summary"},
      {"/api/reports/export/x.CSV", "x.CSV"},
      {"/api/reports/export/a%2Ecsv", "a"},
  };
  // The suffix is cut after decoding, as "a%2Ecsv" ends up as "a". With a last slash,
  // "sales-summary.csv/" misses the exact row and reaches the pattern, which cuts the suffix
  // itself.
  for (const Case& c : cases) {
    recorded_calls().clear();
    send(kRetail, "GET", c.path);
    ASSERT_EQ(recorded_calls().size(), 1u) << c.path;
    EXPECT_EQ(recorded_calls()[0].args.param("type"), c.type) << c.path;
  }
  recorded_calls().clear();
  // Without the slash the exact row answers, and the report name comes from the table as arg
  // instead of from a path parameter.
  send(kRetail, "GET", "/api/reports/export/sales-summary.csv");
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_STREQ(recorded_calls()[0].args.arg, "sales-summary");
  // Four pattern requests and one exact request, each passing the manager check once.
  EXPECT_EQ(manager_checks, 5);
}

TEST_F(DispatchTest, SyncConflictIdMayHoldSlashes) {
  record("POST", "/api/sync/conflicts/{id}/{action}");
  struct Case {
    const char* path;
    const char* id;
    const char* action;
  } cases[] = {
      {"/api/sync/conflicts/x/y/ignore", "x/y", "ignore"},
      {"/api/sync/conflicts/a%2Fb/keep-local", "a/b", "keep-local"},
      {"/api/sync/conflicts/pull-conflict:1/keep-cloud", "pull-conflict:1", "keep-cloud"},
  };
  // The last segment is the action and all that lies between the prefix and it is the id, so
  // "x/y/ignore" gives the id "x/y". An escaped slash gives the same kind of id as a plain one.
  for (const Case& c : cases) {
    recorded_calls().clear();
    EXPECT_EQ(send(kRetail, "POST", c.path).status, kRecordedStatus) << c.path;
    ASSERT_EQ(recorded_calls().size(), 1u);
    EXPECT_EQ(recorded_calls()[0].args.param("id"), c.id);
    EXPECT_EQ(recorded_calls()[0].args.param("action"), c.action);
  }
  recorded_calls().clear();
  // In turn: an empty id, an unknown action, an id that is not valid UTF-8, no id at all, and a
  // last slash. This route is stricter than the ordinary patterns, which pass "%FF" on as sent and
  // trim a last slash.
  for (const char* path : {"/api/sync/conflicts//ignore", "/api/sync/conflicts/abc/other",
                           "/api/sync/conflicts/%FF/ignore", "/api/sync/conflicts/ignore",
                           "/api/sync/conflicts/abc/ignore/"}) {
    EXPECT_EQ(send(kRetail, "POST", path).status, 501) << path;
  }
  EXPECT_EQ(send(kRetail, "GET", "/api/sync/conflicts/abc/ignore").status, 501);
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(DispatchTest, GuardRefusalIsTheAnswerAndTheHandlerDoesNotRun) {
  record("POST", "/api/system/factory-reset");
  allow_owner = false;
  expect_error(send(kRetail, "POST", "/api/system/factory-reset"), 403, "owner_required",
               "Owner role is required.");
  EXPECT_TRUE(recorded_calls().empty());
  // The check ran once and its refusal became the answer; the handler was not tried.
  EXPECT_EQ(owner_checks, 1);

  allow_owner = true;
  EXPECT_EQ(send(kRetail, "POST", "/api/system/factory-reset").status, kRecordedStatus);
  EXPECT_EQ(recorded_calls().size(), 1u);

  // Only the routes the tables mark are guarded by the dispatcher.
  record("GET", "/api/settings");
  record("PATCH", "/api/tables/{id}/status");
  send(kRetail, "GET", "/api/settings");
  send(kRestaurant, "PATCH", "/api/tables/T1/status");
  // One refused and one allowed reset make two. The settings and table status requests add nothing
  // to either counter.
  EXPECT_EQ(owner_checks, 2);
  EXPECT_EQ(manager_checks, 0);
  // The allowed reset, the settings read and the table status change; the refused reset is not
  // among them.
  EXPECT_EQ(recorded_calls().size(), 3u);
}

TEST_F(DispatchTest, WithoutASessionGuardedRoutesRefuseLogin) {
  // From here the real checks decide, so allow_owner has no say. Without a session the answer is
  // 401 and not the 403 of a missing role: who is asking is settled before what they may do.
  use_real_checks();
  record("POST", "/api/system/factory-reset");
  record("DELETE", "/api/tables/{id}");
  expect_error(send(kRetail, "POST", "/api/system/factory-reset"), 401, "invalid_session",
               "Login is required.");
  // Sent from a restaurant till because a retail till would be stopped by the restaurant gate with
  // 403, before any login check.
  expect_error(send(kRestaurant, "DELETE", "/api/tables/T1"), 401, "invalid_session",
               "Login is required.");
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(DispatchTest, SuccessfulWritesWakeTheSyncOnce) {
  record("POST", "/api/orders");
  // sync_wakes is not reset in this test, so a repeated expected value below means that the
  // request in between did not wake the sync. A POST answered 201 does; a 409 and a GET answered
  // 200 do not.
  recorded_status() = 201;
  send(kRetail, "POST", "/api/orders");
  EXPECT_EQ(sync_wakes, 1);

  recorded_status() = 409;
  send(kRetail, "POST", "/api/orders");
  EXPECT_EQ(sync_wakes, 1);

  recorded_status() = 200;
  record("GET", "/api/orders/{id}");
  send(kRetail, "GET", "/api/orders/O1");
  EXPECT_EQ(sync_wakes, 1);

  record("POST", "/api/onboarding/reset");
  send(kRetail, "POST", "/api/onboarding/reset");
  EXPECT_EQ(sync_wakes, 1);
  // Fixed answers of onboarding are writes too, and never wake it either.
  send(kRetail, "POST", "/api/onboarding/sync-governance-staff");
  EXPECT_EQ(sync_wakes, 1);

  // A refusal, a gate and a 501 are not successful writes.
  allow_owner = false;
  // In turn: refused by the owner check, stopped by the restaurant gate, no DELETE row for an
  // order, and outside the prefixes.
  send(kRetail, "POST", "/api/system/factory-reset");
  send(kRetail, "POST", "/api/tables");
  send(kRetail, "DELETE", "/api/orders/O1");
  send(kRetail, "POST", "/not/registered");
  EXPECT_EQ(sync_wakes, 1);

  // A DELETE answered 200 counts as a successful write too, so waking is not tied to POST or to
  // 201.
  record("DELETE", "/api/suspendedcarts/{id}");
  send(kRetail, "DELETE", "/api/suspendedcarts/C1");
  EXPECT_EQ(sync_wakes, 2);
}

TEST_F(DispatchTest, RestaurantTillWakesTheSyncAsBothRoutersSee) {
  record("POST", "/api/orders");
  recorded_status() = 201;
  send(kRestaurant, "POST", "/api/orders");
  // The main dispatcher and the restaurant router both check the answer.
  EXPECT_EQ(sync_wakes, 2);

  sync_wakes = 0;
  record("POST", "/api/tables");
  // A restaurant-family route is counted once, where the order above was counted twice.
  send(kRestaurant, "POST", "/api/tables");
  EXPECT_EQ(sync_wakes, 1);

  sync_wakes = 0;
  recorded_status() = 200;
  record("PATCH", "/api/restaurant/floor-areas/{id}");
  record("DELETE", "/api/restaurant/floor-areas/{id}");
  // Both writes succeed, yet neither wakes the sync. The four recorded calls below (order, table,
  // and these two) prove that the handlers did run, so the zero does not come from a refusal.
  send(kRestaurant, "PATCH", "/api/restaurant/floor-areas/A1");
  send(kRestaurant, "DELETE", "/api/restaurant/floor-areas/A1");
  EXPECT_EQ(sync_wakes, 0);
  EXPECT_EQ(recorded_calls().size(), 4u);
}

TEST_F(DispatchTest, ResolvedConflictWakesTheSyncOnlyThroughTheRestaurantRouter) {
  record("POST", "/api/sync/conflicts/{id}/{action}");
  recorded_status() = 200;
  // On a retail till a resolved conflict answers 200 without a wake. The same request on a
  // restaurant till adds exactly one, where an order there adds two.
  send(kRetail, "POST", "/api/sync/conflicts/c1/keep-local");
  EXPECT_EQ(sync_wakes, 0);
  send(kRestaurant, "POST", "/api/sync/conflicts/c1/keep-local");
  EXPECT_EQ(sync_wakes, 1);
}

TEST_F(DispatchTest, FloorAreaListingNeedsItsTable) {
  record("GET", "/api/restaurant/floor-areas/location/{locationId}");
  // Stands in for the step that prepares the table. Its error text becomes the message of the 500,
  // and the handler must not run on a table that may be absent.
  set_floor_area_schema([](const ApiState&) -> Status { return fail("disk I/O error"); });
  expect_error(send(kRestaurant, "GET", "/api/restaurant/floor-areas/location/L1"), 500,
               "floor_area_schema_failed", "disk I/O error");
  EXPECT_TRUE(recorded_calls().empty());

  set_floor_area_schema([](const ApiState&) -> Status { return {}; });
  // With the step succeeding, the same route goes through, and "L%201" reaches the handler decoded
  // as "L 1".
  EXPECT_EQ(send(kRestaurant, "GET", "/api/restaurant/floor-areas/location/L%201").status,
            kRecordedStatus);
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].args.param("locationId"), "L 1");
  EXPECT_STREQ(recorded_calls()[0].args.arg, "floorAreas");
  EXPECT_STREQ(recorded_calls()[0].args.arg2, "locationId");
}

TEST_F(DispatchTest, FixedAnswers) {
  // Nothing is recorded in this test: the dispatcher gives these answers without a recording
  // handler.
  ApiResponse detail = send(kRetail, "GET", "/api/health/detail");
  EXPECT_EQ(detail.status, 200);
  Json body = body_of(detail);
  EXPECT_EQ(body["checks"]["database"], (Json{{"dialect", "sqlite"}, {"ok", true}}));
  EXPECT_TRUE(body["checks"]["governanceDatabase"]["configured"].is_boolean());
  EXPECT_EQ(body["traceId"].get<std::string>().size(), 36u + 1u);
  // Compares the raw text, because a parsed object would not show that "checks" is written first.
  EXPECT_EQ(detail.body.find("{\"checks\":"), 0u);

  // The two paths must agree byte for byte over separate requests, so this body cannot carry a
  // value that changes per request, such as the traceId of the detailed answer.
  EXPECT_EQ(send(kRetail, "GET", "/health").body, send(kRetail, "GET", "/api/health").body);
  EXPECT_EQ(send(kRetail, "GET", "/api/reports/commissions").body, "[]");
  EXPECT_EQ(send(kRetail, "GET", "/api/pharmacy/reports/sales-by-category").body, "[]");
  EXPECT_EQ(send(kRetail, "POST", "/api/hardware/barcode/lookup").body,
            R"({"found":false,"product":null})");
  EXPECT_EQ(send(kRetail, "POST", "/api/hardware/printer/detect").body,
            R"({"message":"Printer detection is handled by the desktop shell.","ports":[],"printers":[]})");
  EXPECT_EQ(send(kRetail, "POST", "/api/salon/calendar/check-overlap").body,
            R"({"hasOverlap":false})");
  // POST gets the 410 with its hint; GET on the same two paths is a plain 501, as tested further
  // up.
  for (const char* path : {"/api/onboarding/discover", "/api/onboarding/list-tenants"}) {
    expect_error(send(kRetail, "POST", path), 410, "setup_code_required",
                 "Connecting a till now uses a setup code from your administrator.");
  }
  // Changing one's own password is not served yet; it must not claim success.
  EXPECT_EQ(send(kRetail, "POST", "/api/users/me/password").status, 501);

  // Moving and merging checks are not built: they must not answer as if a check had moved.
  expect_error(send(kRestaurant, "POST", "/api/tables/move"), 501, "table_move_not_built",
               "Moving a check to another table is not available on this till yet.");
  expect_error(send(kRestaurant, "POST", "/api/tables/merge"), 501, "table_merge_not_built",
               "Merging checks is not available on this till yet.");
  // Two equal requests must not hand out the same order id, so this answer cannot be a constant
  // text like the others.
  std::string first = body_of(send(kRestaurant, "POST", "/api/tables/split"))["newOrderId"];
  std::string second = body_of(send(kRestaurant, "POST", "/api/tables/split"))["newOrderId"];
  EXPECT_NE(first, second);
  EXPECT_EQ(send(kRestaurant, "GET", "/api/restaurant/reports/food-cost").body,
            R"({"foodCostPercent":0,"items":[],"totalFoodCost":0,"totalSales":0})");
  EXPECT_EQ(send(kRestaurant, "GET", "/api/restaurant/reports/tips-by-method").body,
            R"({"items":[],"totalTips":0})");
}

}  // namespace
}  // namespace pos
