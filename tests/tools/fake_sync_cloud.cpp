// The fake sync cloud of the C++ tests as a program of its own, for the page tests: it serves one
// tenant and branch on 127.0.0.1 until it receives SIGTERM or SIGINT.
//
// Usage: fake_sync_cloud [--port N] [--folder DIR] [--tls] [--branch ID] [--statement-limit N]
//          [--key-version N] [--seed N] [--drop-before RATE] [--drop-after RATE] [--unavailable RATE]
//          [--repeat-in-page RATE] [--repeat-next-page RATE] [--reorder-page RATE]
// Standard output, once it listens: the port on one line, then the sync key on the next (the
// till's POS API URL is http://127.0.0.1:<port>/api; with --tls, https and the CA's PEM in the
// folder, the system's temporary folder by default). Exit code 2 when the arguments are unusable.
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_sync_cloud.h"

namespace support = pos::testing_support;

namespace {

std::optional<uint64_t> whole_number(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> rate(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

int usage(const std::string& problem) {
  std::cerr << "fake_sync_cloud: " << problem << "\n"
            << "usage: fake_sync_cloud [--port N] [--folder DIR] [--tls] [--branch ID] [--statement-limit N]\n"
            << "  [--key-version N] [--seed N] [--drop-before RATE] [--drop-after RATE] [--unavailable RATE]\n"
            << "  [--repeat-in-page RATE] [--repeat-next-page RATE] [--reorder-page RATE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  support::FakeSyncCloudOptions options;
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  uint64_t key_version = 1;
  const std::map<std::string, double*> rates = {
      {"--drop-before", &options.faults.drop_before_apply}, {"--drop-after", &options.faults.drop_after_apply},
      {"--unavailable", &options.faults.unavailable},       {"--repeat-in-page", &options.faults.repeat_in_page},
      {"--repeat-next-page", &options.faults.repeat_next_page}, {"--reorder-page", &options.faults.reorder_page},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--tls") {
      options.tls = true;
      continue;
    }
    if (i + 1 >= argc) return usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (auto found = rates.find(flag); found != rates.end()) {
      std::optional<double> parsed = rate(value);
      if (!parsed) return usage(flag + " takes a rate from 0 to 1");
      *found->second = *parsed;
      continue;
    }
    if (flag == "--folder") {
      folder = value;
      continue;
    }
    if (flag == "--branch") {
      options.branch_id = value;
      continue;
    }
    std::optional<uint64_t> number = whole_number(value);
    if (!number) return usage(flag + " takes a whole number");
    if (flag == "--port" && *number <= 65535) {
      options.port = static_cast<uint16_t>(*number);
    } else if (flag == "--statement-limit") {
      options.statement_limit = static_cast<size_t>(*number);
    } else if (flag == "--key-version") {
      key_version = *number;
    } else if (flag == "--seed") {
      options.faults.seed = *number;
    } else {
      return usage("unknown or unusable " + flag);
    }
  }

  // The signals wait for sigwait below instead of ending the process mid-answer.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  support::FakeSyncCloud cloud(folder, options);
  cloud.set_key_version(static_cast<int64_t>(key_version));
  std::cout << cloud.port() << "\n" << cloud.sync_key() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
