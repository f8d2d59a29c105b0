// The customer-side collections: notes, tags, consents, history and store credit of customers;
// loyalty rules and tiers, campaigns, notification templates, outbound notifications and their
// delivery attempts. Each write first brings the customers table up to date. The balance
// adjustments of invoicing documents have their own writer.
#include "core/api_runtime/industry/record_columns.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/customer_schema.h"

namespace pos {
namespace {

using enum ColumnRule;
using namespace common_columns;

// A blank text counts as missing, so a `noteType` of "  " is stored as "general". A note without a
// customer or a text keeps empty texts there, not NULL.
constexpr RecordColumn kNotes[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"note_type", {"noteType"}, text, fixed("general")},
    {"note", {"note"}, text, fixed("")},
    {"is_pinned", {"isPinned"}, flag, fixed("0")},
    kCreatedAt,
    kCreatedBy,
};

// Customer and tag form the table's second unique key. The text rule trims, so " vip " and "vip"
// are one tag of a customer, and the later record replaces the earlier row.
constexpr RecordColumn kTags[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"tag", {"tag"}, text, fixed("")},
    kCreatedAt,
    kCreatedBy,
};

// Channel and purpose belong to the second unique key, so their fallbacks decide which row is
// replaced: a consent naming neither is stored as "in-app" and "marketing" and takes the place of
// the customer's earlier consent for that pair. A missing status is kept as "unknown", never as a
// consent given or refused.
constexpr RecordColumn kConsents[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"channel", {"channel"}, text, fixed("in-app")},
    {"purpose", {"purpose"}, text, fixed("marketing")},
    {"status", {"status"}, text, fixed("unknown")},
    {"captured_at", {"capturedAt"}, time, kNow},
    {"source", {"source"}, text},
    {"notes", {"notes"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// `payload` is read first and stored as compact JSON, so an explicit null becomes the text "null".
// Only a record without that member has `payloadJson` read as text, and "{}" is stored when
// neither gives a value. `occurredAt` is read apart from `createdAt`, so an event recorded late
// can keep its own time.
constexpr RecordColumn kHistoryEvents[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"event_type", {"eventType"}, text, fixed("activity")},
    {"title", {"title"}, text, fixed("Customer activity")},
    {"payload_json", {"payload", "payloadJson"}, json, fixed("{}")},
    {"occurred_at", {"occurredAt"}, time, kNow},
    kCreatedAt,
    kCreatedBy,
};

// Cents as the record gives them, not rounded.
constexpr RecordColumn kStoreCredit[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"direction", {"direction"}, text, fixed("credit")},
    {"amount_cents", {"amountCents"}, number, fixed("0")},
    {"balance_after_cents", {"balanceAfterCents"}, number, fixed("0")},
    {"reason", {"reason"}, text},
    {"reference_type", {"referenceType"}, text},
    {"reference_id", {"referenceId"}, text},
    kCreatedAt,
    kCreatedBy,
};

// A rate may come as a number or as a string that reads whole as one: "1.5" is kept, while "1.5x"
// finds nothing and stores "1". The start and end have no fallback, so a rule without dates holds
// NULL rather than an invented time.
constexpr RecordColumn kLoyaltyRules[] = {
    {"name", {"name"}, text, fixed("Loyalty rule")},
    {"earn_rate", {"earnRate"}, number, fixed("1")},
    {"redeem_rate", {"redeemRate"}, number, fixed("1")},
    {"minimum_spend", {"minimumSpend"}, number, fixed("0")},
    {"applies_to_json", {"appliesTo", "appliesToJson"}, json, fixed("{}")},
    kIsActive,
    {"starts_at", {"startsAt"}, text_or_number},
    {"ends_at", {"endsAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A tier is stored as active unless `isActive` is false or 0, since the flag's fallback is "1".
constexpr RecordColumn kLoyaltyTiers[] = {
    {"name", {"name"}, text, fixed("Tier")},
    {"minimum_points", {"minimumPoints"}, number, fixed("0")},
    {"points_multiplier", {"pointsMultiplier"}, number, fixed("1")},
    {"benefits_json", {"benefits", "benefitsJson"}, json, fixed("{}")},
    kIsActive,
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Text that is already serialised belongs in `audienceJson` or `rewardJson`, which are read as
// text. The same string sent as `audience` would be encoded again and stored with quotes around
// it.
constexpr RecordColumn kCampaigns[] = {
    {"name", {"name"}, text, fixed("Campaign")},
    {"status", {"status"}, text, fixed("draft")},
    {"audience_json", {"audience", "audienceJson"}, json, fixed("{}")},
    {"reward_json", {"reward", "rewardJson"}, json, fixed("{}")},
    {"channel", {"channel"}, text, fixed("in-app")},
    {"starts_at", {"startsAt"}, text_or_number},
    {"ends_at", {"endsAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The variables fall back to an empty list, not to the empty object the other JSON columns here
// use, so the fallback must stay "[]" for readers expecting a list.
constexpr RecordColumn kTemplates[] = {
    {"name", {"name"}, text, fixed("Template")},
    {"channel", {"channel"}, text, fixed("in-app")},
    {"subject", {"subject"}, text},
    {"body", {"body"}, text, fixed("")},
    {"variables_json", {"variables", "variablesJson"}, json, fixed("[]")},
    kIsActive,
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// No column here is `kept`, so a rewrite takes each one from the record or its fallback. A change
// to a sent notification must therefore carry the whole record: without `status` and `sentAt` the
// row would go back to "queued" with a NULL sent time.
constexpr RecordColumn kOutbound[] = {
    {"customer_id", {"customerId"}, text},
    {"template_id", {"templateId"}, text},
    {"campaign_id", {"campaignId"}, text},
    {"channel", {"channel"}, text, fixed("in-app")},
    {"destination", {"destination"}, text},
    {"subject", {"subject"}, text},
    {"body", {"body"}, text, fixed("")},
    {"status", {"status"}, text, fixed("queued")},
    {"priority", {"priority"}, number, fixed("5")},
    {"scheduled_at", {"scheduledAt"}, text_or_number},
    {"sent_at", {"sentAt"}, text_or_number},
    {"failed_at", {"failedAt"}, text_or_number},
    {"dead_letter_reason", {"deadLetterReason"}, text},
    {"metadata_json", {"metadata", "metadataJson"}, json, fixed("{}")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// There are no update columns: an attempt carries the time it was made and the time it was
// recorded, each falling back to the current time on its own.
constexpr RecordColumn kDeliveryAttempts[] = {
    {"notification_id", {"notificationId"}, text, fixed("")},
    {"provider", {"provider"}, text, fixed("in-app")},
    {"status", {"status"}, text, fixed("queued")},
    {"attempted_at", {"attemptedAt"}, time, kNow},
    {"response_code", {"responseCode"}, text},
    {"response_body", {"responseBody"}, text},
    {"error_message", {"errorMessage"}, text},
    kCreatedAt,
};

// Run as the `step` of each collection below that is written through a column table. It comes
// before the write because the statement names columns that an older table may not have yet.
Status prepare_customers(const ApiState& state) { return ensure_customer_schema(state.data_dir); }

// An invoicing document's adjustment of a customer's balance, stored as it was recorded; the
// customer's own balances are not touched.
Status write_balance_adjustment(const ApiState& state, const Json& record) {
  // The tenant comes from the till's state, not from the record, and nothing is written when it
  // cannot be read.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  Result<int64_t> written = apply_customer_balance_adjustment(state.data_dir, *tenant, record);
  // A `RecordWriter` reports only success or failure, so the number a successful write returns is
  // dropped here.
  if (!written.ok()) return std::move(written).error();
  return {};
}

using enum WholeRowForm;

// Consents and tags have a second unique key and nothing points at them, so a new id for the same
// customer, channel and purpose (or customer and tag) replaces the older row.
constexpr RecordCollection kCollections[] = {
    {"customerNotes", "customer_notes", kNotes, refusing, prepare_customers},
    {"customerTags", "customer_tags", kTags, replacing, prepare_customers},
    {"customerConsents", "customer_consents", kConsents, replacing, prepare_customers},
    {"customerHistoryEvents", "customer_history_events", kHistoryEvents, refusing,
     prepare_customers},
    {"storeCreditLedger", "store_credit_ledger", kStoreCredit, refusing, prepare_customers},
    {"loyaltyRules", "loyalty_rules", kLoyaltyRules, refusing, prepare_customers},
    {"loyaltyTiers", "loyalty_tiers", kLoyaltyTiers, refusing, prepare_customers},
    {"campaignRules", "campaign_rules", kCampaigns, refusing, prepare_customers},
    {"notificationTemplates", "notification_templates", kTemplates, refusing, prepare_customers},
    {"outboundNotifications", "outbound_notifications", kOutbound, refusing, prepare_customers},
    {"notificationDeliveryAttempts", "notification_delivery_attempts", kDeliveryAttempts,
     refusing, prepare_customers},
    {"customerBalanceAdjustments", "customer_balance_adjustments", {}, refusing, nullptr,
     write_balance_adjustment},
};

}  // namespace

// The span points at a constant array that lives as long as the program, so the engine may keep
// pointers to its entries, as `record_collections()` and `find_record_collection()` hand them out.
std::span<const RecordCollection> customer_record_collections() { return kCollections; }

}  // namespace pos
