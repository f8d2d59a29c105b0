#pragma once
// A receipt-printer job as the page sends it (printer, paper, options and an ordered list of
// one-member section objects), read into typed sections that the ESC/POS encoder walks. A job
// with any fault is refused whole, naming the section by its position counted from 1.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace pos::thermal_printer {

enum class PaperSize { Mm58, Mm72, Mm80 };

struct PaperGeometry {
  int characters;  // a line of font A
  int dots;        // the printable width
};

PaperGeometry paper_geometry(PaperSize paper);

enum class TextEncoding { Utf8, AccentRemover };

// The ESC a argument.
enum class Align : uint8_t { Left = 0, Center = 1, Right = 2 };

struct TextStyle {
  Align align = Align::Left;
  bool bold = false;
  bool double_size = false;
  bool font_b = false;
};

// `Title` and `Text`: one or more lines, as given.
struct TextSection {
  std::string text;
  TextStyle style;
};

// The receipt's drawer text, which stands for the standard drawer-kick pulse.
struct DrawerPulseSection {};

struct LineSection {
  std::string character;
};

struct FeedSection {
  int lines = 0;
};

struct CutSection {
  bool partial = false;
  int feed = 0;
};

enum class ImageKind { Png, Jpeg };

struct ImageSection {
  ImageKind kind = ImageKind::Png;
  std::vector<uint8_t> bytes;  // the decoded data URL
  int max_width = 0;           // dots; already no wider than the paper
  Align align = Align::Left;
  bool dithering = false;
};

struct QrSection {
  std::string data;
  int model = 2;
  int size = 5;
  char error_correction = 'M';
  Align align = Align::Left;
};

// The GS H argument.
enum class BarcodeText : uint8_t { None = 0, Above = 1, Below = 2, Both = 3 };

struct BarcodeSection {
  std::string data;  // printable ASCII, sent as CODE128 code set B
  int width = 2;
  int height = 50;
  BarcodeText text_position = BarcodeText::Below;
  Align align = Align::Left;
};

struct TableCell {
  std::string text;
  Align align = Align::Left;
  bool bold = false;
};

struct TableSection {
  std::vector<int> column_widths;  // characters, one per column
  std::vector<TableCell> header;   // empty: no header row
  std::vector<std::vector<TableCell>> body;
  bool truncate = false;
};

using Section = std::variant<TextSection, DrawerPulseSection, LineSection, FeedSection, CutSection,
                             ImageSection, QrSection, BarcodeSection, TableSection>;

struct PrintJob {
  std::string printer;
  PaperSize paper = PaperSize::Mm80;
  int code_page = 0;
  TextEncoding encoding = TextEncoding::Utf8;
  std::vector<Section> sections;
};

// The GS ( k store limit: the most data bytes one QR symbol may hold.
inline constexpr size_t kQrStoreLimit = 7089;

// Refused with "Invalid print job: …"; a section's fault reads "section <n> (<kind>): …".
Result<PrintJob> read_print_job(const nlohmann::json& job);

}  // namespace pos::thermal_printer
