/*
 * Checks a JSON print job and turns it into typed sections, with defaults filled in and numbers
 * held to their ranges, so that the encoder need not check them again. Reading goes top down from
 * job to section to row to cell, and a Members object at each level fetches values and words the
 * faults. The first fault is thrown and ends the whole read, so a job is accepted complete or not
 * at all. The paper size is read before the sections because image widths and table columns depend
 * on it.
 */
#include "core/hardware/thermal_printer/print_job.h"

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

namespace pos::thermal_printer {
namespace {

using nlohmann::json;

// Thrown only inside this file and caught in read_print_job: a reader several calls deep can
// give up without every helper passing the fault up by hand.
struct JobFault {
  // Holds the fault without the "Invalid print job: " lead, which read_print_job puts in front.
  std::string text;
};

[[noreturn]] void fault(std::string text) { throw JobFault{std::move(text)}; }

// The drawer text of the receipt: ESC "p" NUL U+00FA.
constexpr std::string_view kDrawerText{"\x1Bp\0\xC3\xBA", 5};

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The members of one object, each read once, with the faults named after `where`.
class Members {
 public:
  // Keeps a reference to the object, so the JSON must outlive the reader. `where` is put straight
  // before the member's name and so brings its own colon and space.
  Members(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Gives null for an absent key but a pointer for a JSON null. Callers that take null as absent
  // test for it themselves; for the others it is a value of the wrong type.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // With `where` "section 2 (Feed): " this gives: section 2 (Feed): `value` must be a whole number
  // from 0 to 255. It does not return, which is why callers go on without an else.
  [[noreturn]] void bad(std::string_view key, std::string_view wanted) const {
    fault(fmt::format("{}`{}` must be {}", where_, key, wanted));
  }

  const json& required(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) fault(fmt::format("{}`{}` is missing", where_, key));
    return *value;
  }

  std::string text(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_string()) bad(key, "a text");
    return value.get<std::string>();
  }

  std::optional<std::string> optional_text(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) bad(key, "a text");
    return value->get<std::string>();
  }

  bool flag(std::string_view key, bool fallback) const {
    const json* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) bad(key, "true or false");
    return value->get<bool>();
  }

  // The range applies to a given value; the default is left to the caller, usually through
  // value_or.
  std::optional<int> optional_integer(std::string_view key, int low, int high) const {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    return integer_value(key, *value, low, high);
  }

  int integer(std::string_view key, int low, int high) const {
    return integer_value(key, required(key), low, high);
  }

  // One of `choices` (`key` absent gives `fallback`).
  template <typename T, size_t N>
  T choice(std::string_view key, const std::array<std::pair<std::string_view, T>, N>& choices,
           std::type_identity_t<std::optional<T>> fallback) const {
    // Without a fallback the key is required and its absence is a fault; with one, absence gives
    // the fallback. A value that is present but not in the list is a fault either way.
    const json* value = fallback ? find(key) : &required(key);
    if (value == nullptr) return *fallback;
    if (value->is_string()) {
      for (const auto& [name, result] : choices) {
        if (value->get_ref<const std::string&>() == name) return result;
      }
    }
    std::string names;
    for (size_t i = 0; i < N; ++i) {
      // Joins the names for the message: three choices read "Mm58", "Mm72" or "Mm80", and a single
      // choice stands alone.
      names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + fmt::format("\"{}\"", choices[i].first);
    }
    bad(key, names);
  }

  const std::string& where() const { return where_; }

  // A JSON number with no fraction (150 or 150.0) within [low, high].
  int integer_value(std::string_view key, const json& value, int low, int high) const {
    std::string wanted = fmt::format("a whole number from {} to {}", low, high);
    if (!value.is_number()) bad(key, wanted);
    // Going through double lets 150 and 150.0 pass alike while 2.5 fails the floor test. The range
    // test must come before the cast, since casting a double beyond int is undefined.
    double number = value.get<double>();
    if (std::floor(number) != number || number < low || number > high) bad(key, wanted);
    return static_cast<int>(number);
  }


 private:
  const json& object_;
  std::string where_;
};

constexpr std::array<std::pair<std::string_view, Align>, 3> kAligns = {
    {{"left", Align::Left}, {"center", Align::Center}, {"right", Align::Right}}};

Align read_align(const Members& members) { return members.choice("align", kAligns, Align::Left); }

// `style` comes in with the section's defaults, and a member that is present replaces its own
// part. A Title with only "bold": false keeps the rest of the title's look.
TextStyle read_styles(const Members& section, TextStyle style) {
  const json* styles = section.find("styles");
  if (styles == nullptr || styles->is_null()) return style;
  if (!styles->is_object()) section.bad("styles", "an object");
  Members members(*styles, section.where() + "styles: ");
  style.align = members.choice("align", kAligns, style.align);
  style.bold = members.flag("bold", style.bold);
  style.double_size = members.choice<bool, 2>("size", {{{"normal", false}, {"double", true}}},
                                              style.double_size);
  style.font_b = members.choice<bool, 2>("font", {{{"A", false}, {"B", true}}}, style.font_b);
  return style;
}

Section read_text(const Members& members, TextStyle defaults) {
  std::string text = members.text("text");
  // The whole text must match; the drawer bytes inside a longer text print as text. Title and Text
  // both pass here, and `styles` is not looked at for a pulse.
  if (text == kDrawerText) return DrawerPulseSection{};
  return TextSection{std::move(text), read_styles(members, defaults)};
}

Section read_line(const Members& members) {
  std::string character = members.text("character");
  glong count = g_utf8_strlen(character.c_str(), static_cast<gssize>(character.size()));
  // The count is meaningful only for valid UTF-8, so validity is tested first. An empty text
  // counts 0 and stops before character[0] is read. "é" is two bytes but one character and passes.
  if (!g_utf8_validate(character.c_str(), static_cast<gssize>(character.size()), nullptr) ||
      count != 1 || static_cast<unsigned char>(character[0]) < 0x20 || character == "\x7F") {
    members.bad("character", "one printable character");
  }
  return LineSection{std::move(character)};
}

Section read_feed(const Members& members) {
  // Called for its check alone: the key must be present and be "lines", and the result is dropped.
  members.choice<int, 1>("feed_type", {{{"lines", 0}}}, std::nullopt);
  // ESC d carries the count in one byte, hence the limit of 255.
  return FeedSection{members.integer("value", 0, 255)};
}

Section read_cut(const Members& members) {
  // `mode` has to be given, while `feed` may be left out and then means no feed before the cut.
  bool partial = members.choice<bool, 2>("mode", {{{"full", false}, {"partial", true}}}, std::nullopt);
  return CutSection{partial, members.optional_integer("feed", 0, 255).value_or(0)};
}

// Blanks and line breaks are dropped first, so wrapped base64 is accepted. GLib's decoder skips
// characters it does not know, so they are refused here instead of silently changing the data. A
// text with nothing left, or whose length is not a multiple of four, gives no result.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    if (!allowed) return std::nullopt;
    compact.push_back(c);
  }
  if (compact.empty() || compact.size() % 4 != 0) return std::nullopt;
  gsize length = 0;
  guchar* decoded = g_base64_decode(compact.c_str(), &length);
  // Copied into the vector before GLib's buffer is released.
  std::vector<uint8_t> bytes(decoded, decoded + length);
  g_free(decoded);
  return bytes;
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Only PNG and JPEG, and only inline: the plug-in never fetches an address, and the pixel data
// reaches just the decoder its signature names.
Section read_image(const Members& members, const PaperGeometry& paper) {
  constexpr std::string_view kWanted = "a PNG or JPEG data URL";
  std::string data = members.text("data");
  size_t comma = data.find(',');
  // Just the part before the comma is lowered, because base64 is case-sensitive. Without a comma
  // this takes the whole text, and the next test refuses it before `comma` is used as a position.
  std::string header = lower_ascii(std::string_view(data).substr(0, comma));
  // 12 is the length of "data:" plus ";base64". The minimum keeps the two from overlapping and the
  // subtraction of 7 below from going under zero.
  if (comma == std::string::npos || header.rfind("data:", 0) != 0 || header.size() < 12 ||
      header.compare(header.size() - 7, 7, ";base64") != 0) {
    members.bad("data", kWanted);
  }
  // The type ends at the first semicolon: "data:image/png;base64" gives "image/png". Parameters
  // between the type and ";base64" are ignored.
  std::string media_type = header.substr(5, header.find(';') - 5);
  if (media_type != "image/png" && media_type != "image/jpeg" && media_type != "image/jpg") {
    members.bad("data", kWanted);
  }
  auto bytes = decode_base64(std::string_view(data).substr(comma + 1));
  if (!bytes) members.bad("data", kWanted);
  ImageSection image;
  // The kind follows the leading bytes, not the media type, so a JPEG labelled image/png is still
  // read as JPEG. The size tests come first to keep the comparisons inside the data.
  if (bytes->size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), bytes->begin())) {
    image.kind = ImageKind::Png;
  } else if (bytes->size() >= 3 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8 && (*bytes)[2] == 0xFF) {
    image.kind = ImageKind::Jpeg;
  } else {
    members.bad("data", kWanted);
  }
  image.bytes = std::move(*bytes);
  // The paper's width is both the default and the ceiling: on Mm58, with 384 dots, 500 becomes
  // 384, 200 stays 200 and no value gives 384.
  image.max_width = std::min(members.optional_integer("max_width", 1, 1 << 20).value_or(paper.dots),
                             paper.dots);
  image.align = read_align(members);
  image.dithering = members.flag("dithering", false);
  // "normal" is the one size accepted; the result is dropped, but another value refuses the job.
  members.choice<int, 1>("size", {{{"normal", 0}}}, 0);
  return image;
}

Section read_qr(const Members& members) {
  QrSection qr;
  qr.data = members.text("data");
  if (qr.data.empty()) members.bad("data", "a text that is not empty");
  // The limit is in bytes, so a character outside ASCII uses up more than one.
  if (qr.data.size() > kQrStoreLimit) {
    fault(fmt::format("{}`data` holds {} bytes, more than the printer's QR store of {}",
                      members.where(), qr.data.size(), kQrStoreLimit));
  }
  qr.model = members.optional_integer("model", 1, 2).value_or(2);
  qr.size = members.optional_integer("size", 1, 16).value_or(5);
  // The letter is kept as it is; the encoder looks up its position to get the command's number.
  qr.error_correction = members.choice<char, 4>(
      "error_correction", {{{"L", 'L'}, {"M", 'M'}, {"Q", 'Q'}, {"H", 'H'}}}, 'M');
  qr.align = read_align(members);
  return qr;
}

// CODE128 code set B takes the printable ASCII characters; "{" is its escape and goes doubled,
// and the whole "{B" + data must fit one GS k length byte.
Section read_barcode(const Members& members) {
  BarcodeSection barcode;
  // Accepts an absent type or "CODE128", and refuses the rest before the data is looked at.
  members.choice<int, 1>("barcode_type", {{{"CODE128", 0}}}, 0);
  barcode.data = members.text("data");
  if (barcode.data.empty() ||
      !std::all_of(barcode.data.begin(), barcode.data.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    members.bad("data", "printable ASCII characters");
  }
  // Counts what the encoder will send: two bytes of lead, the data, and one more for each "{". 253
  // plain characters make 255 and pass; 250 characters with four "{" among them make 256 and do
  // not.
  size_t sent = 2 + barcode.data.size() + std::count(barcode.data.begin(), barcode.data.end(), '{');
  if (sent > 255) members.bad("data", "at most 253 characters");
  barcode.width = members.optional_integer("width", 2, 6).value_or(2);
  barcode.height = members.optional_integer("height", 1, 255).value_or(50);
  barcode.text_position = members.choice<BarcodeText, 4>(
      "text_position",
      {{{"none", BarcodeText::None}, {"above", BarcodeText::Above}, {"below", BarcodeText::Below},
        {"both", BarcodeText::Both}}},
      BarcodeText::Below);
  barcode.align = read_align(members);
  return barcode;
}

// A cell is an object with `text` and optional `styles` (`align`, `bold`), or a plain text.
TableCell read_cell(const json& value, const std::string& where, bool bold) {
  // `bold` is the row's default, true for headers. A plain text takes it as it is, while an object
  // can override it in its styles.
  if (value.is_string()) return TableCell{value.get<std::string>(), Align::Left, bold};
  if (!value.is_object()) fault(where + "must be a text or an object with `text`");
  Members cell(value, where);
  // The other style members are checked as well, so a wrong `size` in a cell is still a fault, but
  // only alignment and bold are kept.
  TextStyle style = read_styles(cell, TextStyle{Align::Left, bold, false, false});
  return TableCell{cell.text("text"), style.align, style.bold};
}

std::vector<TableCell> read_row(const json& value, const std::string& where, size_t columns,
                                bool bold) {
  if (!value.is_array()) fault(where + "must be a list of cells");
  // More cells than columns is a fault, while a shorter row is allowed and filled up below.
  if (value.size() > columns) fault(fmt::format("{}has {} cells for {} columns", where, value.size(), columns));
  std::vector<TableCell> row;
  for (size_t i = 0; i < value.size(); ++i) {
    row.push_back(read_cell(value[i], fmt::format("{}cell {}: ", where, i + 1), bold));
  }
  // Filling up with default cells gives rows exactly as many cells as there are column widths,
  // which the encoder uses to index them.
  row.resize(columns);
  return row;
}

Section read_table(const Members& members, const PaperGeometry& paper) {
  TableSection table;
  // At most one column per character of the line, so an even share is at least one character wide.
  int columns = members.integer("columns", 1, paper.characters);
  if (const json* widths = members.find("column_widths"); widths != nullptr && !widths->is_null()) {
    // The list must match the column count exactly, as the encoder looks widths up by column
    // number.
    if (!widths->is_array() || widths->size() != static_cast<size_t>(columns)) {
      members.bad("column_widths", fmt::format("a list of {} widths", columns));
    }
    for (const json& width : *widths) {
      table.column_widths.push_back(members.integer_value("column_widths", width, 1, 255));
    }
  } else {
    // Shares of the line; the first column, usually the label, takes what does not divide.
    table.column_widths.assign(static_cast<size_t>(columns), paper.characters / columns);
    // Five columns on Mm80 share 48 characters: 9 each with 3 left over, so the widths are 12, 9,
    // 9, 9 and 9.
    table.column_widths[0] += paper.characters % columns;
  }
  if (const json* header = members.find("header"); header != nullptr && !header->is_null()) {
    // An absent or null header stays an empty list, which the encoder takes as no header line.
    table.header = read_row(*header, members.where() + "header: ", static_cast<size_t>(columns), true);
  }
  const json& body = members.required("body");
  if (!body.is_array()) members.bad("body", "a list of rows");
  for (size_t i = 0; i < body.size(); ++i) {
    // Rows are counted from 1 in fault texts, as sections and cells are.
    table.body.push_back(read_row(body[i], fmt::format("{}row {}: ", members.where(), i + 1),
                                  static_cast<size_t>(columns), false));
  }
  table.truncate = members.flag("truncate", false);
  return table;
}

Section read_section(const json& entry, size_t position, const PaperGeometry& paper) {
  // The single member's name is the section's kind and its value the settings, as in {"Feed":
  // {"feed_type": "lines", "value": 3}}.
  if (!entry.is_object() || entry.size() != 1) {
    fault(fmt::format("section {}: must be an object with one member", position));
  }
  const std::string& kind = entry.begin().key();
  const json& body = entry.begin().value();
  std::string where = fmt::format("section {} ({}): ", position, kind);
  static constexpr std::array<std::string_view, 9> kKinds = {
      "Title", "Text", "Line", "Feed", "Cut", "Image", "Qr", "Barcode", "Table"};
  // Tested before the body, so a misspelt kind is reported as such whatever it holds. The final
  // return also depends on it: a kind that passes here and matches none of the tests below has to
  // be Table, so a new kind needs both a list entry and a branch.
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    fault(fmt::format("section {}: unknown section \"{}\"", position, kind));
  }
  if (!body.is_object()) fault(where + "must be an object");
  Members members(body, where);
  // Title and Text share one reader and differ in the default style handed to it.
  if (kind == "Title") return read_text(members, TextStyle{Align::Center, true, true, false});
  if (kind == "Text") return read_text(members, TextStyle{});
  if (kind == "Line") return read_line(members);
  if (kind == "Feed") return read_feed(members);
  if (kind == "Cut") return read_cut(members);
  if (kind == "Image") return read_image(members, paper);
  if (kind == "Qr") return read_qr(members);
  if (kind == "Barcode") return read_barcode(members);
  return read_table(members, paper);
}

PrintJob read_job(const json& request) {
  if (!request.is_object()) fault("the job must be an object");
  Members job(request, "");
  PrintJob read;
  read.printer = job.text("printer");
  read.paper = job.choice<PaperSize, 3>(
      "paper_size",
      {{{"Mm58", PaperSize::Mm58}, {"Mm72", PaperSize::Mm72}, {"Mm80", PaperSize::Mm80}}},
      std::nullopt);
  // Absent or null options leave the PrintJob's own defaults in place.
  if (const json* options = job.find("options"); options != nullptr && !options->is_null()) {
    if (!options->is_object()) job.bad("options", "an object");
    Members members(*options, "options: ");
    read.code_page = members.optional_integer("code_page", 0, 255).value_or(0);
    read.encoding = members.choice<TextEncoding, 2>(
        "encode", {{{"UTF_8", TextEncoding::Utf8}, {"ACCENT_REMOVER", TextEncoding::AccentRemover}}},
        TextEncoding::Utf8);
    // False is accepted, so a caller may send the member; true refuses the job instead of printing
    // in another encoding.
    if (members.flag("use_gbk", false)) members.bad("use_gbk", "false (GBK is not supported)");
  }
  const json& sections = job.required("sections");
  if (!sections.is_array()) job.bad("sections", "a list");
  // Worked out once from the paper size and passed down to the image and table readers.
  PaperGeometry paper = paper_geometry(read.paper);
  for (size_t i = 0; i < sections.size(); ++i) {
    read.sections.push_back(read_section(sections[i], i + 1, paper));
  }
  return read;
}

}  // namespace

// Gives characters per line and dots per line. Mm80 leaves the switch and takes the values at the
// end, which also serve a value outside the enum. The encoder uses the same numbers, so tables and
// rules agree with what was checked here.
PaperGeometry paper_geometry(PaperSize paper) {
  switch (paper) {
    case PaperSize::Mm58: return {32, 384};
    case PaperSize::Mm72: return {42, 512};
    case PaperSize::Mm80: break;
  }
  return {48, 576};
}

// Turns a JobFault into an ordinary error result, so callers need no handler for bad input. Other
// exceptions, such as running out of memory, pass through.
Result<PrintJob> read_print_job(const json& job) {
  try {
    return read_job(job);
  } catch (const JobFault& caught) {
    return fail("Invalid print job: " + caught.text);
  }
}

}  // namespace pos::thermal_printer
