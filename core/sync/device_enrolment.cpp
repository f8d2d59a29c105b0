/*
 * Takes a till from a setup code to a binding in two cloud calls. The enrolment route trades the
 * code for a device credential, checks its form and keeps it, with the device id and the POS API
 * URL, in one process-wide slot behind a mutex. bind_device sends the choice of store and register
 * under the credential of the enrolment its caller passes in, and reshapes the answer for local
 * use. It neither reads nor clears the slot: callers do that through current_enrolment_state and
 * clear_enrolment_state.
 */
#include "core/sync/device_enrolment.h"

#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/poison_mutex.h"
#include "core/cloud/device_request.h"

namespace pos {
namespace {

constexpr const char* kEnrolmentFailed = "device_enrolment_failed";
constexpr const char* kUnreachablePrefix =
    "Could not reach the Quorvel cloud. Check the internet connection and try again. (";

// Holds one enrolment at a time: a second successful one replaces the first.
struct PendingEnrolment {
  PoisonMutex mutex;
  std::optional<EnrolmentState> state;
};

PendingEnrolment& pending_enrolment() {
  static PendingEnrolment slot;
  return slot;
}

Error unreachable_error(const std::string& error_text) {
  return fail(503, "cloud_unreachable", kUnreachablePrefix + error_text + ")");
}

// A cloud refusal keeps its 4xx status; anything else the cloud answered is a bad gateway.
Error refused_error(uint16_t status, const Json& answer) {
  // A 403 stays 403, while a 500, or a 200 where the enrolment expects 201, becomes 502.
  const uint16_t answered = status >= 400 && status <= 499 ? status : 502;
  return fail(answered, kEnrolmentFailed, device_reply_error_text(status, answer));
}

// A missing member or one that is no array reads as an empty list, so a partial answer does not
// fail the binding.
std::vector<Json> array_elements(const Json& answer, const char* key) {
  if (!answer.is_object()) return {};
  auto member = answer.find(key);
  if (member == answer.end() || !member->is_array()) return {};
  return member->get<std::vector<Json>>();
}

Json copied_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(key);
  return member == object.end() ? Json(nullptr) : *member;
}

Json bind_request_body(const Json& body) {
  // Register fields fall back to their terminal names: a body with only "terminalId" still fills
  // "registerId". A field found under neither name is sent as an explicit null, not left out.
  auto text_or_null = [&](const char* key, const char* fallback_key) -> Json {
    std::optional<std::string> value = json_field_string(body, key);
    if (!value && fallback_key != nullptr) value = json_field_string(body, fallback_key);
    return value ? Json(*value) : Json(nullptr);
  };
  Json request = Json::object();
  request["storeId"] = text_or_null("storeId", nullptr);
  request["registerId"] = text_or_null("registerId", "terminalId");
  request["registerDisplayName"] = text_or_null("registerDisplayName", "terminalDisplayName");
  request["registerSerialHint"] = text_or_null("registerSerialHint", "terminalSerialHint");
  // Only a JSON boolean counts; "yes" and 1 read as false.
  const Json primary = copied_member(body, "isPrimaryInventory");
  request["isPrimaryInventory"] = primary.is_boolean() && primary.get<bool>();
  request["newUser"] = copied_member(body, "newUser");
  return request;
}

// No member of the answer is required: missing lists stay empty, a missing register id becomes "",
// its name "Register", and the URL falls back to the one the enrolment brought.
DeviceBindResult bind_result_from(const Json& answer, const EnrolmentState& enrolment) {
  DeviceBindResult result;
  result.stores = array_elements(answer, "stores");
  if (answer.is_object()) {
    // Json objects iterate in ascending key order: the store ids' order.
    if (auto by_store = answer.find("terminalsByStoreId"); by_store != answer.end() && by_store->is_object()) {
      // The registers of all stores end up in one flat list: {"s2":[c],"s1":[a,b]} gives a, b, c.
      // A store whose value is no array is skipped.
      for (const auto& [store_id, registers] : by_store->items()) {
        if (!registers.is_array()) continue;
        for (const Json& entry : registers) result.terminals.push_back(entry);
      }
    }
  }
  // Each user is a copy because it is changed below; a null entry ends as {"isActive":true}, a
  // string or a number is dropped.
  for (Json user : array_elements(answer, "users")) {
    // Any other kind cannot be marked active, so it is no user the till could sign in.
    if (user.is_null()) user = Json::object();
    if (!user.is_object()) continue;
    user["isActive"] = true;
    result.users.push_back(std::move(user));
  }
  const Json registered = copied_member(answer, "register");
  result.register_id = json_field_integer_text(registered, "id").value_or("");
  result.register_name = json_field_integer_text(registered, "displayName").value_or("Register");
  result.pos_api_url = json_field_integer_text(answer, "posApiUrl").value_or(enrolment.pos_api_url);

  const Json tenant = copied_member(answer, "tenant");
  // Built member by member, so anything else the cloud puts into its tenant object is left behind,
  // and a listed member it did not send is present as null.
  result.tenant = Json::object();
  for (const char* key : {"tenantId", "registryNamespace", "businessType", "industry", "revenueAuthority"}) {
    result.tenant[key] = copied_member(tenant, key);
  }
  result.tenant["businessName"] = copied_member(tenant, "displayName");
  const Json modules = copied_member(tenant, "selectedModules");
  // Asked separately because copied_member gives null both for a missing member and for a null
  // one: missing becomes the text "[]", an explicit null the text "null".
  const bool has_modules = tenant.is_object() && tenant.contains("selectedModules");
  // The modules are kept as JSON text, not as an array. The replace handler substitutes invalid
  // UTF-8, on which a plain dump would throw.
  result.tenant["selectedModules"] =
      has_modules ? modules.dump(-1, ' ', false, Json::error_handler_t::replace) : std::string("[]");
  result.tenant["isActive"] = true;
  return result;
}

}  // namespace

std::string device_reply_error_text(uint16_t status, const Json& answer) {
  if (answer.is_object()) {
    for (const char* key : {"message", "error"}) {
      if (auto member = answer.find(key); member != answer.end() && member->is_string()) {
        return member->get<std::string>();
      }
    }
  }
  return "Cloud request failed with HTTP " + std::to_string(status) + ".";
}

ApiResponse enroll_device_with_setup_code(const ApiState&, const ApiRequest& request, const RouteArgs&) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // The code is a one-time secret: it goes to the cloud and nowhere else, never into a log line.
  std::optional<std::string> code = json_field_string(*body, "code");
  if (!code) return error_response(400, "invalid_code", "Enter the setup code.");

  Json enrol = device_descriptor();
  enrol["code"] = *code;
  // Sent without a credential: the code in the body is what the cloud exchanges for one.
  Result<DeviceReply> reply = run_device_cloud_request({device_api_url("enroll"), std::nullopt, std::move(enrol), "POST"});
  if (!reply.ok()) return error_response(unreachable_error(reply.error().message));
  if (reply->status != 201) return error_response(refused_error(reply->status, reply->body));

  Json answer = std::move(reply->body);
  std::optional<std::string> credential = json_field_integer_text(answer, "credential");
  std::optional<std::string> pos_api_url = json_field_integer_text(answer, "posApiUrl");
  // Checked before anything is kept, so the slot never holds a credential of another form or an
  // enrolment without a URL. Only the device id may be missing.
  if (!credential || !is_device_credential(*credential) || !pos_api_url) {
    return error_response(502, kEnrolmentFailed, "The cloud returned an invalid enrolment.");
  }
  EnrolmentState enrolment{json_field_integer_text(answer, "deviceId").value_or(""), *credential, *pos_api_url};
  {
    // The block releases the lock before the response is built. A poisoned lock fails the request,
    // because a credential that cannot be kept could not be used for the binding.
    PendingEnrolment& slot = pending_enrolment();
    auto guard = slot.mutex.lock();
    if (guard.poisoned()) return error_response(500, kEnrolmentFailed, "Enrolment state is unavailable.");
    slot.state = std::move(enrolment);
  }
  answer.erase("credential");
  return json_response(200, answer);
}

std::optional<EnrolmentState> current_enrolment_state() {
  PendingEnrolment& slot = pending_enrolment();
  auto guard = slot.mutex.lock();
  if (guard.poisoned()) return std::nullopt;
  return slot.state;
}

void clear_enrolment_state() {
  PendingEnrolment& slot = pending_enrolment();
  auto guard = slot.mutex.lock();
  if (!guard.poisoned()) slot.state.reset();
}

// Leaves the pending slot as it is whatever the outcome, so a failed binding does not by itself
// cost the till its enrolment. Success here is 200, not the 201 of the enrolment.
Result<DeviceBindResult> bind_device(const Json& body, const EnrolmentState& enrolment) {
  Result<DeviceReply> reply =
      run_device_cloud_request({device_api_url("bind"), enrolment.credential, bind_request_body(body), "POST"});
  if (!reply.ok()) return unreachable_error(reply.error().message);
  if (reply->status != 200) return refused_error(reply->status, reply->body);
  return bind_result_from(reply->body, enrolment);
}

}  // namespace pos
