/*
 * Turns a print job that has already been read into one ESC/POS byte stream. An Encoder walks the
 * sections in order, picks the encode overload for the section's type and appends to a single
 * buffer. The ranges of the numbers are not tested again here; the code relies on the reader
 * having kept them within what a command byte can carry. The first section that reports a fault
 * ends the run and the bytes gathered so far are dropped. Raster output is a free function, so it
 * can also be used without a job.
 */
#include "core/hardware/thermal_printer/escpos_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/hardware/cash_drawer.h"
#include "core/hardware/thermal_printer/printer_text.h"

namespace pos::thermal_printer {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t GS = 0x1D;
constexpr uint8_t LF = 0x0A;

class Encoder {
 public:
  // The job is held by reference and must outlive the encoder.
  explicit Encoder(const PrintJob& job) : job_(job), paper_(paper_geometry(job.paper)) {}

  Result<std::vector<uint8_t>> run() {
    // ESC @ resets the printer, so the code page has to be chosen after it.
    put({ESC, '@', ESC, 't', job_.code_page});
    for (size_t i = 0; i < job_.sections.size(); ++i) {
      // A new section type needs its own encode overload, or this visit does not compile.
      std::string fault = std::visit([this](const auto& section) { return encode(section); },
                                     job_.sections[i]);
      // Only an image can fail once the job has been read.
      if (!fault.empty()) {
        return fail(fmt::format("Invalid print job: section {} (Image): {}", i + 1, fault));
      }
    }
    // The buffer is moved out, so an encoder is good for one run.
    return std::move(out_);
  }

 private:
  // Takes ints so that characters, constants and job values can be mixed in one list. Each is cut
  // to its low byte, so larger values have to be split by the caller.
  void put(std::initializer_list<int> bytes) {
    for (int byte : bytes) out_.push_back(static_cast<uint8_t>(byte));
  }
  void put(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  std::string printable(std::string_view text) const { return printable_text(text, job_.encoding); }

  // Left sends nothing, as it is the state after ESC @ and after each reset. The enum's numeric
  // value is the command's argument, so its values must not be renumbered freely.
  void set_align(Align align) {
    if (align != Align::Left) put({ESC, 'a', static_cast<int>(align)});
  }
  void reset_align(Align align) {
    if (align != Align::Left) put({ESC, 'a', 0});
  }
  void set_bold(bool bold) {
    if (bold) put({ESC, 'E', 1});
  }
  void reset_bold(bool bold) {
    if (bold) put({ESC, 'E', 0});
  }

  void set_style(const TextStyle& style) {
    set_align(style.align);
    set_bold(style.bold);
    if (style.double_size) put({GS, '!', 0x11});
    if (style.font_b) put({ESC, 'M', 1});
  }
  // Undoes just what set_style switched on, in reverse order; both must be given the same style.
  void reset_style(const TextStyle& style) {
    if (style.font_b) put({ESC, 'M', 0});
    if (style.double_size) put({GS, '!', 0});
    reset_bold(style.bold);
    reset_align(style.align);
  }

  // Each returns an empty text, or the fault that refuses the job.
  std::string encode(const TextSection& section) {
    set_style(section.style);
    put(printable(section.text));
    // The line feed prints the line, so it has to come before the reset; alignment in particular
    // applies to whole lines.
    put({LF});
    reset_style(section.style);
    return {};
  }

  // The shell's own drawer pulse, so the drawer opens the same way from a receipt.
  std::string encode(const DrawerPulseSection&) {
    out_.insert(out_.end(), kDrawerPulse.begin(), kDrawerPulse.end());
    return {};
  }

  // The character is converted first and the repeated text then cut to the paper's width, so a
  // conversion that yields more than one character cannot make the rule wrap.
  std::string encode(const LineSection& section) {
    std::string character = printable(section.character);
    std::string line;
    for (int i = 0; i < paper_.characters; ++i) line += character;
    put(split_characters(line, static_cast<size_t>(paper_.characters)).front());
    put({LF});
    return {};
  }

  std::string encode(const FeedSection& section) {
    put({ESC, 'd', section.lines});
    return {};
  }

  std::string encode(const CutSection& section) {
    // The feed comes before the cut, to move the last printed lines past the blade.
    if (section.feed > 0) put({ESC, 'd', section.feed});
    put({GS, 'V', section.partial ? 1 : 0});
    return {};
  }

  // Decoding comes first, so a bad image returns its fault before this section has added a byte.
  std::string encode(const ImageSection& section) {
    auto grey = decode_grey_image(section.kind, section.bytes, section.max_width);
    if (!grey) return grey.error().message;
    set_align(section.align);
    append_raster(out_, section.dithering ? dithered_raster(*grey) : threshold_raster(*grey));
    reset_align(section.align);
    return {};
  }

  // GS ( k: model, module size, error correction, store the data, print the stored symbol.
  std::string encode(const QrSection& section) {
    constexpr std::string_view kLevels = "LMQH";
    set_align(section.align);
    put({GS, '(', 'k', 4, 0, 0x31, 0x41, 0x30 + section.model, 0});
    put({GS, '(', 'k', 3, 0, 0x31, 0x43, section.size});
    // The level is sent as '0' plus its position in kLevels: 'M' is at 1 and goes out as 0x31. The
    // order of the letters therefore matters.
    put({GS, '(', 'k', 3, 0, 0x31, 0x45, 0x30 + static_cast<int>(kLevels.find(section.error_correction))});
    // The length also counts the three bytes 0x31 0x50 0x30 that precede the data, and goes low
    // byte first. 300 bytes of data give 303, sent as 0x2F 0x01.
    size_t stored = section.data.size() + 3;
    put({GS, '(', 'k', static_cast<int>(stored & 0xFF), static_cast<int>(stored >> 8), 0x31, 0x50, 0x30});
    put(section.data);
    put({GS, '(', 'k', 3, 0, 0x31, 0x51, 0x30});
    reset_align(section.align);
    return {};
  }

  // GS k 73: CODE128 with its data led by "{B" (code set B), a literal "{" written "{{".
  std::string encode(const BarcodeSection& section) {
    // Data A{B becomes {BA{{B, six bytes. The length byte below counts this expanded form, which
    // read_barcode has limited to 255.
    std::string data = "{B";
    for (char c : section.data) {
      data += c;
      if (c == '{') data += c;
    }
    set_align(section.align);
    // These settings apply to barcodes that follow, so they precede the symbol. They are not
    // reset, but each barcode section sends its own.
    put({GS, 'w', section.width, GS, 'h', section.height, GS, 'H', static_cast<int>(section.text_position)});
    put({GS, 'k', 73, static_cast<int>(data.size())});
    put(data);
    reset_align(section.align);
    return {};
  }

  std::string encode(const TableSection& section) {
    // The header is printed like any other row; its bold comes from the cells, where the reader
    // put it.
    if (!section.header.empty()) table_row(section, section.header);
    for (const auto& row : section.body) table_row(section, row);
    return {};
  }

  // One row of cells, each on as many printed lines as its text needs (one when truncated).
  void table_row(const TableSection& table, const std::vector<TableCell>& cells) {
    std::vector<std::vector<std::string>> pieces;
    size_t lines = 1;
    for (size_t column = 0; column < cells.size(); ++column) {
      auto width = static_cast<size_t>(table.column_widths[column]);
      auto cut = split_characters(printable(cells[column].text), width);
      // Keeps the first piece, which holds the row to one line.
      if (table.truncate) cut.resize(1);
      lines = std::max(lines, cut.size());
      pieces.push_back(std::move(cut));
    }
    for (size_t line = 0; line < lines; ++line) {
      for (size_t column = 0; column < cells.size(); ++column) {
        // A cell that has run out of text is still padded to its full width, so the columns to its
        // right stay in place.
        const std::string piece = line < pieces[column].size() ? pieces[column][line] : "";
        // Bold is switched per piece, so a bold cell does not carry over into its neighbour or the
        // next line.
        set_bold(cells[column].bold);
        put(fit_characters(piece, static_cast<size_t>(table.column_widths[column]), cells[column].align));
        reset_bold(cells[column].bold);
      }
      put({LF});
    }
  }

  const PrintJob& job_;
  PaperGeometry paper_;
  std::vector<uint8_t> out_;
};

}  // namespace

// `raster.bits` must hold height times bytes_per_row bytes, row after row. A height of 600 goes
// out as bands of 255, 255 and 90 rows; a height of 0 adds nothing.
void append_raster(std::vector<uint8_t>& out, const Raster& raster) {
  auto row_bytes = static_cast<size_t>(raster.bytes_per_row);
  for (int first = 0; first < raster.height; first += kRasterBandRows) {
    int rows = std::min(kRasterBandRows, raster.height - first);
    // Both sizes go low byte first, the width in bytes and not in dots: 576 dots are 72 bytes per
    // row, sent as 72 and 0.
    const uint8_t header[] = {GS, 'v', '0', 0,
                              static_cast<uint8_t>(row_bytes & 0xFF), static_cast<uint8_t>(row_bytes >> 8),
                              static_cast<uint8_t>(rows & 0xFF), static_cast<uint8_t>(rows >> 8)};
    out.insert(out.end(), std::begin(header), std::end(header));
    auto begin = raster.bits.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(first) * row_bytes);
    out.insert(out.end(), begin, begin + static_cast<ptrdiff_t>(static_cast<size_t>(rows) * row_bytes));
  }
}

Result<std::vector<uint8_t>> encode_print_job(const PrintJob& job) { return Encoder(job).run(); }

}  // namespace pos::thermal_printer
