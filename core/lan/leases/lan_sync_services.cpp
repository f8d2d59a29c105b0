#include "core/lan/leases/lan_sync_services.h"

#include "core/lan/pki/lan_pki_upkeep.h"

namespace pos {
namespace {

class LanSyncServices final : public LanServices {
 public:
  std::optional<int64_t> assigned_branch_sequence(std::string_view) const override {
    // placeholder: the consensus node's replicated allocation state (its `seq_assign_batch`
    // assignments, read under the node's lock) answers once the node runs in the process; until
    // then the process has no node, which answers nothing.
    return std::nullopt;
  }

  void lan_pki_upkeep(const ApiState& state) const override { pos::lan_pki_upkeep(state); }
};

}  // namespace

std::shared_ptr<const LanServices> lan_sync_services() {
  static const std::shared_ptr<const LanServices> services = std::make_shared<LanSyncServices>();
  return services;
}

}  // namespace pos
