/*
 * Turns a receipt page into a window: the HTML is logged by size, written to the private runtime
 * folder, and its path is handed to the window host as a file URL.
 */
#include "core/hardware/html_receipt.h"

#include <fmt/format.h>

#include "core/hardware/private_files.h"

namespace pos {
namespace {

bool is_plain_url_path_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/': case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string file_url_for_path(const std::filesystem::path& path) {
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (is_plain_url_path_byte(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

Status print_html_receipt(const HardwareHandle& handle, const std::string& html,
                          const std::string& title) {
  log_hardware_command(handle,
                       fmt::format("print_html_receipt title={} html_bytes={}", title, html.size()));
  // The folder is checked on each call, before anything is written, because replace_private_file
  // relies on that check.
  auto dir = private_runtime_dir(handle.app_data_dir);
  if (!dir) return std::move(dir).error();
  auto file = replace_private_file(*dir, kHtmlReceiptFileName, html);
  if (!file) return std::move(file).error();
  if (handle.windows == nullptr) return fail("no window host to show the receipt");
  return handle.windows->create_window({kReceiptWindowLabel, file_url_for_path(*file), title,
                                        kReceiptWindowWidth, kReceiptWindowHeight});
}

}  // namespace pos
