/*
 * Checks how the hardware settings travel from JSON through the strict reader into a one-row table
 * and a cache, and back out. Most tests save through the fixture and then read either by the
 * command functions, which may answer from the cache, or by plain SQL, which shows what was really
 * stored. Dropping the cache between a save and a read is what forces the answer to come from the
 * store. The failure cases check that refused input, an unfit stored value or an unusable store
 * folder leaves a known record in force.
 */
#include "core/hardware/hardware_config.h"

#include <gtest/gtest.h>

#include "core/hardware/hardware_commands.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/hardware/hardware_fixture.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::HardwareTest;

// Compared as text with the command's dump, so the order of the keys counts as well as their
// values.
constexpr const char* kDefaultsJson =
    R"({"printerConnectionType":"USB","printerPort":"COM3","printerIpAddress":null,)"
    R"("printerTcpPort":9100,"printerPaperWidthMm":80,"printerDpi":203,"printerPrintDensity":0,)"
    R"("printerImageMode":"sharp","printerAutoPrintReceipt":false,"drawerPin":2,)"
    R"("barcodeMinLength":4,"barcodeMaxKeyDelayMs":50})";

class HardwareConfigTest : public HardwareTest {
 protected:
  // Reads the table directly, past the hardware cache. Anything but exactly one row gives a null
  // Json, which then fails the caller's comparison.
  Json stored_row() {
    auto rows = query_rows_json(scope_,
                                "SELECT printer_connection_type, printer_port, printer_ip_address, "
                                "printer_tcp_port, printer_paper_width_mm, printer_dpi, "
                                "printer_print_density, printer_image_mode, "
                                "printer_auto_print_receipt, drawer_pin, barcode_min_length, "
                                "barcode_max_key_delay_ms FROM hardware_config_state",
                                {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() && rows->size() == 1 ? (*rows)[0] : Json();
  }
};

TEST_F(HardwareConfigTest, AFreshTillAnswersTheDefaultsInOrderAndCreatesNoStore) {
  EXPECT_EQ(get_hardware_config_command(handle_).dump(), kDefaultsJson);
  // Reading must work without a store: neither the database file nor its folder may appear just
  // because the settings were asked for.
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_FALSE(fs::exists(scope_));
}

TEST_F(HardwareConfigTest, SavingOneKeyStoresAllTwelveAndReadsBackFromTheStore) {
  save_config(R"({"printerConnectionType":"Network"})");
  // One key was given, yet all twelve columns are filled, the rest with defaults. The flag is 0
  // here and not false, because SQLite keeps booleans as integers.
  EXPECT_EQ(stored_row(),
            Json::parse(R"({"printerConnectionType":"Network","printerPort":"COM3",
              "printerIpAddress":null,"printerTcpPort":9100,"printerPaperWidthMm":80,
              "printerDpi":203,"printerPrintDensity":0,"printerImageMode":"sharp",
              "printerAutoPrintReceipt":0,"drawerPin":2,"barcodeMinLength":4,
              "barcodeMaxKeyDelayMs":50})"));

  forget_cached_hardware_config();
  HardwareConfig expected;
  expected.printer_connection_type = "Network";
  EXPECT_EQ(current_hardware_config(handle_), expected);
}

TEST_F(HardwareConfigTest, EveryFieldRoundTripsThroughTheStore) {
  // The numbers sit at the edge of their types: 65535 is the largest 16-bit port, 255 the largest
  // 8-bit density, and 4294967295 is 2^32 - 1, which would turn negative if it passed through a
  // signed 32-bit integer.
  save_config(R"({"printerConnectionType":"Serial","printerPort":"/dev/ttyUSB0",
    "printerIpAddress":"10.0.0.7","printerTcpPort":65535,"printerPaperWidthMm":4294967295,
    "printerDpi":300,"printerPrintDensity":255,"printerImageMode":"halftone",
    "printerAutoPrintReceipt":true,"drawerPin":10,"barcodeMinLength":50,
    "barcodeMaxKeyDelayMs":1000})");
  // The cached record has to be taken before the cache is dropped; afterwards the same call
  // answers from the store, and the two must agree.
  HardwareConfig cached = current_hardware_config(handle_);
  forget_cached_hardware_config();
  HardwareConfig stored = current_hardware_config(handle_);
  EXPECT_EQ(stored, cached);
  EXPECT_EQ(stored.printer_image_mode, "halftone");  // any text is kept
  EXPECT_EQ(stored.printer_paper_width_mm, 4294967295u);
  EXPECT_TRUE(stored.printer_auto_print_receipt);
}

TEST_F(HardwareConfigTest, UnreadableInputsFailWholeAndChangeNothing) {
  save_config(R"({"printerPort":"/dev/ttyS1"})");
  Json before = stored_row();
  HardwareConfig cached = current_hardware_config(handle_);
  // Covers values out of range, wrong types and wrong shapes. 80.0 and 2e2 are whole numbers but
  // parse as floating point, so they are refused too. One bad key spoils a record whose other key
  // is good, and the array has 13 entries for 12 fields.
  const char* const kUnreadable[] = {
      R"({"printerPrintDensity":300})",
      R"({"printerPaperWidthMm":80.5})",
      R"({"printerPaperWidthMm":80.0})",
      R"({"printerDpi":2e2})",
      R"({"drawerPin":-1})",
      R"({"printerTcpPort":65536})",
      R"({"printerAutoPrintReceipt":1})",
      R"({"printerPort":7})",
      R"({"printerIpAddress":false})",
      R"({"printerConnectionType":"Network","barcodeMinLength":"4"})",
      R"(["USB","COM3",null,9100,80,203,0,"sharp",false,2,4,50,"extra"])",
      R"("USB")",
      R"(null)",
  };
  for (const char* input : kUnreadable) {
    auto read = read_hardware_config(Json::parse(input));
    EXPECT_FALSE(read.ok()) << input;
  }
  EXPECT_EQ(stored_row(), before);
  EXPECT_EQ(current_hardware_config(handle_), cached);
}

TEST_F(HardwareConfigTest, ReaderTakesArraysAndDropsUnknownKeys) {
  // An array fills the fields by position in the order of the default JSON, so its fourth entry,
  // 9200, becomes the TCP port.
  auto from_array = read_hardware_config(Json::parse(R"(["Network","COM9","10.1.1.1",9200])"));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_EQ(from_array->printer_connection_type, "Network");
  EXPECT_EQ(from_array->printer_ip_address, "10.1.1.1");
  EXPECT_EQ(from_array->printer_tcp_port, 9200);
  EXPECT_EQ(from_array->printer_dpi, 203);  // left off the end: default

  save_config(R"({"printerPort_Value":"x","printerDpi":300})");
  forget_cached_hardware_config();
  OrderedJson answered = get_hardware_config_command(handle_);
  EXPECT_FALSE(answered.contains("printerPort_Value"));
  EXPECT_EQ(answered["printerDpi"], 300);
  EXPECT_EQ(answered.size(), 12u);
}

TEST_F(HardwareConfigTest, AStoredValueThatDoesNotFitReadsAsTheDefaults) {
  save_config(R"({"printerConnectionType":"Network","printerTcpPort":9200})");
  // 70000 is above the 65535 a port can hold. Writing it by SQL goes round the reader, which would
  // have refused it.
  ASSERT_TRUE(execute_sql(scope_, "UPDATE hardware_config_state SET printer_tcp_port = 70000", {}).ok());
  // The update bypassed the document layer, so its view of this document is invalidated as well as
  // the hardware cache before the next read.
  invalidate_document_scope(scope_, "hardware_config");
  forget_cached_hardware_config();
  // The whole record falls back, not just the port: the connection type reads as USB again
  // although the row still says Network.
  EXPECT_EQ(current_hardware_config(handle_), HardwareConfig{});
  EXPECT_EQ(stored_row()["printerTcpPort"], 70000);  // left for the next save to replace
}

TEST_F(HardwareConfigTest, ASaveIsSeenAtOnceWithoutTheStore) {
  // This first read puts the defaults in the cache, so the save below has to replace an entry that
  // is already there.
  EXPECT_EQ(current_hardware_config(handle_), HardwareConfig{});
  save_config(R"({"printerPort":"/dev/ttyACM0"})");
  // The store goes away; the cache still answers with the saved record.
  fs::remove_all(scope_);
  EXPECT_EQ(current_hardware_config(handle_).printer_port, "/dev/ttyACM0");
}

TEST_F(HardwareConfigTest, AStoreThatCannotBePreparedFailsTheSaveAndKeepsTheCache) {
  HardwareConfig cached = current_hardware_config(handle_);
  fs::create_directories(scope_.parent_path());
  // A plain file at the scope path keeps the folder from being created, so the store cannot be
  // opened.
  testing_support::write_whole_file(scope_, "a file where the scope folder belongs");
  HardwareConfig changed;
  changed.printer_port = "/dev/ttyS9";
  // Calls the save directly because the fixture's save_config would fail the test on a refused
  // save.
  EXPECT_FALSE(save_hardware_config_state(handle_, changed).ok());
  EXPECT_EQ(current_hardware_config(handle_), cached);
}

TEST_F(HardwareConfigTest, TheSaveIsLoggedWithConnectionAndPort) {
  save_config(R"({"printerConnectionType":"Network","printerPort":"COM4"})");
  auto lines = testing_support::log_lines(env_.app_data_dir());
  ASSERT_FALSE(lines.empty());
  // Searching within the line leaves whatever precedes the level free to vary.
  EXPECT_NE(lines.back().find("[INFO] [command] save_hardware_config connection=Network port=COM4"),
            std::string::npos)
      << lines.back();
}

}  // namespace
}  // namespace pos
