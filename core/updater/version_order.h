#pragma once
// Release versions ordered by semantic-version precedence, so a till only ever moves forward.
#include <string_view>

namespace pos {

// True when both are semantic versions and `candidate` takes precedence over `running`: major,
// minor and patch compared as numbers, a pre-release below its release (its identifiers compared
// numerically or by bytes), build metadata ignored. False when either is not a semantic version.
bool is_newer_version(std::string_view candidate, std::string_view running);

// MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts, without leading zeros.
bool is_semantic_version(std::string_view text);

}  // namespace pos
