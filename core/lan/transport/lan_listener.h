#pragma once
// The LAN listener: HTTP/1 over mutually authenticated TLS 1.3 on the runtime's address, at its
// first port or the next free of five more, serving the /lan/v1 routes to the branch's tills. It
// runs on a thread of its own with a multi-threaded I/O runtime and publishes its port in the
// LAN runtime (lan_listener_port) while it listens.
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"
#include "core/lan/transport/lan_routes.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

struct LanRuntime;

// This till's LAN identity as the server presents it and checks its peers with.
struct LanServerCredentials {
  Bytes certificate;        // DER
  Bytes private_key_pkcs8;  // DER
  std::shared_ptr<const PeerAcceptance> acceptance;
};

struct LanListenerSetup {
  LanRouteHooks hooks;
  // The stored LAN identity, read anew: at the start, and on an accepted connection at most once a
  // second, so that a renewed certificate is taken up without a restart.
  std::function<Result<LanServerCredentials>()> credentials;
  // For tests: an error to take as the next accept's outcome; none accepts normally.
  std::function<boost::system::error_code()> accept_fault;
};

// Marks the listener started and runs it on a thread of its own, unless one was already started
// for the state's LAN runtime. The caller has checked the setting and the certificate.
void start_lan_listener_thread(const ApiState& state, LanListenerSetup setup);

// The thread's body: returns when the listener ends, or the failure that kept it from starting.
Status run_lan_listener(const ApiState& state, const LanListenerSetup& setup);

// Ends the runtime's listener, if one runs, and waits until its thread has let go of it.
void stop_lan_listener(const LanRuntime& runtime);

}  // namespace pos
