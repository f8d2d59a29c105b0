#pragma once
// The stored LAN identity turned into what the TLS ends need: the client configuration of every
// outgoing LAN call, and the listener's certificate, key and peer check.
#include <filesystem>
#include <memory>

#include "core/base/result.h"
#include "core/lan/transport/lan_listener.h"
#include "core/lan/transport/lan_tls.h"

namespace pos {

// Built anew on every call, so a renewed certificate or roster source counts from the next call;
// "LAN certificate is not enrolled yet" without a stored identity.
Result<std::shared_ptr<const LanTlsConfig>> load_lan_client_tls(const std::filesystem::path& scope);

// The certificate and PKCS#8 key decoded, with the acceptance of this till's tenant and branch.
Result<LanServerCredentials> load_lan_server_credentials(const std::filesystem::path& scope);

}  // namespace pos
