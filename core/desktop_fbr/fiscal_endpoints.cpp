/*
 * Picks an authority's default invoice endpoint, recognises built-in addresses by exact
 * comparison, and derives the health probe address from a post address. It is plain text work with
 * no I/O.
 */
#include "core/desktop_fbr/fiscal_endpoints.h"

#include <array>

namespace pos {
namespace {

constexpr std::array<std::string_view, 9> kKnownEndpoints = {
    kFbrSandboxEndpoint,     kFbrProductionEndpoint,     kImsSandboxEndpoint,
    kImsProductionEndpoint,  kImsSandboxEndpointHttp,    kImsProductionEndpointHttp,
    kSrbSandboxEndpoint,     kSrbProductionEndpoint,     kKpraEndpoint,
};

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view default_fiscal_endpoint(RevenueAuthority authority, bool sandbox) {
  switch (authority) {
    case RevenueAuthority::bra:
    case RevenueAuthority::pra:
      return sandbox ? kImsSandboxEndpoint : kImsProductionEndpoint;
    case RevenueAuthority::srb:
      return sandbox ? kSrbSandboxEndpoint : kSrbProductionEndpoint;
    case RevenueAuthority::kpra:
      return kKpraEndpoint;
    // Takes fbr together with stored codes that match no enumerator, such as 0 or 6.
    default:
      return sandbox ? kFbrSandboxEndpoint : kFbrProductionEndpoint;
  }
}

bool is_known_fiscal_endpoint(std::string_view text) {
  for (std::string_view known : kKnownEndpoints) {
    if (text == known) return true;
  }
  return false;
}

std::string fiscal_health_url(std::string_view post_url, RevenueAuthority authority) {
  if (authority == RevenueAuthority::kpra) return std::string(post_url);
  constexpr std::string_view kPostData = "PostData";
  std::string_view base = without_trailing_slashes(post_url);
  // A trailing PostData is replaced, so ".../api/Live/PostData/" becomes
  // ".../api/Live/GetInvoice?InvoiceNumber=ping". An address ending in anything else gets
  // "/GetInvoice?InvoiceNumber=ping" appended, its trailing slashes already gone so that none is
  // doubled.
  if (base.size() >= kPostData.size() && base.ends_with(kPostData)) {
    base.remove_suffix(kPostData.size());
    return std::string(base) + "GetInvoice?InvoiceNumber=ping";
  }
  return std::string(base) + "/GetInvoice?InvoiceNumber=ping";
}

}  // namespace pos
