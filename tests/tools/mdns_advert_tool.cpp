// Announces one multicast DNS service on another host's name, as a till of the branch would,
// without publishing any address of its own: two Avahi stacks on one interface address would
// contend for its address records, so the host named must be one whose own stack answers them.
//
//   mdns_advert_tool --host pos-till-2.local --instance X9 --port 7645 [--interface veth0]
//                    --txt tenant=t1 --txt branch=b1 ...     (TXT properties in wire order)
//
// Standard output: "announced" once the service passed its probes (exit 1 with a reason when it
// does not within ten seconds), "withdrawn" after a "withdraw" line on standard input has sent
// the goodbye. The end of standard input ends the program.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/lan/transport/avahi_mdns.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "mdns_advert_tool: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pos::MdnsServiceDescription service;
  service.type = "_posbranch._tcp";
  std::vector<std::string> interfaces;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--host") {
      service.host = value;
    } else if (option == "--instance") {
      service.instance = value;
    } else if (option == "--port") {
      service.port = static_cast<uint16_t>(std::stoul(value));
    } else if (option == "--interface") {
      interfaces.push_back(value);
    } else if (option == "--txt") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return usage("a TXT property needs key=value: " + value);
      service.txt.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      return usage("unknown option " + option);
    }
  }
  if (!service.host || service.instance.empty()) return usage("--host and --instance are needed");

  pos::MdnsDaemonOptions options;
  options.host_name = "advert-helper";
  options.publish_addresses = false;
  if (!interfaces.empty()) options.allow_interfaces = interfaces;
  options.log = [](std::string_view line) { std::cerr << line << "\n"; };
  auto daemon = pos::MdnsDaemon::create(std::move(options));
  if (!daemon.ok()) return usage("daemon: " + daemon.error().message);
  pos::MdnsDaemon& mdns = **daemon;
  if (auto checked = mdns.check_description(service); !checked.ok()) return usage("description: " + checked.error().message);
  if (auto registered = mdns.register_service(service); !registered.ok()) {
    return usage("registration: " + registered.error().message);
  }
  if (auto started = mdns.start(); !started.ok()) return usage("start: " + started.error().message);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!mdns.established()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::cout << "not announced" << std::endl;
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::cout << "announced" << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "withdraw") {
      mdns.withdraw();
      // The goodbye goes out from the poll thread within a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::cout << "withdrawn" << std::endl;
    }
  }
  return 0;
}
