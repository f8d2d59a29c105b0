#pragma once
// Where each revenue authority takes invoices: the local fiscal middleware on this machine, or the
// authority's own sandbox and production endpoints. The FBR pair equals the column defaults of the
// register settings row, so a row nobody edited always holds "known" endpoints.
#include <cstdint>
#include <string>
#include <string_view>

namespace pos {

// A tenant's revenue authority as stored in `tenants.revenue_authority` and the onboarding draft.
// Any other code (0, 6 and above) is kept as given and treated as FBR.
enum class RevenueAuthority : uint64_t { fbr = 1, bra = 2, srb = 3, kpra = 4, pra = 5 };

inline constexpr std::string_view kFbrSandboxEndpoint =
    "https://esp.fbr.gov.pk:8244/FBR/v1/api/Live/PostData";
inline constexpr std::string_view kFbrProductionEndpoint =
    "https://gw.fbr.gov.pk/imsp/v1/api/Live/PostData";
// The sandbox host alone; what the built-in settings document shows for every fiscal address.
inline constexpr std::string_view kFbrSandboxBase = "https://esp.fbr.gov.pk:8244";
// BRA and PRA share the IMS service.
inline constexpr std::string_view kImsSandboxEndpoint =
    "https://ims.pral.com.pk/ims/sandbox/api/Live/PostData";
inline constexpr std::string_view kImsProductionEndpoint =
    "https://ims.pral.com.pk/ims/production/api/Live/PostData";
// Older settings may hold the IMS pair in plain http; they still count as built-in addresses.
inline constexpr std::string_view kImsSandboxEndpointHttp =
    "http://ims.pral.com.pk/ims/sandbox/api/Live/PostData";
inline constexpr std::string_view kImsProductionEndpointHttp =
    "http://ims.pral.com.pk/ims/production/api/Live/PostData";
inline constexpr std::string_view kSrbSandboxEndpoint =
    "https://pos.srb.gos.pk/sandbox/api/Live/PostData";
inline constexpr std::string_view kSrbProductionEndpoint = "https://pos.srb.gos.pk/api/Live/PostData";
// KPRA has one endpoint for both environments.
inline constexpr std::string_view kKpraEndpoint = "https://rims.kpra.gov.pk/api/rims-integration";

inline constexpr std::string_view kLocalImsBaseUrl = "http://localhost:8524";
inline constexpr std::string_view kLocalImsInvoicePath = "/api/IMSFiscal/GetInvoiceNumberByModel";
inline constexpr std::string_view kLocalImsHealthPath = "/api/IMSFiscal/Get";
inline constexpr std::string_view kKpraLocalBaseUrl = "http://localhost:3000";
inline constexpr std::string_view kKpraLocalPath = "/api/invoice";

// The authority's default invoice endpoint for the chosen environment.
std::string_view default_fiscal_endpoint(RevenueAuthority authority, bool sandbox);

// Whether `text` is, byte for byte, one of the nine built-in endpoints (the seven https defaults
// and the plain-http IMS pair).
bool is_known_fiscal_endpoint(std::string_view text);

// The health probe of a cloud post URL: KPRA probes the post URL itself; the others ask the
// authority's GetInvoice beside PostData.
std::string fiscal_health_url(std::string_view post_url, RevenueAuthority authority);

}  // namespace pos
