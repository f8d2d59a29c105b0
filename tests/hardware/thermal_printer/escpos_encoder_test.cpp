/*
 * Encodes print jobs to ESC/POS and compares the result with byte sequences written out by hand.
 * Most tests wrap one section in a job through section_bytes, which checks and strips the job's
 * opening bytes, and expect_golden runs whole tables of such cases. Expected bytes are written as
 * hex pairs mixed with quoted text, and both sides are compared as hex so that a failure can be
 * read. The image refusal test calls read_print_job and encode_print_job itself, since it needs
 * the error.
 */
#include "core/hardware/thermal_printer/escpos_encoder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/hardware/thermal_printer/thermal_fixture.h"

namespace pos {
namespace {

using nlohmann::json;
using testing_support::encoded;
using testing_support::golden;
using testing_support::hex;
using testing_support::image_data_url;
using testing_support::make_job;

struct GoldenRow {
  const char* name;
  const char* paper;
  json section;
  const char* bytes;  // after the job's opening 1B 40 1B 74 00
};

// The opening ends in code page 0; a job with another code page would fail the check here.
std::vector<uint8_t> section_bytes(const char* paper, const json& section,
                                   const std::string& encode = "UTF_8") {
  std::vector<uint8_t> bytes = encoded(make_job("socket://127.0.0.1", paper, json::array({section}), encode));
  const std::vector<uint8_t> opening = golden("1B 40 1B 74 00");
  EXPECT_TRUE(bytes.size() >= opening.size() && std::equal(opening.begin(), opening.end(), bytes.begin()))
      << hex(bytes);
  // EXPECT does not stop the function, so the minimum keeps the start iterator inside the vector
  // when fewer bytes came back than the opening has.
  return {bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), opening.size())), bytes.end()};
}

void expect_golden(const std::vector<GoldenRow>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(hex(section_bytes(row.paper, row.section)), hex(golden(row.bytes))) << row.name;
  }
}

// Null styles leave the member out altogether, so the defaults of the kind apply: plain for Text;
// centred, bold and double for Title.
json text(const std::string& kind, const std::string& content, json styles) {
  json body = {{"text", content}};
  if (!styles.is_null()) body["styles"] = std::move(styles);
  return {{kind, body}};
}

TEST(EscPosEncoder, TextStylesAreSetBeforeTheLinesAndResetAfterThem) {
  // Styles go on in the order alignment, bold, size, font and come off in reverse. A value equal
  // to the printer's default sends nothing in either direction, which is why the written-out
  // defaults give bare text. With two lines the style is set once around both, and an empty text
  // still feeds one line.
  expect_golden({
      {"plain", "Mm80", text("Text", "Hi", nullptr), "'Hi' 0A"},
      {"centred", "Mm80", text("Text", "Hi", {{"align", "center"}}), "1B 61 01 'Hi' 0A 1B 61 00"},
      {"right", "Mm80", text("Text", "Hi", {{"align", "right"}}), "1B 61 02 'Hi' 0A 1B 61 00"},
      {"bold", "Mm80", text("Text", "Hi", {{"bold", true}}), "1B 45 01 'Hi' 0A 1B 45 00"},
      {"double", "Mm80", text("Text", "Hi", {{"size", "double"}}), "1D 21 11 'Hi' 0A 1D 21 00"},
      {"font B", "Mm80", text("Text", "Hi", {{"font", "B"}}), "1B 4D 01 'Hi' 0A 1B 4D 00"},
      {"all four", "Mm58",
       text("Text", "Hi", {{"align", "center"}, {"bold", true}, {"size", "double"}, {"font", "B"}}),
       "1B 61 01 1B 45 01 1D 21 11 1B 4D 01 'Hi' 0A 1B 4D 00 1D 21 00 1B 45 00 1B 61 00"},
      {"the defaults written out", "Mm72",
       text("Text", "Hi", {{"align", "left"}, {"bold", false}, {"size", "normal"}, {"font", "A"}}),
       "'Hi' 0A"},
      {"two lines", "Mm80", text("Text", "a\nb", {{"bold", true}}), "1B 45 01 'a' 0A 'b' 0A 1B 45 00"},
      {"empty line", "Mm80", text("Text", "", nullptr), "0A"},
      {"a title is a centred bold double heading", "Mm80", text("Title", "Shop", nullptr),
       "1B 61 01 1B 45 01 1D 21 11 'Shop' 0A 1D 21 00 1B 45 00 1B 61 00"},
      {"a title's own styles", "Mm80",
       text("Title", "Shop", {{"align", "left"}, {"bold", false}, {"size", "normal"}}), "'Shop' 0A"},
  });
}

TEST(EscPosEncoder, ALineFillsThePaperWidth) {
  // The character is repeated to the paper's full width: 32, 42 or 48 times.
  expect_golden({
      {"Mm58", "Mm58", {{"Line", {{"character", "="}}}}, "'================================' 0A"},
      {"Mm72", "Mm72", {{"Line", {{"character", "-"}}}},
       "'------------------------------------------' 0A"},
      {"Mm80", "Mm80", {{"Line", {{"character", "="}}}},
       "'================================================' 0A"},
  });
}

TEST(EscPosEncoder, FeedCutQrAndBarcode) {
  // QR data is sent with a length that counts three command bytes too: FBR123 has 6 bytes, so 09
  // 00. Barcode lengths include the {B prefix: R-000123 has 8 characters, so 0A. In A{1 the brace
  // is doubled, giving {BA{{1 and a length of 6. A cut without feed, or with feed 0, sends no feed
  // command. The drawer text has its length given because it contains a NUL; it is replaced by the
  // pulse, and its centring is dropped.
  expect_golden({
      {"feed", "Mm80", {{"Feed", {{"feed_type", "lines"}, {"value", 3}}}}, "1B 64 03"},
      {"full cut after four lines", "Mm80", {{"Cut", {{"mode", "full"}, {"feed", 4}}}}, "1B 64 04 1D 56 00"},
      {"full cut without feed", "Mm58", {{"Cut", {{"mode", "full"}}}}, "1D 56 00"},
      {"partial cut", "Mm72", {{"Cut", {{"mode", "partial"}, {"feed", 0}}}}, "1D 56 01"},
      {"QR model 2, size 5, M", "Mm80",
       {{"Qr", {{"data", "FBR123"}, {"size", 5}, {"error_correction", "M"}, {"model", 2}, {"align", "center"}}}},
       "1B 61 01 1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 05 1D 28 6B 03 00 31 45 31 "
       "1D 28 6B 09 00 31 50 30 'FBR123' 1D 28 6B 03 00 31 51 30 1B 61 00"},
      {"QR model 1, size 3, H, left", "Mm58",
       {{"Qr", {{"data", "x"}, {"size", 3}, {"error_correction", "H"}, {"model", 1}}}},
       "1D 28 6B 04 00 31 41 31 00 1D 28 6B 03 00 31 43 03 1D 28 6B 03 00 31 45 33 "
       "1D 28 6B 04 00 31 50 30 'x' 1D 28 6B 03 00 31 51 30"},
      {"CODE128 in code set B", "Mm80",
       {{"Barcode", {{"data", "R-000123"}, {"barcode_type", "CODE128"}, {"width", 2}, {"height", 50},
                     {"text_position", "below"}, {"align", "center"}}}},
       "1B 61 01 1D 77 02 1D 68 32 1D 48 02 1D 6B 49 0A '{BR-000123' 1B 61 00"},
      {"a brace in barcode data goes doubled", "Mm58",
       {{"Barcode", {{"data", "A{1"}, {"width", 3}, {"height", 80}, {"text_position", "none"}}}},
       "1D 77 03 1D 68 50 1D 48 00 1D 6B 49 06 '{BA{{1'"},
      {"the drawer text is the standard pulse", "Mm80",
       {{"Text", {{"text", std::string("\x1Bp\0\xC3\xBA", 5)}, {"styles", {{"align", "center"}}}}}},
       "1B 70 00 19 FA"},
  });
}

TEST(EscPosEncoder, TableCellsAreTruncatedOrContinuedOnFurtherRows) {
  json header = json::array({"Item", "Total"});
  json body = json::array({json::array({
      {{"text", "Espresso doppio"}, {"styles", {{"align", "left"}}}},
      {{"text", "Rs 350.00"}, {"styles", {{"align", "right"}, {"bold", true}}}},
  })});
  // Both variants share the column widths 10 and 6 and differ in truncate alone.
  auto table = [&](bool truncate) {
    return json{{"Table", {{"columns", 2}, {"column_widths", {10, 6}}, {"header", header}, {"body", body},
                           {"truncate", truncate}}}};
  };
  // "Espresso doppio" splits after ten characters, "Rs 350.00" after six. When continued, the
  // rests "oppio" and ".00" fill a second row with the alignment and bold of their cells; when
  // truncated, they are lost. Header cells are bold by default. Without widths, the 48 characters
  // of Mm80 are shared as 16 for each of three columns, and the centred b gets 7 spaces before it
  // and 8 after.
  expect_golden({
      {"truncated", "Mm58", table(true),
       "1B 45 01 'Item      ' 1B 45 00 1B 45 01 'Total ' 1B 45 00 0A "
       "'Espresso d' 1B 45 01 'Rs 350' 1B 45 00 0A"},
      {"continued", "Mm58", table(false),
       "1B 45 01 'Item      ' 1B 45 00 1B 45 01 'Total ' 1B 45 00 0A "
       "'Espresso d' 1B 45 01 'Rs 350' 1B 45 00 0A "
       "'oppio     ' 1B 45 01 '   .00' 1B 45 00 0A"},
      {"widths shared out across the paper", "Mm80",
       {{"Table", {{"columns", 3}, {"body", {{"a", {{"text", "b"}, {"styles", {{"align", "center"}}}}, "c"}}}}}},
       "'a               ' '       b        ' 'c               ' 0A"},
  });
}

TEST(EscPosEncoder, ImagesAreGsV0RastersAfterTheirAlignment) {
  std::string two_by_two = image_data_url(2, 2, [](int x, int y) { return x == y ? 0 : 255; });
  // Grey levels 0, 36, 73, 109, 146, 182, 219 and 255 across, the same on both rows.
  std::string gradient = image_data_url(8, 2, [](int x, int) { return static_cast<uint8_t>((x * 255 + 3) / 7); });
  // After 1D 76 30 00 come the width in bytes and the height in rows, low byte first. Dark pixels
  // are 1 bits from the left, so the 2 × 2 diagonal gives 80 and 40. With a plain threshold the
  // levels 0 to 109 print, giving F0. With Floyd–Steinberg the fourth pixel, 109, gains about 39
  // from its left neighbour and turns white; its own error then pulls the fifth, 146, down to
  // black, giving E8.
  expect_golden({
      {"2 × 2", "Mm58", {{"Image", {{"data", two_by_two}}}}, "1D 76 30 00 01 00 02 00 80 40"},
      {"2 × 2 centred", "Mm80", {{"Image", {{"data", two_by_two}, {"align", "center"}, {"size", "normal"}}}},
       "1B 61 01 1D 76 30 00 01 00 02 00 80 40 1B 61 00"},
      {"gradient, threshold", "Mm58", {{"Image", {{"data", gradient}, {"dithering", false}}}},
       "1D 76 30 00 01 00 02 00 F0 F0"},
      {"gradient, Floyd–Steinberg", "Mm58", {{"Image", {{"data", gradient}, {"dithering", true}}}},
       "1D 76 30 00 01 00 02 00 E8 E8"},
  });
}

TEST(EscPosEncoder, ImagesAreScaledToTheirWidthAndNeverWiderThanThePaper) {
  std::string square = image_data_url(1000, 1000, [](int x, int y) { return static_cast<uint8_t>((x + y) % 256); });
  std::vector<uint8_t> logo = section_bytes("Mm80", {{"Image", {{"data", square}, {"max_width", 150}}}});
  // 150 dots are 19 bytes a row; 150 rows.
  ASSERT_EQ(logo.size(), 8u + 19u * 150u);
  // The header repeats the sum: 13 is 19 bytes a row, 96 is 150 rows.
  EXPECT_EQ(hex({logo.data(), 8}), "1D 76 30 00 13 00 96 00");

  // The requested 1000 dots are cut to the 384 of Mm58, and the height shrinks in proportion.
  std::vector<uint8_t> wide = section_bytes("Mm58", {{"Image", {{"data", square}, {"max_width", 1000}}}});
  // 384 dots (48 bytes) by 384 rows, in bands of 255 and 129 rows.
  ASSERT_EQ(wide.size(), 2u * 8u + 48u * 384u);
  EXPECT_EQ(hex({wide.data(), 8}), "1D 76 30 00 30 00 FF 00");
  // The second band starts after the first header and its 255 rows of 48 bytes, and carries a full
  // header of its own with 81, the remaining 129 rows.
  EXPECT_EQ(hex({wide.data() + 8 + 48 * 255, 8}), "1D 76 30 00 30 00 81 00");

  std::string small_jpeg = image_data_url(40, 10, [](int, int) { return 0; }, "jpeg");
  std::vector<uint8_t> jpeg = section_bytes("Mm80", {{"Image", {{"data", small_jpeg}}}});
  ASSERT_EQ(jpeg.size(), 8u + 5u * 10u);  // never enlarged
  EXPECT_EQ(hex({jpeg.data(), 8}), "1D 76 30 00 05 00 0A 00");
  // Eight black dots fill the first byte, which also shows that JPEG input is decoded like PNG.
  EXPECT_EQ(jpeg[8], 0xFF);
}

TEST(EscPosEncoder, AnImageThatDoesNotDecodeRefusesTheJob) {
  // g_base64_encode returns memory that the caller must release with g_free, so the text is copied
  // into the url first.
  auto data_url = [](std::vector<uint8_t> bytes) {
    gchar* base64 = g_base64_encode(bytes.data(), bytes.size());
    std::string url = std::string("data:image/png;base64,") + base64;
    g_free(base64);
    return url;
  };
  std::vector<uint8_t> signature = golden("89 50 4E 47 0D 0A 1A 0A");
  // The signature is right, but the checksum after the header and the bytes that follow are not,
  // so the fault shows up in decoding.
  std::vector<uint8_t> broken = signature;
  for (uint8_t byte : golden("00 00 00 0D 'IHDR' 00 00 00 02 00 00 00 02 08 02 00 00 00 FF FF FF FF 'junk'")) {
    broken.push_back(byte);
  }
  // A header that claims 10000 × 10000 pixels is refused before any decoder sees it.
  std::vector<uint8_t> huge = signature;
  for (uint8_t byte : golden("00 00 00 0D 'IHDR' 00 00 27 10 00 00 27 10 08 02 00 00 00")) huge.push_back(byte);
  for (const auto& [bytes, says] : std::vector<std::pair<std::vector<uint8_t>, std::string>>{
           {broken, "section 2 (Image): the image cannot be read"},
           {huge, "section 2 (Image): the image is larger than 6000 × 6000 pixels"}}) {
    json job = make_job("socket://127.0.0.1", "Mm80",
                        json::array({{{"Text", {{"text", "x"}}}}, {{"Image", {{"data", data_url(bytes)}}}}}));
    auto read = thermal_printer::read_print_job(job);
    // Reading accepts both images because their type and signature match; the refusal comes from
    // encode_print_job. Callers therefore have to check both results.
    ASSERT_TRUE(read.ok()) << read.error().message;
    auto encoded_job = thermal_printer::encode_print_job(*read);
    ASSERT_FALSE(encoded_job.ok());
    // A prefix is compared, so the message may go on after this text.
    EXPECT_EQ(encoded_job.error().message.rfind("Invalid print job: " + says, 0), 0u) << encoded_job.error().message;
  }
}

TEST(EscPosEncoder, TextReachesThePrinterWithoutControlsInItsEncoding) {
  EXPECT_EQ(hex(section_bytes("Mm80", text("Text", "Café", nullptr), "ACCENT_REMOVER")), hex(golden("'Cafe' 0A")));
  EXPECT_EQ(hex(section_bytes("Mm80", text("Text", "Café", nullptr), "UTF_8")), hex(golden("43 61 66 C3 A9 0A")));
  // "شکریہ" (thank you) in Urdu, sent as its UTF-8 bytes.
  EXPECT_EQ(hex(section_bytes("Mm80", text("Text", "شکریہ", nullptr), "UTF_8")),
            hex(golden("D8 B4 DA A9 D8 B1 DB 8C DB 81 0A")));
  // Letters without an ASCII form become one question mark per character, not per byte: five
  // letters, ten UTF-8 bytes, five times 3F.
  EXPECT_EQ(hex(section_bytes("Mm80", text("Text", "شکریہ", nullptr), "ACCENT_REMOVER")),
            hex(golden("3F 3F 3F 3F 3F 0A")));
  // A product name carrying ESC "i" (a cut), a carriage return, NUL, DEL and a C1 control.
  for (const char* encode : {"UTF_8", "ACCENT_REMOVER"}) {
    // The length of 14 is needed because the text contains a NUL. Of the control characters just
    // the tab survives. The letter i after ESC stays, but without its ESC it prints as a plain
    // letter and cuts nothing.
    std::vector<uint8_t> bytes = section_bytes(
        "Mm80", text("Text", std::string("Tea\x1Bi\r\0\x7F\xC2\x9B\tmug", 14), nullptr), encode);
    EXPECT_EQ(hex(bytes), hex(golden("'Teai' 09 'mug' 0A"))) << encode;
  }
  json cell_row = json::array({json::array({std::string("A\x1Bi", 3)})});
  std::vector<uint8_t> table = section_bytes("Mm58", {{"Table", {{"columns", 1}, {"body", cell_row}}}});
  // This table has no header and no styles, so any ESC in its bytes would have come from the
  // cell's text.
  EXPECT_EQ(std::count(table.begin(), table.end(), 0x1B), 0) << hex(table);
}

TEST(EscPosEncoder, TheJobOpensWithInitialiseAndItsCodePage) {
  // Without sections the output is the opening alone, and code page 16 appears as its last byte,
  // 10.
  json job = make_job("socket://127.0.0.1", "Mm80", json::array());
  job["options"]["code_page"] = 16;
  EXPECT_EQ(hex(encoded(job)), "1B 40 1B 74 10");
}

}  // namespace
}  // namespace pos
