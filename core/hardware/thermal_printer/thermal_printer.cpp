/*
 * Puts the printer functions behind a table of named commands that take and return JSON. Each
 * handler checks the shape of its arguments, calls the list, check or print code, and gives back a
 * value or an error. Both printing commands share one path: read the job, encode it, send it.
 * Handler bodies run inside guarded, so an exception leaves as an ordinary error.
 */
#include "core/hardware/thermal_printer/thermal_printer.h"

#include <fmt/format.h>

#include <array>
#include <exception>

#include "core/hardware/thermal_printer/escpos_encoder.h"
#include "core/hardware/thermal_printer/print_job.h"
#include "core/hardware/thermal_printer/printer_list.h"
#include "core/hardware/thermal_printer/printer_transport.h"

namespace pos::thermal_printer {
namespace {

Error argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
}

// The argument `key` when it is an object, else the argument error.
Result<const Json*> object_argument(const Json& args, std::string_view command, std::string_view key) {
  // The object test comes first, so the key is looked up only in an object.
  if (!args.is_object() || !args.contains(key)) {
    return argument_error(command, key, fmt::format("command {} missing required key {}", command, key));
  }
  const Json& value = args.at(std::string(key));
  if (!value.is_object()) return argument_error(command, key, "expected an object");
  // The pointer refers into args, so it is valid only while the caller's args live.
  return &value;
}

// Each stage stops the job at its first error. Sending starts only after the whole job is read and
// encoded, so a fault in a late section leaves nothing half printed. Success is a JSON null.
Result<Json> print_job(const PrinterDevices& devices, const Json& request) {
  auto job = read_print_job(request);
  if (!job) return std::move(job).error();
  auto bytes = encode_print_job(*job);
  if (!bytes) return std::move(bytes).error();
  if (Status sent = send_to_printer(devices, job->printer, *bytes); !sent) return std::move(sent).error();
  return Json(nullptr);
}

// Exceptions stay inside the plug-in: whatever escapes a body becomes its rejection.
template <typename Body>
Result<Json> guarded(Body body) {
  // An error the body returns passes through unchanged; only a thrown one is turned into a message
  // here.
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("thermal printer task failed");
  }
}

constexpr std::array<PluginCommand, 4> kCommands = {{
    {"check_thermal_printer", check_thermal_printer},
    {"list_thermal_printers", list_thermal_printers},
    {"print_thermal_printer", print_thermal_printer},
    {"test_thermal_printer", test_thermal_printer},
}};

}  // namespace

PrinterDevices system_printer_devices() {
  return PrinterDevices{make_system_hardware_handle(nullptr), "/dev/usb"};
}

Result<Json> list_thermal_printers(const PrinterDevices& devices, const Json&) {
  return guarded([&]() -> Result<Json> {
    // Starts as an array, so a till without printers answers with an empty list and not null. The
    // order of list_printers is kept, which leaves the default choice first.
    Json printers = Json::array();
    for (const auto& entry : list_printers(devices)) {
      printers.push_back({{"name", entry.name},
                          {"interface_type", entry.interface_type},
                          {"identifier", entry.identifier},
                          {"status", entry.status}});
    }
    return printers;
  });
}

Result<Json> check_thermal_printer(const PrinterDevices& devices, const Json& args) {
  return guarded([&]() -> Result<Json> {
    // Tested in this order so that at() is reached only for a key that exists, and get only for a
    // string.
    if (!args.is_object() || !args.contains("printer") || !args.at("printer").is_string()) {
      return argument_error("check_thermal_printer", "printer", "expected the printer's name");
    }
    PrinterCheck check = check_printer(devices, args.at("printer").get<std::string>());
    // An unknown or unready printer is a normal answer, not an error; only malformed arguments or
    // an exception reject the command.
    return Json{{"found", check.found}, {"ready", check.ready}};
  });
}

Result<Json> print_thermal_printer(const PrinterDevices& devices, const Json& args) {
  return guarded([&]() -> Result<Json> {
    auto request = object_argument(args, "print_thermal_printer", "printJobRequest");
    if (!request) return std::move(request).error();
    // The first star opens the Result, the second follows the pointer into args.
    return print_job(devices, **request);
  });
}

Result<Json> test_thermal_printer(const PrinterDevices& devices, const Json& args) {
  // Every flag must be present and boolean. They are checked in this order, and the first that
  // fails is the one named in the error.
  static constexpr std::array<std::string_view, 7> kFlags = {
      "include_text", "include_text_styles", "include_alignment", "include_separators",
      "include_qr",   "cut_paper",           "test_feed"};
  constexpr std::string_view kCommand = "test_thermal_printer";
  constexpr std::string_view kKey = "printTestRequest";
  return guarded([&]() -> Result<Json> {
    auto request = object_argument(args, kCommand, kKey);
    if (!request) return std::move(request).error();
    const Json& test = **request;
    for (std::string_view flag : kFlags) {
      auto it = test.find(flag);
      if (it == test.end() || !it->is_boolean()) {
        return argument_error(kCommand, kKey, fmt::format("`{}` must be true or false", flag));
      }
    }
    auto job = test.find("printer_info");
    if (job == test.end() || !job->is_object()) {
      return argument_error(kCommand, kKey, "`printer_info` must be a print job object");
    }
    // What is printed comes from printer_info, which goes through the same reading, encoding and
    // sending as an ordinary job.
    return print_job(devices, *job);
  });
}

// The span points at a constant table with static storage, so callers may keep it for the life of
// the program.
std::span<const PluginCommand> plugin_commands() { return kCommands; }

}  // namespace pos::thermal_printer
