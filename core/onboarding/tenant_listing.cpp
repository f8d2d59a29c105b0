/*
 * Answers the tenant listing and lookup from the till's own tenant record, and reads the cloud's
 * tenant list from JSON text. The listing lowers the search text once and tests it against lowered
 * record fields, while the lookup compares ids exactly. The JSON reader stands apart from both and
 * turns the first malformed entry into an error for the whole list.
 */
#include "core/onboarding/tenant_listing.h"

#include <cwctype>
#include <locale>
#include <optional>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/text_helpers.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// The case mapping of the C.UTF-8 locale when the system has it, else ASCII only.
const std::ctype<wchar_t>& wide_case() {
  // Built once, on the first call. Constructing a locale by a name the system lacks throws, so the
  // names are tried in turn until one loads.
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::exception&) {
      }
    }
    return std::locale::classic();
  }();
  // The facet belongs to the locale, so the reference stays valid because the static locale lives
  // on.
  return std::use_facet<std::ctype<wchar_t>>(locale);
}

std::string unicode_lower(const std::string& text) {
  const auto& facet = wide_case();
  std::string out;
  out.reserve(text.size());
  // The loop has no step of its own: next_code_point moves i past the bytes it has read.
  for (size_t i = 0; i < text.size();) {
    bool valid = true;
    char32_t cp = next_code_point(text, i, valid);
    // Maps one code point to one code point, so "ÄB" becomes "äb" under a UTF-8 locale but "Äb"
    // under the ASCII fallback. The byte length may change, which is why the text is rebuilt.
    append_utf8(out, static_cast<char32_t>(facet.tolower(static_cast<wchar_t>(cp))));
  }
  return out;
}

// Expects the search text to be lowered already; only the record's side is lowered here. Members
// that are absent or not texts are passed over.
bool record_matches(const Json& record, const std::string& search) {
  if (!record.is_object()) return false;
  for (const char* key : {"tenantId", "displayName", "businessName"}) {
    auto it = record.find(key);
    if (it != record.end() && it->is_string() &&
        unicode_lower(it->get<std::string>()).find(search) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Compares byte for byte, so an id in another case does not match.
bool id_matches(const Json& record, const std::string& id) {
  if (!record.is_object()) return false;
  for (const char* key : {"id", "tenantId"}) {
    auto it = record.find(key);
    if (it != record.end() && it->is_string() && it->get<std::string>() == id) return true;
  }
  return false;
}

}  // namespace

ApiResponse handle_onboarding_list_tenants(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs&) {
  // Present but empty still searches: every text contains the empty text.
  std::optional<std::string> search;
  if (auto found = request.query.find("search"); found != request.query.end()) {
    search = unicode_lower(found->second);
  }
  Json kept = Json::array();
  for (Json& record : local_tenant_record(state)) {
    // Without a search parameter the record is kept untested. It is moved out, as the loop has no
    // further use for it.
    if (!search || record_matches(record, *search)) kept.push_back(std::move(record));
  }
  return json_list_response(200, kept);
}

ApiResponse handle_onboarding_get_tenant(const ApiState& state, const ApiRequest&,
                                         const RouteArgs& args) {
  const std::string& id = args.param("tenantId");
  for (const Json& record : local_tenant_record(state)) {
    if (id_matches(record, id)) return json_response(200, record);
  }
  return empty_response(404);
}

Result<std::vector<PublicTenant>> public_tenants_from_json_text(const std::string& text) {
  // The last argument turns exceptions off; bad input comes back as a discarded value, tested on
  // the next line.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("invalid type: the tenant list is not valid JSON");
  if (!parsed.is_array()) return fail("invalid type: expected a sequence of tenants");
  std::vector<PublicTenant> tenants;
  // Counted from 0 so that the error can name the entry: a number in second place is reported as
  // tenant 1.
  for (size_t index = 0; index < parsed.size(); ++index) {
    const Json& entry = parsed[index];
    if (!entry.is_object()) return fail("invalid type: tenant " + std::to_string(index) + " is not an object");
    PublicTenant tenant;
    // Pairs each key with the struct member it fills, so the three share the same checks. An entry
    // with an id but no name fails with "missing field `name`", and the entries read before it are
    // dropped.
    for (auto [key, field] : {std::pair{"id", &PublicTenant::id}, std::pair{"name", &PublicTenant::name},
                              std::pair{"industry", &PublicTenant::industry}}) {
      auto it = entry.find(key);
      if (it == entry.end()) return fail(std::string("missing field `") + key + "`");
      if (!it->is_string()) return fail(std::string("invalid type: field `") + key + "` is not a string");
      tenant.*field = it->get<std::string>();
    }
    tenants.push_back(std::move(tenant));
  }
  return tenants;
}

}  // namespace pos
