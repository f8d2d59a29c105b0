#include "desktop/app_config/app_identity.h"

namespace pos::app_config {
namespace {

constexpr size_t kIconBytes = kDefaultIconSide * kDefaultIconSide * 4;

// Our own mark: a rounded square in the brand's deep blue carrying a white ring with a short tail
// (a "Q"), drawn pixel by pixel so no picture file is needed.
constexpr std::array<uint8_t, kIconBytes> draw_default_icon() {
  constexpr Rgba kClear{0, 0, 0, 0};
  constexpr Rgba kBlue{29, 78, 216, 255};
  constexpr Rgba kWhite{255, 255, 255, 255};
  std::array<uint8_t, kIconBytes> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Twice the distance from the centre, so pixel centres fall on whole numbers.
      int dx = 2 * x + 1 - 16;
      int dy = 2 * y + 1 - 16;
      int corner_x = dx < -10 ? dx + 10 : (dx > 10 ? dx - 10 : 0);
      int corner_y = dy < -10 ? dy + 10 : (dy > 10 ? dy - 10 : 0);
      bool inside_square = dx >= -15 && dx <= 15 && dy >= -15 && dy <= 15 && corner_x * corner_x + corner_y * corner_y <= 25;
      int ring = dx * dx + dy * dy;
      bool on_ring = ring >= 36 && ring <= 100;
      bool on_tail = x == y && x >= 10 && x <= 13;
      Rgba color = !inside_square ? kClear : (on_ring || on_tail ? kWhite : kBlue);
      size_t at = static_cast<size_t>(y * 16 + x) * 4;
      pixels[at] = color.red;
      pixels[at + 1] = color.green;
      pixels[at + 2] = color.blue;
      pixels[at + 3] = color.alpha;
    }
  }
  return pixels;
}

constexpr std::array<uint8_t, kIconBytes> kDefaultIcon = draw_default_icon();

}  // namespace

WindowConfig main_window_config() {
  WindowConfig window;
  window.label = "main";
  window.create = true;
  window.url = "index.html";
  window.title = std::string(kProductName);
  // Small for the boot screen; the page enlarges or maximises the window once it knows the till's state.
  window.width = 560;
  window.height = 360;
  window.min_width = 520;
  window.min_height = 340;
  window.center = true;
  // The page draws its own title bar and drag regions.
  window.decorations = false;
  window.background_color = Rgba{239, 246, 255, 255};
  return window;
}

BuildSettings build_settings() { return {"http://localhost:5180/", "frontend/dist"}; }

BundleSettings bundle_settings() { return {{"icons/icon.ico"}}; }

PackageInfo package_info() { return {std::string(kPackageName), std::string(kAppVersionText), "", ""}; }

const std::array<uint8_t, kIconBytes>& default_window_icon() { return kDefaultIcon; }

}  // namespace pos::app_config
