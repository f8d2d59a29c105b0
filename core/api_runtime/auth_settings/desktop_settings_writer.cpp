/*
 * Takes the settings screen's sections from a request body and writes them as text rows in the
 * tenant settings store. A save first decides whether the tax section may be written here or must
 * wait in the shared-configuration queue, then runs the section writers in a fixed order and stops
 * at the first failure. The writers share one SettingWriter, so the values of one save carry the
 * same stamp. The keys and text forms must stay the ones load_desktop_settings reads back.
 */
#include "core/api_runtime/auth_settings/desktop_settings_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/onboarding/desktop_modules.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/shared_config_queue.h"
#include "core/lan/leases/write_path_policy.h"

namespace pos {
namespace {

// The length of "data:image/png;base64,", the shortest prefix accepted below.
constexpr size_t kLogoMinBytes = 22;
// Counts the encoded text, not the image: 512 KB is 524288 bytes, which base64 turns into 699052
// characters, and with a prefix of 22 or 23 that still fits.
constexpr size_t kLogoMaxBytes = 700000;
constexpr size_t kHeaderMaxCharacters = 1000;
constexpr size_t kFooterMaxCharacters = 2000;

// Gives null for a section that is missing or not an object, which callers treat as not sent. The
// pointer refers into `value`, so the body must outlive its use.
const Json* object_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  if (found == value.end() || !found->is_object()) return nullptr;
  return &*found;
}

// A section member of another kind than the one expected is left alone.
using KindCheck = bool (Json::*)() const noexcept;
// The check is passed as a pointer to a Json member function. &Json::is_number accepts whole
// numbers and fractions alike, so both 7 and 7.5 pass as a rate, while the text "7" gives null.
const Json* typed_member(const Json& section, std::string_view name, KindCheck is_kind) {
  auto found = section.find(name);
  if (found == section.end() || !((*found).*is_kind)()) return nullptr;
  return &*found;
}

bool logo_data_url_allowed(std::string_view logo) {
  // An empty logo is allowed because that is how a stored one is cleared.
  if (logo.empty()) return true;
  if (logo.size() < kLogoMinBytes || logo.size() > kLogoMaxBytes) return false;
  // Checked on the text as sent, so a space ahead of "data:" is refused even though the stored
  // value is trimmed later.
  return logo.starts_with("data:image/png;base64,") ||
         logo.starts_with("data:image/jpeg;base64,") ||
         logo.starts_with("data:image/webp;base64,");
}

// Characters as the user typed them, before trimming: a header of 1000 characters and a space is
// too long.
size_t code_point_count(std::string_view text) {
  size_t count = 0;
  // The loop ends only because next_code_point moves `pos` forward. `valid` is not looked at, so
  // malformed input is counted and not refused here.
  for (size_t pos = 0; pos < text.size(); ++count) {
    bool valid = true;
    next_code_point(text, pos, valid);
  }
  return count;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Binds one state and one stamp for a run of writes. It keeps a reference to the state, so it must
// not outlive it.
class SettingWriter {
 public:
  SettingWriter(const ApiState& state, int64_t stamp_ms) : state_(state), stamp_ms_(stamp_ms) {}
  Status put(const std::string& key, std::string value) const {
    return upsert_tenant_setting(state_, key, value, stamp_ms_, kSettingSourceOwner);
  }

 private:
  const ApiState& state_;
  int64_t stamp_ms_;
};

Status put_tax(const SettingWriter& writer, const Json& tax) {
  // The mode goes first, so if its write fails the rate is not attempted.
  if (const Json* mode = typed_member(tax, "mode", &Json::is_string)) {
    if (Status s = writer.put("tax.mode", mode->get<std::string>()); !s) return s;
  }
  if (const Json* rate = typed_member(tax, "universalRate", &Json::is_number)) {
    std::string text = display_number(rate->get<double>());
    if (Status s = writer.put("tax.universalRate", text); !s) return s;
  }
  return {};
}

Status save_session(const ApiState& state, const SettingWriter& writer, const Json& session) {
  // Sending true for a tenant without register sessions stores "false"; sending false skips the
  // register-session check altogether.
  if (const Json* require = typed_member(session, "requireOpenSession", &Json::is_boolean)) {
    // A tenant without register sessions cannot be made to require one.
    bool required = require->get<bool>() && register_sessions_enabled(state);
    if (Status s = writer.put("session.requireOpenSession", bool_text(required)); !s) return s;
  }
  if (const Json* threshold = typed_member(session, "closeVarianceThreshold", &Json::is_number)) {
    std::string text = display_number(threshold->get<double>());
    if (Status s = writer.put("session.closeVarianceThreshold", text); !s) return s;
  }
  return {};
}

Status save_branding(const SettingWriter& writer, const Json& branding) {
  if (const Json* logo = typed_member(branding, "receiptLogoDataUrl", &Json::is_string)) {
    // Each branding text is checked as sent, then stored trimmed. The members are handled one by
    // one, so a header of 1001 characters is refused after a valid logo sent with it has been
    // stored.
    const std::string& text = logo->get_ref<const std::string&>();
    if (!logo_data_url_allowed(text)) {
      return fail(400, {}, "Receipt logo must be a PNG, JPEG, or WebP image no larger than 512 KB.");
    }
    if (Status s = writer.put("branding.receiptLogoDataUrl", std::string(trim_unicode(text))); !s) {
      return s;
    }
  }
  if (const Json* header = typed_member(branding, "receiptHeaderText", &Json::is_string)) {
    const std::string& text = header->get_ref<const std::string&>();
    if (code_point_count(text) > kHeaderMaxCharacters) {
      return fail(400, {}, "Receipt header text cannot exceed 1000 characters.");
    }
    if (Status s = writer.put("branding.receiptHeaderText", std::string(trim_unicode(text))); !s) {
      return s;
    }
  }
  if (const Json* footer = typed_member(branding, "receiptFooterText", &Json::is_string)) {
    const std::string& text = footer->get_ref<const std::string&>();
    if (code_point_count(text) > kFooterMaxCharacters) {
      return fail(400, {}, "Receipt footer text cannot exceed 2000 characters.");
    }
    if (Status s = writer.put("branding.receiptFooterText", std::string(trim_unicode(text))); !s) {
      return s;
    }
  }
  return {};
}

Status save_pricing(const SettingWriter& writer, const Json& pricing) {
  for (const char* member : {"allowPriceOverride", "useLastUsedPrice"}) {
    if (const Json* value = typed_member(pricing, member, &Json::is_boolean)) {
      // The member name doubles as the end of the stored key: "allowPriceOverride" becomes
      // "pricing.allowPriceOverride", the key load_desktop_settings compares with.
      std::string key = std::string("pricing.") + member;
      if (Status s = writer.put(key, bool_text(value->get<bool>())); !s) return s;
    }
  }
  return {};
}

}  // namespace

// Goes straight to put_tax without looking at the cluster, so a queued change written through here
// is not queued a second time.
Status save_tax(const ApiState& state, const Json& tax, int64_t stamp_ms) {
  return put_tax(SettingWriter(state, stamp_ms), tax);
}

bool tax_change_requested(const Json& body, const DesktopSettings& in_force) {
  const Json* tax = object_member(body, "tax");
  if (tax == nullptr) return false;
  if (const Json* mode = typed_member(*tax, "mode", &Json::is_string)) {
    auto current = in_force.tax.find("mode");
    // Modes are compared exactly, so a difference in letter case alone is a change.
    if (current == in_force.tax.end() || *mode != *current) return true;
  }
  if (const Json* rate = typed_member(*tax, "universalRate", &Json::is_number)) {
    // A rate in force that is not a finite number reads as null, which no sent rate equals.
    auto current = in_force.tax.find("universalRate");
    if (current == in_force.tax.end() || !current->is_number()) return true;
    // Both sides are compared as doubles: a sent 7 equals a rate of 7.0 in force, while 7.5
    // against 7 is a change.
    if (rate->get<double>() != current->get<double>()) return true;
  }
  return false;
}

Result<DesktopSettingsSave> save_desktop_settings(const ApiState& state, const Json& body) {
  DesktopSettingsSave saved;
  // A body that is not an object succeeds without writing or queueing, and the lookups below can
  // rely on having an object.
  if (!body.is_object()) return saved;
  bool write_tax = true;
  // The exact text counts: anything but "true" leaves the till outside the cluster.
  if (body.contains("tax") && read_tenant_setting(state, "lan.enabled") == "true") {
    // Asked only when the body has a tax member and the cluster is on; otherwise the tax is
    // written here like the other sections.
    LanWriteVerdict verdict = classify_lan_write(state, LanWriteClass::config_change,
                                                 LeaseStanding::no_lease, false);
    // Only this verdict holds the tax back; with another one write_tax stays true and the section
    // is written below.
    if (verdict.disposition == LanWriteDisposition::queue_for_leader) {
      // The tax applies to every till, so without the cluster it waits for the leader; the rest of
      // the save goes ahead. Only a real change is queued, so the unchanged copy the screen sends
      // with every save never replaces a pending one.
      write_tax = false;
      if (tax_change_requested(body, load_desktop_settings(state))) {
        Status queued = queue_shared_config_change(state, "tenantSettings", "tax", body["tax"]);
        // Returning here keeps the other sections unwritten as well, so the whole save can be sent
        // again.
        if (!queued) return std::move(queued).error();
        saved.tax_queued = true;
      }
    }
  }

  // One stamp is taken for the whole save, after the queueing step.
  SettingWriter writer(state, now_unix_ms());
  // write_tax is also false when the tax was unchanged and nothing was queued, so the section is
  // then skipped while tax_queued stays false.
  if (const Json* tax = object_member(body, "tax"); tax != nullptr && write_tax) {
    if (Status s = put_tax(writer, *tax); !s) return std::move(s).error();
  }
  if (const Json* session = object_member(body, "session")) {
    if (Status s = save_session(state, writer, *session); !s) return std::move(s).error();
  }
  if (const Json* branding = object_member(body, "branding")) {
    if (Status s = save_branding(writer, *branding); !s) return std::move(s).error();
  }
  if (const Json* pricing = object_member(body, "pricing")) {
    if (Status s = save_pricing(writer, *pricing); !s) return std::move(s).error();
  }
  return saved;
}

}  // namespace pos
