#include "core/onboarding/tenant_listing.h"

#include <cwctype>
#include <locale>
#include <optional>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// One code point from UTF-8 at `i`, advancing `i`; a malformed byte comes back as itself.
char32_t next_code_point(const std::string& text, size_t& i) {
  auto byte = static_cast<unsigned char>(text[i]);
  size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return byte;
  }
  char32_t cp = byte & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return byte;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The case mapping of the C.UTF-8 locale when the system has it, else ASCII only.
const std::ctype<wchar_t>& wide_case() {
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::exception&) {
      }
    }
    return std::locale::classic();
  }();
  return std::use_facet<std::ctype<wchar_t>>(locale);
}

std::string unicode_lower(const std::string& text) {
  const auto& facet = wide_case();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    append_utf8(out, static_cast<char32_t>(facet.tolower(static_cast<wchar_t>(cp))));
  }
  return out;
}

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
  ApiResponse not_found;
  not_found.status = 404;
  return not_found;
}

Result<std::vector<PublicTenant>> public_tenants_from_json_text(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("invalid type: the tenant list is not valid JSON");
  if (!parsed.is_array()) return fail("invalid type: expected a sequence of tenants");
  std::vector<PublicTenant> tenants;
  for (size_t index = 0; index < parsed.size(); ++index) {
    const Json& entry = parsed[index];
    if (!entry.is_object()) return fail("invalid type: tenant " + std::to_string(index) + " is not an object");
    PublicTenant tenant;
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
