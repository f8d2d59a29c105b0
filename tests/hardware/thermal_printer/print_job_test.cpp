/*
 * Reads a print job from JSON into typed sections, or refuses the whole job with one message. That
 * message starts with "Invalid print job: " and then leads to the fault: the section's position
 * counted from 1, its kind, and the member concerned. The first test varies the third section of a
 * sound job, the second varies the job's own members and options. The last one checks the paper
 * sizes and the special text that opens the cash drawer.
 */
#include "core/hardware/thermal_printer/print_job.h"

#include <gtest/gtest.h>

#include "tests/hardware/thermal_printer/thermal_fixture.h"

namespace pos {
namespace {

using nlohmann::json;
using thermal_printer::read_print_job;
using testing_support::image_data_url;
using testing_support::make_job;

const json kTitle = {{"Title", {{"text", "Shop"}}}};

// A job of a title, a line and then `third` as section 3.
std::string refusal_of_third(const json& third) {
  json job = make_job("socket://127.0.0.1", "Mm80",
                      json::array({kTitle, {{"Line", {{"character", "-"}}}}, third}));
  auto read = read_print_job(job);
  // An accepted job comes back as "(read)", which fails the prefix check in the caller and so
  // reports a missing refusal.
  return read ? std::string("(read)") : read.error().message;
}

TEST(PrintJobReader, AFaultySectionRefusesTheJobNamingItsPosition) {
  // This image is sound, so in the case that uses it the width of 0 is the one fault.
  std::string png = image_data_url(2, 2, [](int, int) { return 0; });
  std::string gif = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
  struct Case {
    const char* name;
    json section;
    const char* says;
  };
  // Several cases sit just past a limit: a feed of 256 no longer fits one byte, and 7090 bytes are
  // one more than the QR store holds. Barcode length is judged after braces are doubled, so 200
  // braces count as 400. The limit of 253 leaves room for the {B prefix within a length byte's
  // 255. GIF bytes labelled as PNG are refused, so the content is checked as well as the label. A
  // value of 1.5 is refused, not rounded.
  const std::vector<Case> cases = {
      {"unknown kind", {{"Bogus", {{"text", "x"}}}}, "section 3: unknown section \"Bogus\""},
      {"two members", {{"Text", {{"text", "x"}}}, {"Line", {{"character", "-"}}}}, "section 3: must be an object with one member"},
      {"text missing", {{"Text", {{"styles", {{"bold", true}}}}}}, "section 3 (Text): `text` is missing"},
      {"text a number", {{"Title", {{"text", 5}}}}, "section 3 (Title): `text` must be a text"},
      {"bold a text", {{"Text", {{"text", "x"}, {"styles", {{"bold", "yes"}}}}}}, "section 3 (Text): styles: `bold` must be true or false"},
      {"unknown alignment", {{"Text", {{"text", "x"}, {"styles", {{"align", "middle"}}}}}},
       "section 3 (Text): styles: `align` must be \"left\", \"center\" or \"right\""},
      {"line of two characters", {{"Line", {{"character", "=="}}}}, "section 3 (Line): `character` must be one printable character"},
      {"line of ESC", {{"Line", {{"character", "\x1B"}}}}, "section 3 (Line): `character` must be one printable character"},
      {"feed in dots", {{"Feed", {{"feed_type", "dots"}, {"value", 3}}}}, "section 3 (Feed): `feed_type` must be \"lines\""},
      {"feed of 256", {{"Feed", {{"feed_type", "lines"}, {"value", 256}}}}, "section 3 (Feed): `value` must be a whole number from 0 to 255"},
      {"feed of 1.5", {{"Feed", {{"feed_type", "lines"}, {"value", 1.5}}}}, "section 3 (Feed): `value` must be a whole number"},
      {"cut mode", {{"Cut", {{"mode", "half"}}}}, "section 3 (Cut): `mode` must be \"full\" or \"partial\""},
      {"image from an address", {{"Image", {{"data", "https://example.com/logo.png"}}}}, "section 3 (Image): `data` must be a PNG or JPEG data URL"},
      {"GIF image", {{"Image", {{"data", gif}}}}, "section 3 (Image): `data` must be a PNG or JPEG data URL"},
      {"PNG type over other bytes", {{"Image", {{"data", "data:image/png;base64,R0lGODlhAQABAAAAACw="}}}}, "section 3 (Image): `data` must be a PNG or JPEG data URL"},
      {"broken base64", {{"Image", {{"data", "data:image/png;base64,iVBOR*w0K"}}}}, "section 3 (Image): `data` must be a PNG or JPEG data URL"},
      {"image width 0", {{"Image", {{"data", png}, {"max_width", 0}}}}, "section 3 (Image): `max_width` must be a whole number"},
      {"empty QR", {{"Qr", {{"data", ""}}}}, "section 3 (Qr): `data` must be a text that is not empty"},
      {"QR beyond the store", {{"Qr", {{"data", std::string(7090, 'A')}}}}, "section 3 (Qr): `data` holds 7090 bytes, more than the printer's QR store of 7089"},
      {"QR level", {{"Qr", {{"data", "x"}, {"error_correction", "X"}}}}, "section 3 (Qr): `error_correction` must be \"L\", \"M\", \"Q\" or \"H\""},
      {"QR size 17", {{"Qr", {{"data", "x"}, {"size", 17}}}}, "section 3 (Qr): `size` must be a whole number from 1 to 16"},
      {"barcode of non-ASCII", {{"Barcode", {{"data", "Café"}}}}, "section 3 (Barcode): `data` must be printable ASCII characters"},
      {"barcode with a line feed", {{"Barcode", {{"data", "A\nB"}}}}, "section 3 (Barcode): `data` must be printable ASCII characters"},
      {"barcode too long", {{"Barcode", {{"data", std::string(200, '{')}}}}, "section 3 (Barcode): `data` must be at most 253 characters"},
      {"barcode type", {{"Barcode", {{"data", "A"}, {"barcode_type", "EAN13"}}}}, "section 3 (Barcode): `barcode_type` must be \"CODE128\""},
      {"table without body", {{"Table", {{"columns", 2}}}}, "section 3 (Table): `body` is missing"},
      {"table widths", {{"Table", {{"columns", 2}, {"column_widths", {10}}, {"body", json::array()}}}}, "section 3 (Table): `column_widths` must be a list of 2 widths"},
      {"table row too wide", {{"Table", {{"columns", 1}, {"body", json::array({json::array({"a", "b"})})}}}}, "section 3 (Table): row 1: has 2 cells for 1 columns"},
      {"table cell a number", {{"Table", {{"columns", 1}, {"body", json::array({json::array({5})})}}}}, "section 3 (Table): row 1: cell 1: must be a text or an object with `text`"},
  };
  for (const auto& c : cases) {
    std::string refusal = refusal_of_third(c.section);
    EXPECT_EQ(refusal.rfind("Invalid print job: ", 0), 0u) << c.name << ": " << refusal;
    // The expected text may stand anywhere in the refusal, because some entries leave out its end,
    // such as the range that follows "a whole number".
    EXPECT_NE(refusal.find(c.says), std::string::npos) << c.name << ": " << refusal;
  }
}

TEST(PrintJobReader, TheJobItselfAndItsOptions) {
  struct Case {
    const char* name;
    // Alters a sound job in place, so that each case contains one departure from what the reader
    // accepts.
    std::function<void(json&)> change;
    const char* says;  // empty: read
  };
  // Options may be absent as a whole, but the paper size may not. Setting use_gbk to true is
  // refused outright, not ignored, since the text would otherwise be sent in another encoding than
  // the one requested. The text pushed onto the list is reported as section 2 because the title
  // already stands first.
  const std::vector<Case> cases = {
      {"as the page sends it", [](json&) {}, ""},
      {"without options", [](json& job) { job.erase("options"); }, ""},
      {"paper A4", [](json& job) { job["paper_size"] = "A4"; }, "`paper_size` must be \"Mm58\", \"Mm72\" or \"Mm80\""},
      {"paper missing", [](json& job) { job.erase("paper_size"); }, "`paper_size` is missing"},
      {"printer a number", [](json& job) { job["printer"] = 3; }, "`printer` must be a text"},
      {"GBK", [](json& job) { job["options"]["use_gbk"] = true; }, "options: `use_gbk` must be false (GBK is not supported)"},
      {"encoding", [](json& job) { job["options"]["encode"] = "LATIN1"; }, "options: `encode` must be \"UTF_8\" or \"ACCENT_REMOVER\""},
      {"code page", [](json& job) { job["options"]["code_page"] = 300; }, "options: `code_page` must be a whole number from 0 to 255"},
      {"sections not a list", [](json& job) { job["sections"] = json::object(); }, "`sections` must be a list"},
      {"a section that is a text", [](json& job) { job["sections"].push_back("Title"); }, "section 2: must be an object with one member"},
  };
  for (const auto& c : cases) {
    // The job is built anew for each case; a shared one would carry the changes of earlier cases
    // along.
    json job = make_job("socket://127.0.0.1", "Mm58", json::array({kTitle}));
    c.change(job);
    auto read = read_print_job(job);
    if (std::string(c.says).empty()) {
      // The streamed message is evaluated when the check fails, so error() is not called on a job
      // that was read.
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      // Unlike the section test, this compares the complete message, so any change of wording in
      // the reader shows up here.
      EXPECT_EQ(read.error().message, std::string("Invalid print job: ") + c.says) << c.name;
    }
  }
}

TEST(PrintJobReader, PapersAndTheDrawerText) {
  using thermal_printer::DrawerPulseSection;
  using thermal_printer::paper_geometry;
  using thermal_printer::PaperSize;
  // Characters bound text lines and tables, dots bound the width of images.
  EXPECT_EQ(paper_geometry(PaperSize::Mm58).characters, 32);
  EXPECT_EQ(paper_geometry(PaperSize::Mm58).dots, 384);
  EXPECT_EQ(paper_geometry(PaperSize::Mm72).characters, 42);
  // Dots cannot be worked out from characters: 32 × 12 is 384 and 48 × 12 is 576, but 42 × 12 is
  // 504, not 512. Each paper needs both numbers.
  EXPECT_EQ(paper_geometry(PaperSize::Mm72).dots, 512);
  EXPECT_EQ(paper_geometry(PaperSize::Mm80).characters, 48);
  EXPECT_EQ(paper_geometry(PaperSize::Mm80).dots, 576);

  // The explicit lengths 5 and 6 are needed because the text has a NUL as its third byte; without
  // them it would end after two.
  json job = make_job("x", "Mm80",
                      json::array({{{"Text", {{"text", std::string("\x1Bp\0\xC3\xBA", 5)}}}},
                                   {{"Text", {{"text", std::string("\x1Bp\0\xC3\xBA!", 6)}}}}}));
  auto read = read_print_job(job);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The match is on the whole text. The exact five bytes become a drawer pulse, while one added
  // exclamation mark leaves the section an ordinary one, so text that merely begins this way does
  // not open the drawer.
  EXPECT_TRUE(std::holds_alternative<DrawerPulseSection>(read->sections[0]));
  EXPECT_FALSE(std::holds_alternative<DrawerPulseSection>(read->sections[1]));
}

}  // namespace
}  // namespace pos
