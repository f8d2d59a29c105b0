/*
 * Splits version texts into their parts while checking the grammar, then ranks two of them part by
 * part. Both public functions go through parse, which yields either a complete SemanticVersion or
 * nothing, so compare only meets parts that passed the checks. The parts are views into the
 * caller's text, which must outlive them. Numbers stay as digit strings throughout, so their size
 * cannot overflow anything.
 */
#include "core/updater/version_order.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace pos {
namespace {

struct SemanticVersion {
  std::array<std::string_view, 3> core;  // digits without leading zeros
  // Empty means a plain release: parse refuses a dash with nothing after it, so compare can rely
  // on empty().
  std::vector<std::string_view> pre_release;
};

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The callers' checks then refuse stray dots.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool numeric_without_leading_zero(std::string_view text) {
  return all_digits(text) && (text.size() == 1 || text[0] != '0');
}

std::optional<SemanticVersion> parse(std::string_view text) {
  // Build metadata goes first because it may contain a dash: in "1.0.0+a-b" that dash must not
  // start a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(plus + 1))) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = split_dots(text.substr(dash + 1));
    for (std::string_view part : version.pre_release) {
      // "rc.01" is refused for its leading zero, while "rc.01a" passes because "01a" is not a
      // number.
      if (!identifier_chars(part) || (all_digits(part) && !numeric_without_leading_zero(part))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (!numeric_without_leading_zero(core[i])) return std::nullopt;
    version.core[i] = core[i];
  }
  return version;
}

// Numbers of any length compared as numbers: no leading zeros, so the longer one is larger.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  // A numeric identifier ranks below one with letters or dashes, so 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare(const SemanticVersion& a, const SemanticVersion& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (int order = compare_numbers(a.core[i], b.core[i]); order != 0) return order;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < shared; ++i) {
    if (int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // With all shared identifiers equal, the longer list wins: 1.0.0-alpha is below 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace

bool is_semantic_version(std::string_view text) { return parse(text).has_value(); }

bool is_newer_version(std::string_view candidate, std::string_view running) {
  std::optional<SemanticVersion> a = parse(candidate);
  std::optional<SemanticVersion> b = parse(running);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace pos
