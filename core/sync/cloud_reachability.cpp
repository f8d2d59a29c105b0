/*
 * Turns the stored health record into a yes or no, treating whatever cannot be read or is not a
 * plain boolean as not known unreachable.
 */
#include "core/sync/cloud_reachability.h"

#include "core/local_db/document_layer.h"

namespace pos {

bool cloud_known_unreachable(const std::filesystem::path& scope_dir) {
  auto health = read_document(scope_dir, "sync.lastHealth");
  if (!health.ok() || !health->has_value()) return false;
  const Json& document = **health;
  if (!document.is_object()) return false;
  auto reachable = document.find("cloudReachable");
  return reachable != document.end() && reachable->is_boolean() && !reachable->get<bool>();
}

}  // namespace pos
