/*
 * Keeps a patient's safety profile and allergies, and checks chosen products against them before
 * dispensing. The check loads the tenant's catalog, the patient's active allergies and medications
 * and the active interaction rules, then runs every requested product through the allergy,
 * schedule, pregnancy and rule checks, which append to one shared warnings array. Names are
 * matched as trimmed lowercase text on both sides, so a new source of names has to be normalized
 * the same way. A failed read ends the check with an error, so missing data is not shown as an
 * absence of warnings.
 */
#include "core/api_runtime/industry/pharmacy_safety.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/app/active_industry.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// These keys tell the shared record writer which collection a record belongs to; the reads below
// name their tables directly.
constexpr const char* kProfileKey = "pharmacyPatientProfiles";
constexpr const char* kAllergyKey = "pharmacyPatientAllergies";

constexpr const char* kProfileQuery =
    "SELECT id, tenant_id AS tenantId, customer_id AS customerId, medical_record_no AS "
    "medicalRecordNo, active_medications AS activeMedications, medication_notes AS "
    "medicationNotes, allergy_notes AS allergyNotes, is_pregnant AS isPregnant, created_at AS "
    "createdAt, created_by AS createdBy, updated_at AS updatedAt, updated_by AS updatedBy FROM "
    "pharmacy_patient_profiles WHERE tenant_id = ?1 AND customer_id = ?2 LIMIT 1";
// Lists allergies of every status, newest recording first, for display. The safety check uses its
// own query, which is limited to active ones.
constexpr const char* kAllergyListQuery =
    "SELECT id, tenant_id AS tenantId, customer_id AS customerId, allergen, allergen_type AS "
    "allergenType, severity, reaction, status, recorded_at AS recordedAt, created_at AS "
    "createdAt, created_by AS createdBy, updated_at AS updatedAt, updated_by AS updatedBy FROM "
    "pharmacy_patient_allergies WHERE tenant_id = ?1 AND customer_id = ?2 ORDER BY recorded_at "
    "DESC";

// The rowid order fixes the order of the products in the check's reply, and with it the order of
// the warnings.
constexpr const char* kCatalogQuery =
    "SELECT id, name, generic_name AS genericName, drug_schedule AS drugSchedule FROM products "
    "WHERE tenant_id = ?1 ORDER BY rowid";
constexpr const char* kActiveAllergyQuery =
    "SELECT allergen, severity, reaction FROM pharmacy_patient_allergies WHERE tenant_id = ?1 AND "
    "customer_id = ?2 AND status = 'active'";
constexpr const char* kCheckProfileQuery =
    "SELECT active_medications AS activeMedications, is_pregnant AS isPregnant FROM "
    "pharmacy_patient_profiles WHERE tenant_id = ?1 AND customer_id = ?2 LIMIT 1";
// The first two columns name the drug a rule is about, the next two what it interacts with.
// check_rules treats the pairs differently, so the aliases must not be swapped.
constexpr const char* kRuleQuery =
    "SELECT product_id AS productId, generic_name AS genericName, interacting_product_id AS "
    "interactingProductId, interacting_generic_name AS interactingGenericName, "
    "contraindication_type AS contraindicationType, severity, warning_message AS warningMessage "
    "FROM pharmacy_drug_interaction_rules WHERE tenant_id = ?1 AND is_active = 1";

// Generic names whose dispensing to a pregnant patient needs a review first.
constexpr std::array<std::string_view, 4> kPregnancyReviewNames = {"isotretinoin", "warfarin",
                                                                   "methotrexate", "valproate"};

// A read of the patient's or the catalog's data that failed. A till laid out for another
// industry has no pharmacy tables to read (400); a pharmacy till that cannot read them has a
// damaged store (500).
ApiResponse read_failure(const Error& error, const char* code) {
  // One table stands for the whole pharmacy schema here, so a failed catalog or rule read is also
  // classed by whether the active industry defines the allergy table.
  uint16_t status =
      schema_bundle_defines_table(active_industry_code(), "pharmacy_patient_allergies") ? 500
                                                                                         : 400;
  return error_response(status, code, error.message);
}

// A refused write: an error that already names its answer (a number the request got wrong) keeps
// it; the store's refusal answers 400/409 with the route's code, the till's own failure 500.
ApiResponse write_failure(const Error& error, const char* code) {
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, code));
}

// The stored list of active medication names, when the text is a JSON array of strings only.
std::optional<std::vector<std::string>> medication_list(const Json& row) {
  std::optional<std::string_view> text = json_field_str(row, "activeMedications");
  if (!text) return std::nullopt;
  // With exceptions switched off, malformed text yields a discarded value, which is not an array
  // and so fails the next test instead of throwing.
  Json decoded = Json::parse(*text, nullptr, false);
  if (!decoded.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& element : decoded) {
    // A single element of another type rejects the whole list: ["warfarin", 5] gives no list at
    // all, while [] gives an empty one. Both callers treat no list as empty.
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get<std::string>());
  }
  return names;
}

// The stored pregnancy flag: set only by an integer other than 0 (or a boolean true).
bool pregnancy_flag(const Json& row) {
  // Text such as "1" and a fractional number such as 1.0 do not set the flag, nor does null.
  auto flag = row.find("isPregnant");
  if (flag == row.end()) return false;
  if (flag->is_boolean()) return flag->get<bool>();
  if (flag->is_number_integer()) return flag->get<int64_t>() != 0;
  return false;
}

// Both reads of the patient's safety record, as the screen shows it and a save takes it back.
Result<Json> read_patient_safety(const ApiState& state, const std::string& tenant,
                                 const std::string& customer_id) {
  Result<std::vector<Json>> profiles =
      query_rows_json(state.data_dir, kProfileQuery, {tenant, customer_id});
  if (!profiles.ok()) return std::move(profiles).error();
  Result<std::vector<Json>> allergies =
      query_rows_json(state.data_dir, kAllergyListQuery, {tenant, customer_id});
  if (!allergies.ok()) return std::move(allergies).error();

  // Remains null when the customer has no profile, which lets the screen tell a missing profile
  // from an empty one.
  Json profile = nullptr;
  if (!profiles->empty()) {
    profile = std::move(profiles->front());
    // Replaces the stored JSON text with a real array. The names are copied out of the text before
    // the member is overwritten, and a text that cannot be read as a list shows as an empty array.
    profile["activeMedications"] = medication_list(profile).value_or(std::vector<std::string>{});
    profile["isPregnant"] = pregnancy_flag(profile);
  }
  return Json{{"allergies", Json(std::move(*allergies))}, {"profile", std::move(profile)}};
}

// ---- The safety check ----

std::vector<std::string> product_match_terms(const Json& product) {
  // Id, name and generic name go into one list, so an allergy or rule may refer to a product by
  // any of them. A product with id "P1" and name " Aspirin " gives "p1" and "aspirin".
  std::vector<std::string> terms;
  for (const char* key : {"id", "name", "genericName"}) {
    if (auto text = json_field_text(product, key)) terms.push_back(trim_lowercase(*text));
  }
  return terms;
}

// Compares whole terms, not parts: "aspirin" does not match "aspirin 100". The term passed in must
// already be trimmed and lowercased.
bool holds(const std::vector<std::string>& terms, std::string_view term) {
  return std::find(terms.begin(), terms.end(), term) != terms.end();
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A requested product with its texts read once for all the checks. It does not own its row, so the
// catalog vector has to outlive it and must not be resized or have its rows moved meanwhile.
struct CheckedProduct {
  const Json& row;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> generic_name;
  // Normalized for matching only; the name members above keep the stored spelling for messages and
  // the reply.
  std::vector<std::string> terms;

  // The fallback serves the message text alone. In the finding itself productName stays null when
  // the product has no name.
  std::string display_name() const { return name.value_or("Product"); }
};

// Gives the warnings of all four checks one shape, with null in place of a missing product id or
// name, so the members are present in every finding.
Json finding(const CheckedProduct& product, std::string type, std::string severity,
             std::string message, Json evidence) {
  return Json{{"type", std::move(type)},
              {"severity", std::move(severity)},
              {"productId", text_or_null(product.id)},
              {"productName", text_or_null(product.name)},
              {"message", std::move(message)},
              {"evidence", std::move(evidence)}};
}

void check_allergies(const CheckedProduct& product, const std::vector<Json>& allergies,
                     Json& warnings) {
  for (const Json& allergy : allergies) {
    std::optional<std::string> allergen = json_field_text(allergy, "allergen");
    // The allergen is compared with the product's id, name and generic name as a whole, so an
    // allergy to a drug class is found only if a product carries that very text.
    if (!allergen || !holds(product.terms, trim_lowercase(*allergen))) continue;
    std::string recorded = json_field_text(allergy, "severity").value_or("unknown");
    // Two recorded levels collapse into "critical"; others, including a missing severity read as
    // "unknown", become "warning". The message still quotes the recorded word, so "high" shows
    // there while the finding says "critical".
    bool critical = recorded == "high" || recorded == "critical";
    std::string message = product.display_name() + " matches recorded " + recorded +
                          " allergy: " + *allergen + ".";
    // The recorded reaction tells the pharmacist more than the name, which the message already
    // contains, so the allergen is only the fallback.
    std::string evidence = json_field_text(allergy, "reaction").value_or(*allergen);
    warnings.push_back(finding(product, "allergy", critical ? "critical" : "warning",
                               std::move(message), std::move(evidence)));
  }
}

void check_schedule(const CheckedProduct& product, Json& warnings) {
  std::optional<std::string> schedule = json_field_text(product.row, "drugSchedule");
  // The presence of a schedule text is the whole test; its value is not interpreted, only quoted
  // in the message and the evidence. No patient is needed for this warning.
  if (!schedule) return;
  warnings.push_back(finding(product, "controlled-substance", "high",
                             product.display_name() + " is schedule " + *schedule +
                                 "; require pharmacist approval and signature trail.",
                             *schedule));
}

void check_pregnancy(const CheckedProduct& product, Json& warnings) {
  // The space keeps the end of the name and the start of the generic name from joining into a
  // listed word, as "war" and "farin" otherwise would.
  std::string names = product.name.value_or("") + " " + product.generic_name.value_or("");
  // Lowers ASCII letters and leaves other bytes alone, which is enough because the listed names
  // are lowercase ASCII.
  for (char& c : names) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool listed = std::any_of(kPregnancyReviewNames.begin(), kPregnancyReviewNames.end(),
                            [&](std::string_view name) {
                              // A search within the text, unlike the whole-term matching of the
                              // other checks, so "Warfarin Sodium 5 mg" is found by "warfarin".
                              return names.find(name) != std::string::npos;
                            });
  if (!listed) return;
  // The generic name is given whenever there is one, even if the listed word was found in the
  // product's own name.
  Json evidence = text_or_null(product.generic_name ? product.generic_name : product.name);
  warnings.push_back(finding(product, "pregnancy", "critical",
                             product.display_name() +
                                 " needs pregnancy contraindication review before dispense.",
                             std::move(evidence)));
}

// Applies each rule from the side of the drug it is about. With a rule from warfarin to aspirin
// and both products checked, the warning is attached to warfarin; aspirin gets one only from a
// rule of its own.
void check_rules(const CheckedProduct& product, const std::vector<Json>& rules,
                 const std::vector<std::string>& medications,
                 const std::vector<CheckedProduct>& checked, Json& warnings) {
  for (const Json& rule : rules) {
    auto matches = [&](const char* key) {
      std::optional<std::string> text = json_field_text(rule, key);
      return text && holds(product.terms, trim_lowercase(*text));
    };
    // Either the product id or the generic name is enough, and both are held against all of the
    // product's terms.
    if (!matches("productId") && !matches("genericName")) continue;

    std::vector<std::string> interacting;
    for (const char* key : {"interactingProductId", "interactingGenericName"}) {
      if (auto text = json_field_text(rule, key)) interacting.push_back(trim_lowercase(*text));
    }
    // A rule without an interacting side is a plain contraindication of its drug.
    bool fires = interacting.empty() ||
                 std::any_of(interacting.begin(), interacting.end(), [&](const std::string& term) {
                   // The other drug may come from two places: the patient's recorded medications
                   // or the products in this same request. One match on its id or generic name
                   // fires the rule, and several matches still give one warning.
                   return holds(medications, term) ||
                          std::any_of(checked.begin(), checked.end(),
                                      [&](const CheckedProduct& other) {
                                        return holds(other.terms, term);
                                      });
                 });
    if (!fires) continue;
    // Names the interacting drug, by generic name before id. A plain contraindication has neither,
    // so its evidence is null.
    std::optional<std::string> evidence = json_field_text(rule, "interactingGenericName");
    if (!evidence) evidence = json_field_text(rule, "interactingProductId");
    // The rule's own wording and severity are passed through as stored; the defaults only fill
    // gaps, so a sparsely filled rule still yields a complete warning.
    warnings.push_back(
        finding(product, json_field_text(rule, "contraindicationType").value_or("interaction"),
                json_field_text(rule, "severity").value_or("warning"),
                json_field_text(rule, "warningMessage").value_or("Medication review required."),
                text_or_null(evidence)));
  }
}

}  // namespace

// A customer without any records is no error: the reply is 200 with a null profile and an empty
// allergy list.
ApiResponse get_patient_safety_profile(const ApiState& state, const std::string& customer_id) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<Json> safety = read_patient_safety(state, *tenant, customer_id);
  if (!safety.ok()) return read_failure(safety.error(), "pharmacy_patient_profile_read_failed");
  return json_response(200, *safety);
}

// Creates or replaces the one profile of a customer. The customer id from the route overwrites
// whatever the body says, so a save cannot land on another customer's profile through its
// customerId.
ApiResponse save_patient_safety_profile(const ApiState& state, const std::string& customer_id,
                                        const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<Json> record = build_row_metadata(std::move(*body), state);
  if (!record.ok()) return error_response(record.error());
  if (Status stamped = stamp_request_author(state, *record); !stamped.ok()) {
    return error_response(stamped.error());
  }
  (*record)["customerId"] = customer_id;
  // Prepared before the transaction opens, because the write inside it works on the open database
  // handle and takes this context as given.
  Result<IndustryWriteContext> context = industry_write_context(state, kProfileKey);
  if (!context.ok()) return write_failure(context.error(), "pharmacy_patient_profile_write_failed");

  // The lookup and the write hold the store together, so two first saves for one customer
  // leave one profile, not two.
  Status written = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // Reads through the transaction's own handle; a lookup outside it could miss a profile saved
    // between the lookup and the write.
    Result<std::vector<Json>> existing = query_rows_on(
        db, "SELECT id FROM pharmacy_patient_profiles WHERE tenant_id = ?1 AND customer_id = ?2 "
            "LIMIT 1",
        {*tenant, customer_id});
    if (!existing.ok()) return std::move(existing).error();
    if (!existing->empty()) {
      // Taking over the stored id turns the write into an update of that profile. For a first save
      // the id already in the record stands.
      if (auto id = json_field_text(existing->front(), "id")) (*record)["id"] = *id;
    }
    return write_industry_record(db, *context, kProfileKey, *record);
  });
  if (!written.ok()) return write_failure(written.error(), "pharmacy_patient_profile_write_failed");

  // The profile is read again after the write so that the reply has the same form as the read
  // route, with the medications as an array and the pregnancy flag as a boolean.
  Result<Json> safety = read_patient_safety(state, *tenant, customer_id);
  if (!safety.ok()) return read_failure(safety.error(), "pharmacy_patient_profile_read_failed");
  return json_response(200, (*safety)["profile"]);
}

// Adds an allergy without looking for an earlier one with the same allergen. The reply is the
// record as built here, not a fresh read of the row.
ApiResponse add_patient_allergy(const ApiState& state, const std::string& customer_id,
                                const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<Json> record = build_row_metadata(std::move(*body), state);
  if (!record.ok()) return error_response(record.error());
  if (Status stamped = stamp_request_author(state, *record); !stamped.ok()) {
    return error_response(stamped.error());
  }
  (*record)["customerId"] = customer_id;
  // The allergy list is sorted by this time, so an entry sent without one is dated now and not
  // left without a place in the order.
  if (!json_field_text(*record, "recordedAt")) (*record)["recordedAt"] = now_iso8601();
  Status written = upsert_industry_record(state, kAllergyKey, *record);
  if (!written.ok()) return write_failure(written.error(), "pharmacy_patient_allergy_write_failed");
  return json_response(201, *record);
}

ApiResponse pharmacy_safety_check(const ApiState& state, const ApiRequest& request) {
  // A body that is not a JSON object asks about no patient and no product.
  Result<Json> parsed = parse_json_body(request);
  // Such a body still gets a 200 with a null customer and empty lists, provided the tenant, the
  // catalog and the rules can be read.
  const Json body = parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json::object();
  std::optional<std::string> customer_id = json_field_string(body, "customerId");
  std::vector<std::string> requested;
  if (auto ids = body.find("productIds"); ids != body.end() && ids->is_array()) {
    for (const Json& id : *ids) {
      // Ids that are not strings are skipped without an error, and the rest of the list is still
      // checked.
      if (id.is_string()) requested.push_back(id.get<std::string>());
    }
  }

  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  constexpr const char* kFailed = "pharmacy_safety_check_failed";

  Result<std::vector<Json>> catalog = query_rows_json(state.data_dir, kCatalogQuery, {*tenant});
  // Stops here because going on without the catalog would report no products and no warnings,
  // which reads like a clear result.
  if (!catalog.ok()) return read_failure(catalog.error(), kFailed);
  std::vector<Json> allergies;
  std::vector<std::string> medications;
  bool pregnant = false;
  // Without a customer the patient data stays empty and the pregnancy check is off, but the
  // schedule and rule checks still run on the products.
  if (customer_id) {
    Result<std::vector<Json>> active =
        query_rows_json(state.data_dir, kActiveAllergyQuery, {*tenant, *customer_id});
    if (!active.ok()) return read_failure(active.error(), kFailed);
    allergies = std::move(*active);
    Result<std::vector<Json>> profile =
        query_rows_json(state.data_dir, kCheckProfileQuery, {*tenant, *customer_id});
    if (!profile.ok()) return read_failure(profile.error(), kFailed);
    if (!profile->empty()) {
      for (const std::string& name : medication_list(profile->front()).value_or(std::vector<std::string>{})) {
        // Normalized like the product terms, since check_rules compares a rule's drug names with
        // this list by equality.
        medications.push_back(trim_lowercase(name));
      }
      pregnant = pregnancy_flag(profile->front());
    }
  }
  Result<std::vector<Json>> rules = query_rows_json(state.data_dir, kRuleQuery, {*tenant});
  if (!rules.ok()) return read_failure(rules.error(), kFailed);

  // The requested products in catalog order, each once however often it was asked for.
  Json products = Json::array();
  std::vector<CheckedProduct> checked;
  for (const Json& row : *catalog) {
    // The requested ids are matched exactly as stored, with case and spaces, unlike the names in
    // the checks. An id that is not in the tenant's catalog is left out of both products and
    // warnings.
    std::optional<std::string_view> id = json_field_str(row, "id");
    if (!id || std::find(requested.begin(), requested.end(), *id) == requested.end()) continue;
    checked.push_back(CheckedProduct{row, json_field_text(row, "id"), json_field_text(row, "name"),
                                     json_field_text(row, "genericName"),
                                     product_match_terms(row)});
    // A copy, not a move: the entry just added to checked still refers to this catalog row.
    products.push_back(row);
  }

  Json warnings = Json::array();
  // Starts only when the list of checked products is complete, because a rule may fire on a
  // product that comes later in the catalog. Warnings are grouped by product, then ordered
  // allergy, schedule, pregnancy and rules, not by severity.
  for (const CheckedProduct& product : checked) {
    check_allergies(product, allergies, warnings);
    check_schedule(product, warnings);
    if (pregnant) check_pregnancy(product, warnings);
    check_rules(product, *rules, medications, checked, warnings);
  }
  return json_response(200, Json{{"customerId", text_or_null(customer_id)},
                                 {"products", std::move(products)},
                                 {"warnings", std::move(warnings)}});
}

}  // namespace pos
