#pragma once
// A receipt given as HTML, shown in a small window of its own ("receipt-print"). The page file
// lives in the till's private runtime folder, not the shared temporary folder, so no other local
// user can plant a link under its name or swap the page.
#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/hardware/hardware_handle.h"

namespace pos {

inline constexpr const char* kHtmlReceiptFileName = "pos_receipt.html";
inline constexpr const char* kReceiptWindowLabel = "receipt-print";
inline constexpr int kReceiptWindowWidth = 400;
inline constexpr int kReceiptWindowHeight = 600;

// Logs the title and the HTML's UTF-8 byte count, replaces pos_receipt.html with `html` and asks
// the window host for the window; fails with the file system's or the host's error text (the
// file is replaced even when the window is refused). Does not wait for the page.
Status print_html_receipt(const HardwareHandle& handle, const std::string& html,
                          const std::string& title);

// "file://" and the absolute path, with the bytes a URL path cannot hold percent-encoded.
std::string file_url_for_path(const std::filesystem::path& path);

}  // namespace pos
