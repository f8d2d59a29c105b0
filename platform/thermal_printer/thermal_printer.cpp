/*
 * Checks a command's JSON arguments, then reads the job, encodes it and sends it, stopping at the
 * first step that fails. Printing and testing share that path, while listing only turns the found
 * printers into JSON. Command bodies run inside one guard, so a refusal and an exception reach the
 * caller in the same form. The devices come in with each call, and the command table is constant,
 * so no state is kept here between calls.
 */
#include "platform/thermal_printer/thermal_printer.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/printing.h"
#include "platform/serial_ports.h"
#include "platform/thermal_printer/escpos_encoder.h"
#include "platform/thermal_printer/print_job.h"
#include "platform/thermal_printer/printer_list.h"
#include "platform/thermal_printer/printer_transport.h"

namespace pos::platform::thermal_printer {
namespace {

using nlohmann::json;

CommandAnswer rejected(std::string text) { return CommandAnswer{false, nullptr, std::move(text)}; }

std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// The argument `key` when it is an object, else the argument error.
const json* object_argument(const json& args, std::string_view command, std::string_view key,
                            std::string& error) {
  if (!args.is_object() || !args.contains(key)) {
    // For a missing printJobRequest the whole text reads: invalid args `printJobRequest` for
    // command `print_thermal_printer`: command print_thermal_printer missing required key
    // printJobRequest.
    error = argument_error(command, key, fmt::format("command {} missing required key {}", command, key));
    return nullptr;
  }
  const json& value = args.at(std::string(key));
  if (!value.is_object()) {
    error = argument_error(command, key, "expected an object");
    return nullptr;
  }
  // Points into `args`, not at a copy, so it is valid only while the caller's object lives
  // unchanged.
  return &value;
}

// Nothing is sent until the whole job has been read and encoded, so a job refused by either step
// never reaches the printer. The failing step's message becomes the rejection word for word.
CommandAnswer print_job(const PrinterDevices& devices, const json& request) {
  auto job = read_print_job(request);
  if (!job) return rejected(job.error().message);
  auto bytes = encode_print_job(*job);
  if (!bytes) return rejected(bytes.error().message);
  auto sent = send_to_printer(devices, job->printer, *bytes);
  if (!sent) return rejected(sent.error().message);
  return CommandAnswer{true, nullptr, {}};
}

// Exceptions stay inside the plug-in: whatever escapes a body becomes its rejection.
template <typename Body>
CommandAnswer guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return rejected(e.what());
  } catch (...) {
    // Reached when the thrown object is no std::exception and so has no what() to pass on.
    return rejected("thermal printer task failed");
  }
}

// The count is part of the type, so a fourth command needs a larger number here as well as its
// entry. plugin_commands returns a view of this array, which lives as long as the program.
constexpr std::array<PluginCommand, 3> kCommands = {{
    {"list_thermal_printers", list_thermal_printers},
    {"print_thermal_printer", print_thermal_printer},
    {"test_thermal_printer", test_thermal_printer},
}};

}  // namespace

PrinterDevices system_printer_devices() {
  PrinterDevices devices;
  devices.spooler = &system_spooler();
  devices.serial_ports = &system_serial_ports();
  devices.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  devices.error_line = [](const std::string& line) {
    // The line feed is joined on first so that a single fwrite, which locks the stream, writes the
    // whole line and lines from parallel jobs do not mix.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  devices.device_write_limit = std::chrono::milliseconds(kSerialTimeoutMs);
  return devices;
}

CommandAnswer list_thermal_printers(const PrinterDevices& devices, const json&) {
  return guarded([&] {
    // Made as an array up front, so that finding no printers answers [] and not null.
    json printers = json::array();
    for (const auto& entry : list_printers(devices)) {
      printers.push_back({{"name", entry.name},
                          {"interface_type", entry.interface_type},
                          {"identifier", entry.identifier},
                          {"status", entry.status}});
    }
    return CommandAnswer{true, std::move(printers), {}};
  });
}

CommandAnswer print_thermal_printer(const PrinterDevices& devices, const json& args) {
  return guarded([&] {
    std::string error;
    const json* request = object_argument(args, "print_thermal_printer", "printJobRequest", error);
    if (request == nullptr) return rejected(error);
    return print_job(devices, *request);
  });
}

CommandAnswer test_thermal_printer(const PrinterDevices& devices, const json& args) {
  static constexpr std::array<std::string_view, 7> kFlags = {
      "include_text", "include_text_styles", "include_alignment", "include_separators",
      "include_qr",   "cut_paper",           "test_feed"};
  constexpr std::string_view kCommand = "test_thermal_printer";
  constexpr std::string_view kKey = "printTestRequest";
  return guarded([&] {
    std::string error;
    const json* request = object_argument(args, kCommand, kKey, error);
    if (request == nullptr) return rejected(error);
    // A missing flag or one of another type rejects the request before anything prints: 1 or
    // "true" fails where true passes. The value itself is not looked at.
    for (std::string_view flag : kFlags) {
      auto it = request->find(flag);
      if (it == request->end() || !it->is_boolean()) {
        return rejected(argument_error(kCommand, kKey, fmt::format("`{}` must be true or false", flag)));
      }
    }
    auto job = request->find("printer_info");
    if (job == request->end() || !job->is_object()) {
      return rejected(argument_error(kCommand, kKey, "`printer_info` must be a print job object"));
    }
    return print_job(devices, *job);
  });
}

std::span<const PluginCommand> plugin_commands() { return kCommands; }

}  // namespace pos::platform::thermal_printer
