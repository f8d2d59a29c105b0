/*
 * Checks that printing an HTML receipt writes it to a private file and opens a window on that
 * file's URL. The tests look at both ends: the file's content and mode on disk, and the request
 * recorded by the fake window host. Links planted at the file or its folder, a folder with too
 * wide a mode and a window that is still open are the cases where the two steps can go wrong. The
 * last test covers the path-to-URL encoding alone.
 */
#include "core/hardware/html_receipt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/hardware/hardware_commands.h"
#include "tests/hardware/hardware_fixture.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::HardwareTest;
using testing_support::read_whole_file;

class HtmlReceiptTest : public HardwareTest {
 protected:
  fs::path private_dir() const { return env_.app_data_dir() / "runtime"; }
  fs::path receipt_file() const { return private_dir() / "pos_receipt.html"; }
  // Uses lstat so that a link is judged itself and not its target; the mask drops the file type
  // and keeps the permission bits.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(HtmlReceiptTest, TheReceiptIsAPrivateFileShownInItsOwnWindow) {
  // 1,000 characters, 1,993 bytes: the log counts bytes.
  std::string html = "<p>";
  // Each of the 993 letters takes two bytes in UTF-8, so with the 7 bytes of the tags the total is
  // 2 * 993 + 7 = 1993.
  for (int i = 0; i < 993; ++i) html += i % 2 == 0 ? "\u00e9" : "\u0634";
  html += "</p>";
  Status shown = print_html_receipt_command(handle_, html, "Receipt #42");
  ASSERT_TRUE(shown.ok()) << shown.error().message;

  EXPECT_EQ(read_whole_file(receipt_file()), html);
  EXPECT_EQ(mode_of(receipt_file()), 0600u);
  EXPECT_EQ(mode_of(private_dir()), 0700u);

  ASSERT_EQ(windows_.created.size(), 1u);
  const auto& window = windows_.created[0];
  EXPECT_EQ(window.label, "receipt-print");
  // Plain joining matches the encoded URL only while the test's folder path has no characters that
  // need escaping.
  EXPECT_EQ(window.url, "file://" + receipt_file().string());
  EXPECT_EQ(window.title, "Receipt #42");
  EXPECT_EQ(window.inner_width, 400);
  EXPECT_EQ(window.inner_height, 600);

  auto lines = testing_support::log_lines(env_.app_data_dir());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[INFO] [command] print_html_receipt title=Receipt #42 html_bytes=1993"),
            std::string::npos)
      << lines.back();
}

TEST_F(HtmlReceiptTest, ASecondReceiptWhileTheWindowIsOpenFailsButReplacesTheFile) {
  ASSERT_TRUE(print_html_receipt_command(handle_, "<p>first</p>", "A").ok());
  // The fake host keeps the first label open, so this call fails at the window. The file is
  // written before that step and already holds the second receipt.
  Status second = print_html_receipt_command(handle_, "<p>second</p>", "B");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "a window with label `receipt-print` already exists");
  EXPECT_EQ(read_whole_file(receipt_file()), "<p>second</p>");
}

TEST_F(HtmlReceiptTest, APlantedLinkIsReplacedNotFollowed) {
  fs::create_directories(private_dir());
  fs::path victim = env_.root() / "victim.txt";
  testing_support::write_whole_file(victim, "precious");
  // Writing through this link would overwrite the victim, so its content is checked along with the
  // new file.
  fs::create_symlink(victim, receipt_file());
  ASSERT_TRUE(print_html_receipt_command(handle_, "<p>receipt</p>", "R").ok());
  EXPECT_EQ(read_whole_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(receipt_file()));
  EXPECT_EQ(read_whole_file(receipt_file()), "<p>receipt</p>");
}

TEST_F(HtmlReceiptTest, TheFolderMustBeARealFolderOfThisUser) {
  fs::path elsewhere = env_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // Here the folder itself is the link. The command must fail before it writes into the target or
  // asks for a window.
  fs::create_directory_symlink(elsewhere, private_dir());
  Status shown = print_html_receipt_command(handle_, "<p>x</p>", "R");
  ASSERT_FALSE(shown.ok());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(windows_.created.empty());
}

TEST_F(HtmlReceiptTest, TheRuntimeFolderIsPreferredAndAWideModeIsNarrowed) {
  fs::path runtime = env_.root() / "xdg-runtime";
  fs::create_directories(runtime / "quorvel");
  // The folder exists beforehand with 0755, so creating it with the right mode is not enough: the
  // command has to tighten it to 0700.
  fs::permissions(runtime / "quorvel", fs::perms(0755));
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The variable is set only around this call and cleared before the ASSERT, which could otherwise
  // return early and leave it set for later tests.
  Status shown = print_html_receipt_command(handle_, "<p>x</p>", "R");
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  EXPECT_EQ(read_whole_file(runtime / "quorvel" / "pos_receipt.html"), "<p>x</p>");
  EXPECT_EQ(mode_of(runtime / "quorvel"), 0700u);
}

TEST(FileUrlTest, BytesAUrlPathCannotHoldAreEncoded) {
  EXPECT_EQ(file_url_for_path("/run/user/1000/quorvel/pos_receipt.html"),
            "file:///run/user/1000/quorvel/pos_receipt.html");
  // A raw # or ? would end the path, and a raw % would read as an escape. Slashes stay, and the
  // accented letter becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(file_url_for_path("/home/a b/50%#?/r\u00e9.html"),
            "file:///home/a%20b/50%25%23%3F/r%C3%A9.html");
}

}  // namespace
}  // namespace pos
