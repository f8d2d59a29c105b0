/*
 * Lists the stored promotions and inserts new ones. Creation runs in a fixed order: parse the
 * body, check the amounts, find the tenant, insert the row, and only then write the stored values
 * into the echoed body, so a refusal at any step returns before the later ones. The type is read
 * through promotion_integer, as it is when a promotion is priced, so the percentage check judges
 * the same type that is stored.
 */
#include "core/api_runtime/orders/promotion_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/promotion_rules.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// True for the types whose value is a percentage of what they apply to.
bool is_percent_type(const Json& body) {
  // A missing type counts as an amount off the order, the same default the insert uses, and a
  // fraction is cut: 2.9 is checked and stored as type 2.
  std::optional<double> type = json_field_f64(body, "type");
  switch (type ? promotion_integer(*type) : kOrderAmountOff) {
    case kOrderPercentOff:
    case kItemPercentOff:
    case kCouponPercentOff:
    case kThresholdPercentOff:
      return true;
    default:
      return false;
  }
}

// The promotion's amount: the first of `value`, `discountAmount`, `amount` that reads as a
// number, else 0. Each of them is refused when it is not finite, also behind one that reads.
Result<double> promotion_value(const Json& body) {
  // Pairs a body member with the wording that a refusal uses for it.
  struct Member {
    const char* key;
    const char* field;
  };
  static constexpr Member kMembers[] = {{"value", "value of the promotion"},
                                        {"discountAmount", "discount amount of the promotion"},
                                        {"amount", "amount of the promotion"}};
  // A negative promotion would raise the price it is meant to lower, and a percentage above 100
  // would pay the customer to take the goods.
  std::optional<double> value;
  const char* field = kMembers[0].field;
  // The loop does not stop at the first amount found: with a `value` of 5 and an `amount` of -1
  // the request is refused, although 5 would have been the one stored.
  for (const Member& member : kMembers) {
    Result<std::optional<double>> read =
        read_amount(body, member.key, member.field, AmountSign::zero_or_above);
    if (!read.ok()) return std::move(read).error();
    if (!value && *read) {
      value = *read;
      // Remembered so that the percentage refusal below names the member the amount came from.
      field = member.field;
    }
  }
  // Checked after the loop because it concerns only the chosen amount: 150 is refused for a
  // percentage type and accepted as an amount off.
  if (value && *value > 100 && is_percent_type(body)) {
    return invalid_amount(field, "must be at most 100");
  }
  return value.value_or(0);
}

// `ruleConfig` as compact JSON text (a text value becomes a quoted JSON string); none when it is
// absent or null.
std::optional<std::string> rule_config_text(const Json& body) {
  auto rule = body.find("ruleConfig");
  if (rule == body.end() || rule->is_null()) return std::nullopt;
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw out of the route.
  return rule->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ApiResponse list_promotions(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::optional<std::string> include_inactive = query_param(request, "includeInactive");
  // Any other value, such as "1", lists the active rows only.
  const bool every_row = include_inactive && equal_ignoring_ascii_case(*include_inactive, "true");
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      every_row ? "SELECT * FROM promotions ORDER BY rowid DESC"
                : "SELECT * FROM promotions WHERE is_active = 1 ORDER BY rowid DESC",
      {});
  if (!rows.ok()) return json_list_response(200, Json::array());
  return json_list_response(200, Json(std::move(*rows)));
}

ApiResponse create_promotion(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  // A body such as [] goes on as an empty object and stores a promotion made of defaults: type 1
  // with value 0, which the calculation never chooses because its discount is 0.
  Json body = parsed->is_object() ? std::move(*parsed) : Json::object();

  Result<double> value = promotion_value(body);
  if (!value.ok()) return error_response(value.error());
  Result<std::optional<double>> minimum =
      read_amount(body, "minimumSubtotal", "minimum subtotal of the promotion",
                  AmountSign::zero_or_above);
  if (!minimum.ok()) return error_response(minimum.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  const std::string id = new_clock_uuid_text();
  const std::string now = now_iso8601();
  std::optional<double> type = json_field_f64(body, "type");
  auto active = body.find("isActive");
  // Only a JSON false makes the promotion inactive; a missing member, the text "false" or the
  // number 0 leaves it active.
  const bool is_active = active == body.end() || !active->is_boolean() || active->get<bool>();
  std::optional<std::string> minimum_text;
  // Stays empty without a minimum, which keeps "no minimum" distinct from a minimum of 0.
  if (*minimum) minimum_text = display_number(**minimum);

  // The values stand in the order of the columns, so a new column needs its place in all three
  // lists. The coupon code goes in as sent; the calculation upper-cases it when it reads the row.
  Result<int64_t> inserted = execute_sql(
      state.data_dir,
      "INSERT INTO promotions (id, tenant_id, name, coupon_code, type, value, minimum_subtotal, "
      "product_id, rule_config, starts_at, ends_at, is_active, created_at, updated_at) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
      {id, *tenant, json_field_string(body, "name").value_or("Promotion"),
       json_field_string(body, "couponCode"),
       std::to_string(type ? promotion_integer(*type) : kOrderAmountOff), display_number(*value),
       minimum_text, json_field_string(body, "productId"), rule_config_text(body),
       json_field_string(body, "startsAt"), json_field_string(body, "endsAt"),
       is_active ? "1" : "0", now, now});
  if (!inserted.ok()) {
    return error_response(store_write_refusal(inserted.error(), "promotion_create_failed"));
  }

  // These four overwrite whatever the client sent under the same names. `value` is set even when
  // the amount came as `discountAmount` or `amount`, while other defaults, such as the name, are
  // not added to the echo.
  body["id"] = id;
  body["tenantId"] = *tenant;
  body["isActive"] = is_active;
  body["value"] = *value;
  return json_response(200, body);
}

}  // namespace pos
