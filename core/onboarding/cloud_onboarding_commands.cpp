#include "core/onboarding/cloud_onboarding_commands.h"

#include <utility>
#include <variant>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/device_request.h"
#include "core/local_db/till_binding.h"
#include "core/onboarding/bind_existing.h"
#include "core/onboarding/command_onboarding.h"
#include "core/onboarding/onboarding_status_view.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kJsonContent = "content-type: application/json";

void log_command(const CommandDataDir& app_data_dir, const std::string& message) {
  if (app_data_dir) append_log_line(*app_data_dir, "INFO", "command", message);
}

std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optional_text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string cloud_url(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

Error decoding_failure(const std::string& reason) { return fail("error decoding response body: " + reason); }

Result<DirectExchange> exchange(const std::string& method, const std::string& url, std::vector<std::string> headers,
                                std::optional<std::string> body) {
  auto outcome = perform_direct_exchange(method, url, headers, body);
  if (auto* failure = std::get_if<DirectFailure>(&outcome)) {
    return fail("error sending request for url (" + url + "): " + failure->message);
  }
  return std::get<DirectExchange>(std::move(outcome));
}

template <typename JsonType>
Result<JsonType> decode_json(const std::string& body) {
  try {
    return JsonType::parse(body);
  } catch (const Json::exception& error) {
    return decoding_failure(error.what());
  }
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The scope the command records in, refused before anything is sent: a till that cannot store the
// outcome, or that already belongs to a tenant, must not create or join one in the cloud.
Result<fs::path> unbound_scope(const CommandDataDir& app_data_dir) {
  if (!app_data_dir) return fail("no app data dir");
  fs::path scope = onboarding_command_scope_dir(*app_data_dir);
  Result<bool> bound = till_is_bound(scope);
  if (!bound) return fail(bound.error().message);
  if (*bound) return fail("This till already belongs to a tenant.");
  return scope;
}

// A password or a token goes with the request: only to a URL the cloud's trust rule allows.
Status check_secret_url(const std::string& url) {
  if (Status allowed = check_cloud_url(url); !allowed) return fail(allowed.error().message);
  return {};
}

std::optional<std::string> string_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<OrderedJson> store_binding(const fs::path& scope, OnboardingStatus status) {
  if (Status saved = save_onboarding_status(scope, status); !saved) return fail(saved.error().message);
  return onboarding_status_to_json(status);
}

OrderedJson tenant_list_json(const std::vector<PublicTenant>& tenants) {
  OrderedJson list = OrderedJson::array();
  for (const PublicTenant& tenant : tenants) {
    list.push_back(OrderedJson{{"id", tenant.id}, {"name", tenant.name}, {"industry", tenant.industry}});
  }
  return list;
}

}  // namespace

Result<std::vector<PublicTenant>> fetch_cloud_tenant_list(const std::string& api_url,
                                                          const std::optional<std::string>& search) {
  log_info("onboarding", "onboarding_list_tenants api_url=" + api_url + " search=" + search.value_or(""));
  std::string url = cloud_url(api_url, "/api/onboarding/tenants");
  if (search && !search->empty()) url += "?search=" + percent_encode(*search);
  Result<DirectExchange> reply = exchange("GET", url, {}, std::nullopt);
  if (!reply) return std::move(reply).error();
  Result<std::vector<PublicTenant>> tenants = public_tenants_from_json_text(reply->body);
  if (!tenants) return decoding_failure(tenants.error().message);
  return tenants;
}

Result<OrderedJson> onboarding_publish_command(const CommandDataDir& app_data_dir, const Json& args) {
  const std::string api_url = text_arg(args, "apiUrlParam");
  const std::string business_name = text_arg(args, "businessName");
  const std::string industry = text_arg(args, "industry");
  const std::string admin_email = text_arg(args, "adminEmail");
  log_command(app_data_dir, "onboarding_publish api_url=" + api_url + " business_name=" + business_name +
                                " industry=" + industry + " admin_email=" + admin_email);
  Result<fs::path> scope = unbound_scope(app_data_dir);
  if (!scope) return std::move(scope).error();
  const std::string url = cloud_url(api_url, "/api/onboarding/register");
  if (Status allowed = check_secret_url(url); !allowed) return allowed.error();

  std::optional<std::string> display_name = optional_text_arg(args, "adminDisplayName");
  Json body = Json::object();
  body["adminDisplayName"] = display_name ? Json(*display_name) : Json(nullptr);
  body["adminEmail"] = admin_email;
  body["adminPassword"] = text_arg(args, "adminPassword");
  body["businessName"] = business_name;
  body["industry"] = industry;
  Result<DirectExchange> reply = exchange("POST", url, {kJsonContent}, body.dump());
  if (!reply) return std::move(reply).error();
  if (!is_success(reply->status)) {
    return fail("Registration failed (" + http_status_text(reply->status) + "): " + lossy_utf8(reply->body));
  }
  Result<Json> answer = decode_json<Json>(reply->body);
  if (!answer) return std::move(answer).error();

  OnboardingStatus status;
  status.is_onboarded = true;
  status.api_url = api_url;
  status.tenant_id = string_member(*answer, "tenantId");
  status.access_token = string_member(*answer, "token");
  status.refresh_token = string_member(*answer, "refreshToken");
  if (status.tenant_id) remember_active_tenant(*scope, *status.tenant_id);
  return store_binding(*scope, std::move(status));
}

Result<OrderedJson> onboarding_bind_existing_command(const CommandDataDir& app_data_dir, const Json& args) {
  const std::string api_url = text_arg(args, "apiUrlParam");
  const std::string email = text_arg(args, "email");
  log_command(app_data_dir, "onboarding_bind_existing api_url=" + api_url + " email=" + email);
  Result<fs::path> scope = unbound_scope(app_data_dir);
  if (!scope) return std::move(scope).error();
  const std::string url = cloud_url(api_url, "/api/auth/login");
  if (Status allowed = check_secret_url(url); !allowed) return allowed.error();

  Json body = Json::object();
  body["email"] = email;
  body["password"] = text_arg(args, "password");
  Result<DirectExchange> reply = exchange("POST", url, {kJsonContent}, body.dump());
  if (!reply) return std::move(reply).error();
  if (!is_success(reply->status)) return fail("Login failed: HTTP " + http_status_text(reply->status));
  Result<BindResult> login = bind_result_from_json_text(reply->body);
  if (!login) return decoding_failure(login.error().message);

  remember_active_tenant(*scope, login->tenant_id);
  OnboardingStatus status;
  status.is_onboarded = true;
  status.api_url = api_url;
  status.tenant_id = login->tenant_id;
  status.access_token = login->token;
  status.refresh_token = login->refresh_token;
  return store_binding(*scope, std::move(status));
}

Result<OrderedJson> onboarding_sync_governance_staff_command(const CommandDataDir& app_data_dir, const Json&) {
  log_command(app_data_dir, "onboarding_sync_governance_staff");
  if (!app_data_dir) return fail("no app data dir");
  OnboardingStatus status = load_onboarding_status(onboarding_command_scope_dir(*app_data_dir));
  if (!status.api_url) return fail("Not onboarded");
  if (!status.access_token) return fail("No access token stored");
  const std::string url = cloud_url(*status.api_url, "/api/users");
  if (Status allowed = check_secret_url(url); !allowed) return allowed.error();

  Result<DirectExchange> reply = exchange("GET", url, {"authorization: Bearer " + *status.access_token}, std::nullopt);
  if (!reply) return std::move(reply).error();
  if (!is_success(reply->status)) return fail("Sync failed: HTTP " + http_status_text(reply->status));
  return decode_json<OrderedJson>(reply->body);
}

Result<OrderedJson> onboarding_discover_command(const CommandDataDir&, const Json& args) {
  const std::string api_url = text_arg(args, "apiUrlParam");
  const std::string query = text_arg(args, "query");
  log_info("onboarding", "onboarding_discover api_url=" + api_url + " query=" + query);
  Result<std::vector<PublicTenant>> tenants = fetch_cloud_tenant_list(api_url, query);
  if (!tenants) return std::move(tenants).error();
  return tenant_list_json(*tenants);
}

Result<OrderedJson> onboarding_list_tenants_command(const CommandDataDir&, const Json& args) {
  Result<std::vector<PublicTenant>> tenants =
      fetch_cloud_tenant_list(text_arg(args, "apiUrlParam"), optional_text_arg(args, "search"));
  if (!tenants) return std::move(tenants).error();
  return tenant_list_json(*tenants);
}

}  // namespace pos
