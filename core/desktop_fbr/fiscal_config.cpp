/*
 * Turns a settings document and the tenant's revenue authority into the endpoints, token, POS id
 * and fee that a submission uses. resolve_fiscal_config reads the `fbr` block and gives none when
 * reporting is off or incomplete, and fiscal_config_problem goes through the same checks to put
 * the reason in words. local_fiscal_endpoint_defaults and keep_stored_fbr_token change a settings
 * document instead: one swaps built-in endpoints when the authority changes, the other puts the
 * stored token back in place of the mask. tenant_revenue_authority supplies the authority from the
 * onboarding document or the tenants table.
 */
#include "core/desktop_fbr/fiscal_config.h"

#include <fmt/format.h>

#include <limits>

#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

constexpr std::string_view kPostData = "PostData";

// The pointer leads into `settings` and is valid only as long as that document lives unchanged.
// The block may be of any JSON type; fiscal_setting_flag and fiscal_setting_text give none for one
// that is not an object.
const Json* fbr_block(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  auto block = settings.find("fbr");
  return block == settings.end() ? nullptr : &*block;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Leaves one "/" between the parts when the path has none or one in front: "base//" with "x/y" and
// "base" with "/x/y" both give "base/x/y". Extra slashes at the start of the path are kept.
std::string join_url(std::string_view base, std::string_view path) {
  std::string url(without_trailing_slashes(base));
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

// "sandbox" here only means cloud mode. Which cloud endpoint is used depends on `cloudUseSandbox`,
// read by sandbox_chosen.
bool is_cloud_mode(std::string_view mode) {
  std::string lowered = trim_lowercase(mode);
  return lowered == "cloud" || lowered == "sandbox";
}

// A block without a mode counts as cloud, and so falls under the token rule of
// resolve_fiscal_config.
std::string mode_text(const Json& block) {
  return fiscal_setting_text(block, "mode").value_or("Cloud");
}

bool sandbox_chosen(const Json& block) {
  return fiscal_setting_flag(block, "cloudUseSandbox").value_or(false);
}

// The settings' own token; the mask the front end is shown counts as none.
std::optional<std::string> settings_token(const Json& block) {
  std::optional<std::string> token = fiscal_setting_text(block, "cloudToken");
  if (token && *token == kSecretMask) return std::nullopt;
  return token;
}

std::optional<std::string> environment_token() { return lookup_env_value("FBR_BEARER_TOKEN"); }

std::string cloud_post_url(const Json& block, RevenueAuthority authority, bool sandbox) {
  std::optional<std::string> url =
      fiscal_setting_text(block, sandbox ? "cloudSandboxUrl" : "cloudProductionUrl");
  // A stored address that is one of the known endpoints may belong to another authority, so it is
  // replaced by the default for the current authority and sandbox choice. Only a custom address
  // gets past this point.
  if (!url || is_known_fiscal_endpoint(*url)) {
    return std::string(default_fiscal_endpoint(authority, sandbox));
  }
  std::string_view trimmed = without_trailing_slashes(*url);
  // A custom address is used as written for KPRA or when it already ends in "PostData", trailing
  // slashes aside. Otherwise it is taken as a base, so "base/" becomes "base/api/Live/PostData".
  if (authority == RevenueAuthority::kpra ||
      (trimmed.size() >= kPostData.size() && trimmed.ends_with(kPostData))) {
    return *url;
  }
  return std::string(trimmed) + "/api/Live/PostData";
}

// Built-in values of each endpoint field, compared without trailing "/", so a stored default of
// another authority (or one written with a "/") is replaced when the tenant's authority changes.
bool is_builtin_base_url(std::string_view text) {
  std::string_view value = without_trailing_slashes(text);
  return value == kLocalImsBaseUrl || value == kKpraLocalBaseUrl;
}
bool is_builtin_invoice_path(std::string_view text) {
  std::string_view value = without_trailing_slashes(text);
  return value == kKpraLocalPath || value == kLocalImsInvoicePath;
}
bool is_builtin_cloud_url(std::string_view text) {
  return is_known_fiscal_endpoint(without_trailing_slashes(text));
}

}  // namespace

// Reads a switch that may be stored as a boolean, an integer or a word. Integers other than 0 are
// true, negative ones included, and words are matched without regard to case. A fraction such as
// 1.0, an unsigned value beyond int64_t or a word outside the two lists gives none, so the
// caller's default applies.
std::optional<bool> fiscal_setting_flag(const Json& block, std::string_view key) {
  if (!block.is_object()) return std::nullopt;
  auto member = block.find(key);
  if (member == block.end()) return std::nullopt;
  if (member->is_boolean()) return member->get<bool>();
  if (member->is_number_unsigned()) {
    uint64_t value = member->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return value != 0;
  }
  if (member->is_number_integer()) return member->get<int64_t>() != 0;
  if (member->is_string()) {
    std::string word = trim_lowercase(member->get_ref<const std::string&>());
    if (word == "1" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "no" || word == "false") return false;
  }
  return std::nullopt;
}

// Accepts numbers and booleans as well as texts, so a POS id stored as 12345 reads as "12345". A
// blank text counts as absent, which lets the caller's default take over from a field left empty.
std::optional<std::string> fiscal_setting_text(const Json& block, std::string_view key) {
  if (!block.is_object()) return std::nullopt;
  auto member = block.find(key);
  if (member == block.end()) return std::nullopt;
  if (member->is_string()) {
    std::string_view trimmed = trim_unicode(member->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (member->is_boolean()) return std::string(member->get<bool>() ? "true" : "false");
  if (member->is_number()) return member->dump();
  return std::nullopt;
}

RevenueAuthority tenant_revenue_authority(const ApiState& state) {
  // An onboarding document that cannot be loaded is treated as an empty one, so the lookup goes on
  // with the default tenant id instead of failing.
  OnboardingStateFile document = load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  // A code below zero names no authority; the next source decides.
  if (document.draft && document.draft->revenue_authority && *document.draft->revenue_authority >= 0) {
    return static_cast<RevenueAuthority>(*document.draft->revenue_authority);
  }
  std::string tenant_id = kDefaultTenantId;
  // The document's own tenant id goes before the draft's, and kDefaultTenantId is used when
  // neither is set. The id is part of the cache key below, so tenants do not share an entry.
  if (document.tenant_id) {
    tenant_id = *document.tenant_id;
  } else if (document.draft && document.draft->tenant_id) {
    tenant_id = *document.draft->tenant_id;
  }
  // Kept until a commit changes the tenants: a sale asks for the authority several times.
  auto rows = read_until_changed(state.data_dir, "revenue_authority\n" + tenant_id, {"tenants"},
                                 [&]() -> Result<Json> {
    auto read = query_rows_json(
        state.data_dir, "SELECT revenue_authority AS revenueAuthority FROM tenants WHERE id = ?1 LIMIT 1",
        {tenant_id});
    if (!read.ok()) return std::move(read).error();
    return Json(std::move(*read));
  });
  // A failed read, an unknown tenant and a missing or negative code all end at FBR, so the caller
  // always gets an authority.
  if (!rows.ok() || (*rows)->empty()) return RevenueAuthority::fbr;
  std::optional<int64_t> code = json_field_i64((*rows)->front(), "revenueAuthority");
  if (!code || *code < 0) return RevenueAuthority::fbr;
  return static_cast<RevenueAuthority>(*code);
}

std::optional<FiscalSubmissionConfig> resolve_fiscal_config(const Json& settings,
                                                            RevenueAuthority authority) {
  const Json* block = fbr_block(settings);
  if (block == nullptr) return std::nullopt;
  if (!fiscal_setting_flag(*block, "enabled").value_or(false)) return std::nullopt;
  std::optional<std::string> pos_id = fiscal_setting_text(*block, "posId");
  if (!pos_id) return std::nullopt;

  FiscalSubmissionConfig config;
  config.pos_id = std::move(*pos_id);
  config.revenue_authority = authority;
  // The settings' token goes before the one from the environment. A stored mask counts as no
  // token, so it falls through to the environment and is not sent as a credential.
  std::optional<std::string> token = settings_token(*block);
  if (!token) token = environment_token();
  config.bearer_token = token.value_or("");

  bool kpra = authority == RevenueAuthority::kpra;
  if (is_cloud_mode(mode_text(*block))) {
    // Only cloud mode insists on a token, and KPRA is exempt even there. A local endpoint is
    // accepted with an empty one.
    if (config.bearer_token.empty() && !kpra) return std::nullopt;
    config.post_url = cloud_post_url(*block, authority, sandbox_chosen(*block));
    // In cloud mode the health address is derived from the post address, so a custom or sandbox
    // endpoint is checked on its own terms. Local mode has a separate path setting for it.
    config.health_url = fiscal_health_url(config.post_url, authority);
  } else {
    std::string base = fiscal_setting_text(*block, "localBaseUrl")
                           .value_or(std::string(kpra ? kKpraLocalBaseUrl : kLocalImsBaseUrl));
    std::string invoice_path =
        fiscal_setting_text(*block, "localInvoicePath")
            .value_or(std::string(kpra ? kKpraLocalPath : kLocalImsInvoicePath));
    std::string health_path = fiscal_setting_text(*block, "localHealthPath")
                                  .value_or(std::string(kpra ? kKpraLocalPath : kLocalImsHealthPath));
    config.post_url = join_url(base, invoice_path);
    config.health_url = join_url(base, health_path);
  }

  config.pos_fee_amount = 1;
  // Calling find on the block is fine here, since `enabled` could only be read from an object. The
  // fee stays 1 when the member is missing or not a JSON number, so the text "5" also gives 1. A
  // number of 0 or below, such as -3, gives 0 and turns the fee off.
  if (auto fee = block->find("posFeeAmount"); fee != block->end() && fee->is_number()) {
    double value = fee->get<double>();
    config.pos_fee_amount = value > 0 ? value : 0;
  }
  return config;
}

// The checks must keep step with resolve_fiscal_config, in the same order, or the text would name
// a different reason than the one that made it give none.
std::string fiscal_config_problem(const Json& settings, RevenueAuthority authority) {
  const Json* block = fbr_block(settings);
  if (block == nullptr) return "missing fbr settings block";
  if (!fiscal_setting_flag(*block, "enabled").value_or(false)) return "fbr.enabled=false";
  std::optional<std::string> pos_id = fiscal_setting_text(*block, "posId");
  if (!pos_id) return "missing fbr.posId";

  std::string mode = mode_text(*block);
  bool cloud = is_cloud_mode(mode);
  bool sandbox = sandbox_chosen(*block);
  std::optional<FiscalSubmissionConfig> resolved = resolve_fiscal_config(settings, authority);
  // In cloud mode without the token it needs there is no resolved configuration, so the text
  // carries this placeholder instead of an address.
  std::string post_url = resolved ? resolved->post_url : "<unresolved>";
  // Only whether each source has a token goes into the text, not the token itself.
  bool has_settings_token = settings_token(*block).has_value();
  bool has_env_token = environment_token().has_value();
  uint64_t code = static_cast<uint64_t>(authority);
  // Counterpart of the token rule in resolve_fiscal_config: KPRA, local mode or a token from
  // either source is enough.
  if (authority == RevenueAuthority::kpra || !cloud || has_settings_token || has_env_token) {
    return fmt::format(
        "config looks valid pos_id={} mode={} ra={} sandbox={} post_url={} settings_token={} "
        "env_token={}",
        *pos_id, mode, code, sandbox, post_url, has_settings_token, has_env_token);
  }
  return fmt::format(
      "cloud mode requires bearer token (settings_token={} env_token={} pos_id={} mode={} ra={} "
      "sandbox={} post_url={})",
      has_settings_token, has_env_token, *pos_id, mode, code, sandbox, post_url);
}

void local_fiscal_endpoint_defaults(Json& settings, RevenueAuthority authority) {
  // Set before the block is looked at, so settings without an `fbr` object still carry the
  // authority.
  json_insert(settings, "revenueAuthority", static_cast<uint64_t>(authority));
  auto block = settings.find("fbr");
  if (block == settings.end() || !block->is_object()) return;
  // Each call below pairs a field with the default for this authority and a test that recognises
  // built-in values. A stored KPRA local base address thus gives way to the local IMS one when the
  // authority is not KPRA, while an address the tenant entered is not recognised as built in.
  bool kpra = authority == RevenueAuthority::kpra;
  json_copy_field_or_default(*block, "localBaseUrl",
                             std::string(kpra ? kKpraLocalBaseUrl : kLocalImsBaseUrl),
                             is_builtin_base_url);
  json_copy_field_or_default(*block, "localInvoicePath",
                             std::string(kpra ? kKpraLocalPath : kLocalImsInvoicePath),
                             is_builtin_invoice_path);
  json_copy_field_or_default(*block, "localHealthPath",
                             std::string(kpra ? kKpraLocalPath : kLocalImsHealthPath),
                             is_fiscal_invoice_path);
  json_copy_field_or_default(*block, "cloudSandboxUrl",
                             std::string(default_fiscal_endpoint(authority, true)),
                             is_builtin_cloud_url);
  json_copy_field_or_default(*block, "cloudProductionUrl",
                             std::string(default_fiscal_endpoint(authority, false)),
                             is_builtin_cloud_url);
}

void keep_stored_fbr_token(Json& settings, const Json& stored) {
  if (!settings.is_object()) return;
  auto block = settings.find("fbr");
  if (block == settings.end() || !block->is_object()) return;
  auto token = block->find("cloudToken");
  if (token == block->end() || !token->is_string()) return;
  // Only the exact mask means "unchanged". Any other text was entered anew and stays as the new
  // token.
  if (token->get_ref<const std::string&>() != kSecretMask) return;
  const Json* stored_block = fbr_block(stored);
  if (stored_block == nullptr || !stored_block->is_object()) return;
  auto stored_token = stored_block->find("cloudToken");
  if (stored_token == stored_block->end() || !stored_token->is_string()) return;
  // When no usable token comes back the mask stays in the settings, and settings_token later reads
  // it as no token.
  if (auto kept = unmask_secret_value(stored_token->get<std::string>())) *token = *kept;
}

}  // namespace pos
