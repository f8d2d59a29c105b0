#pragma once
// Saving the tenant-wide sections of the settings screen (tax, session, branding, pricing) into the
// tenant settings store, each value stamped now with the source "owner".
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/desktop_settings.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Whether `body` changes the tax in force: its `tax` is an object whose `mode` is a text other
// than the mode in force, or whose `universalRate` is a number other than the rate in force. The
// unchanged copy the settings screen sends with every save is no change.
bool tax_change_requested(const Json& body, const DesktopSettings& in_force);

// Writes the tax section `tax` (its `mode` text and `universalRate` number) stamped `stamp_ms` with
// the source "owner": a value the store holds with a later stamp stays. A queued tax change is
// written this way with the time it was queued.
Status save_tax(const ApiState& state, const Json& tax, int64_t stamp_ms);

struct DesktopSettingsSave {
  // The tax change waits in the shared-configuration queue for the branch cluster and was not
  // written here.
  bool tax_queued = false;
};

// Writes the sections `body` sends, in the order tax, session, branding, pricing; a member of
// another type than the section's is left alone. With the cluster on (`lan.enabled` "true") and no
// live quorum, a tax change is queued instead and an unchanged tax section is neither queued nor
// written. Fails with the first failing step's text (a branding limit, with status 400; the queue,
// with status 500; the store, as it came); the writes made before it stay, but a queueing failure
// comes before any write.
Result<DesktopSettingsSave> save_desktop_settings(const ApiState& state, const Json& body);

}  // namespace pos
