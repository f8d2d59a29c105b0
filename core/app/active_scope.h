#pragma once
// The scope directory the till works in, process-wide. Two values decide: the scope onboarding
// activated, which overrides everything, and the first resolution, which later resolutions repeat
// whatever they ask for. Only the values live here; reading and moving folders is the store's.
#include <filesystem>
#include <optional>

namespace pos {

// The scope directory of the active tenant; absent until onboarding activates one.
std::optional<std::filesystem::path> active_scope_dir();
// Whether a scope is active and its text is not `scope_dir`'s, without copying it out.
bool active_scope_differs_from(const std::filesystem::path& scope_dir);
// From now on every resolution and every local API request works in `scope_dir`.
void activate_tenant_scope(const std::filesystem::path& scope_dir);

// What the first resolution gave (or the activation); absent before either.
std::optional<std::filesystem::path> resolved_scope_dir();
void remember_resolved_scope(const std::filesystem::path& scope_dir);

// Forgets both, as before the first resolution: for a test process whose tills each start in
// folders of their own, one after the other.
void forget_tenant_scopes_for_tests();

}  // namespace pos
