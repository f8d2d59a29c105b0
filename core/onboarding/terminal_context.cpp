#include "core/onboarding/terminal_context.h"

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/runtime_config.h"
#include "core/onboarding/onboarding_state.h"

namespace pos {
namespace {

const OnboardingStore* choose_store(const DraftData& draft, const RuntimeConfig& view) {
  if (view.store_id) {
    for (const auto& store : draft.stores) {
      if (store.id == *view.store_id) return &store;
    }
  }
  for (const auto& store : draft.stores) {
    if (store.is_this_store) return &store;
  }
  return draft.stores.empty() ? nullptr : &draft.stores.front();
}

const OnboardingTerminal* choose_terminal(const OnboardingStore& store, const RuntimeConfig& view) {
  if (view.terminal_id) {
    for (const auto& terminal : store.terminals) {
      if (terminal.id == *view.terminal_id) return &terminal;
    }
  }
  for (const auto& terminal : store.terminals) {
    if (terminal.is_this_terminal) return &terminal;
  }
  return store.terminals.empty() ? nullptr : &store.terminals.front();
}

}  // namespace

ApiResponse build_terminal_context(const ApiState& state) {
  OnboardingStateFile onboarding = load_onboarding_document(state);
  RuntimeConfig view = resolve_runtime_config(onboarding);
  const OnboardingStore* store = onboarding.draft ? choose_store(*onboarding.draft, view) : nullptr;
  const OnboardingTerminal* terminal = store ? choose_terminal(*store, view) : nullptr;

  std::string location_id = view.store_id ? *view.store_id : store ? store->id : "local-store-main";
  std::string register_id =
      view.terminal_id ? *view.terminal_id : terminal ? terminal->id : "local-register-main";
  std::string location_name =
      view.store_name ? *view.store_name : store ? store->name : "Main Store";
  std::string register_name = view.terminal_display_name ? *view.terminal_display_name
                              : terminal                 ? terminal->display_name
                                                         : "Main Register";
  Json city = nullptr;
  if (view.store_city) {
    city = *view.store_city;
  } else if (store && store->city) {
    city = *store->city;
  }

  Json location = Json::object();
  location["city"] = std::move(city);
  location["id"] = location_id;
  location["isActive"] = true;
  location["name"] = std::move(location_name);
  Json registration = Json::object();
  registration["id"] = std::move(register_id);
  registration["isActive"] = true;
  registration["locationId"] = std::move(location_id);
  registration["name"] = std::move(register_name);
  Json body = Json::object();
  body["locations"] = Json::array({std::move(location)});
  body["registers"] = Json::array({std::move(registration)});
  return json_response(200, body);
}

}  // namespace pos
