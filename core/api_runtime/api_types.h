#pragma once
// The records every local API handler sees: the request, its state and the response.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace pos {

struct ApiResponse;
// The branch LAN's answers to a sale's questions, defined by the orders module
// (core/api_runtime/orders/sale_lan_answers.h).
struct SaleLanAnswers;
// What the sync engine's threads share, defined by the sync module (core/sync/sync_runtime.h).
struct SyncRuntime;
// What the fiscal records and the per-sale fiscal thread ask of the modules above them, defined by
// the fiscal module (core/desktop_fbr/fiscal_order_services.h).
struct FiscalOrderServices;
// The LAN's process-wide values, defined by the LAN transport module
// (core/lan/transport/lan_runtime.h).
struct LanRuntime;

// The request as handlers see it; handlers never see headers.
struct ApiRequest {
  std::string method;
  std::string path;                          // before "?", not decoded
  std::map<std::string, std::string> query;  // decoded names and values
  std::string body;                          // at most 2 MiB
};

// What the pipeline keeps of the caller beside the request, for the access check; handlers never
// see it.
struct RequestCredentials {
  std::optional<std::string> bearer_token;  // from "Authorization: Bearer <token>"
};

// What a sale uses besides the store. An empty member means the till's own: a background thread, the
// system random source, nothing run, no LAN. desktop/ sets the LAN's and the fiscal answers; tests
// set them on the state they start the API with.
struct SaleServices {
  // Starts the work a fully paid sale leaves behind (the fiscal submission).
  std::function<Status(std::function<void()>)> start_after_sale_thread;
  // The random words of the till's own receipt numbers; nullopt when none can be drawn.
  std::function<std::optional<uint32_t>()> receipt_random_word;
  // Run by every order creation after its replay lookup found nothing, before anything else.
  std::function<void()> after_replay_lookup;
  // The receipt-number lease and the branch stock guard of the LAN cluster; the start-up sets
  // them, and without them the till answers alone.
  std::shared_ptr<const SaleLanAnswers> lan;
  // The order reader, the cloud's reachability and the submission to the revenue authority; the
  // start-up sets them, and without them a paid sale's fiscal row waits unsent and unsnapshotted.
  std::shared_ptr<const FiscalOrderServices> fiscal;
};

struct ApiState {
  std::filesystem::path data_dir;  // the store scope directory
  std::filesystem::path resource_dir;
  uint8_t industry_code = 1;
  std::vector<std::string> route_prefixes;
  std::function<void(const std::string&)> log;
  std::function<ApiResponse(const ApiRequest&, const ApiState&, const RequestCredentials&)> dispatch;
  SaleServices sale;
  // The sync engine's runtime (its LAN services); none means the till syncs alone.
  std::shared_ptr<const SyncRuntime> sync;
  // The LAN's values; none means the executable's own (lan_runtime()).
  std::shared_ptr<const LanRuntime> lan;
};

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

struct ApiResponse {
  uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  const char* content_type = kJsonContentType;
};

}  // namespace pos
