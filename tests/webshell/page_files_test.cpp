// The names downloads are saved under and the move that never overwrites.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "desktop/webshell/page_files.h"

namespace pos::webshell {
namespace {

// A backslash separates components just as a slash does. "dir/" leaves an empty last component and
// "a/.." leaves "..", so both fall back to "download"; a newline is dropped, not replaced.
TEST(DownloadName, KeepsOnlyTheLastComponentAndNeverDots) {
  for (auto [suggested, name] : std::initializer_list<std::pair<const char*, const char*>>{
           {"r.pdf", "r.pdf"}, {"../x.csv", "x.csv"}, {"/etc/passwd", "passwd"}, {"a\\..\\b.txt", "b.txt"},
           {"", "download"}, {".", "download"}, {"..", "download"}, {"dir/", "download"}, {"a/..", "download"},
           {"bad\nname.txt", "badname.txt"}}) {
    EXPECT_EQ(download_file_name(suggested), name) << suggested;
  }
}

// Number 0 keeps the name as it is. The number goes before the last dot only, and a leading dot
// starts no extension, so ".bashrc" is numbered at its end.
TEST(DownloadName, NumbersBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name("r.pdf", 0), "r.pdf");
  EXPECT_EQ(numbered_file_name("r.pdf", 1), "r (1).pdf");
  EXPECT_EQ(numbered_file_name("report.2024.csv", 2), "report.2024 (2).csv");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_file_name(".bashrc", 1), ".bashrc (1)");
}

TEST(DownloadFolder, UsesTheXdgFolderWhenAbsoluteElseHomeDownloads) {
  EXPECT_EQ(download_folder("/data/dl", "/home/u"), std::filesystem::path("/data/dl"));
  EXPECT_EQ(download_folder(nullptr, "/home/u"), std::filesystem::path("/home/u/Downloads"));
  EXPECT_EQ(download_folder("", "/home/u"), std::filesystem::path("/home/u/Downloads"));
  EXPECT_EQ(download_folder("relative", "/home/u"), std::filesystem::path("/home/u/Downloads"));
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MoveWithoutOverwrite, NumbersATakenNameAndLeavesTheOldFile) {
  // The process id keeps parallel runs apart; remove_all clears what an earlier process with the
  // same id may have left.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pos-page-files-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Writes a fresh source file for each move. The temporary stream closes at the end of its
  // statement, so the bytes are in the file before the path is returned.
  auto partial = [&](const std::string& text) {
    std::filesystem::path path = folder / ".partial";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  EXPECT_EQ(*move_without_overwrite(partial("one"), folder, "r.pdf"), folder / "r.pdf");
  EXPECT_EQ(*move_without_overwrite(partial("two"), folder, "r.pdf"), folder / "r (1).pdf");
  // The name is first cut to "r.pdf"; that and "r (1).pdf" are taken, so the file gets number 2
  // and stays inside the folder.
  EXPECT_EQ(*move_without_overwrite(partial("three"), folder, "../r.pdf"), folder / "r (2).pdf");
  EXPECT_EQ(read(folder / "r.pdf"), "one");
  EXPECT_EQ(read(folder / "r (1).pdf"), "two");
  // A missing source must fail without leaving an empty "m.txt" behind.
  EXPECT_FALSE(move_without_overwrite(folder / "missing", folder, "m.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder / "m.txt"));
  std::filesystem::remove_all(folder);
}

TEST(PageBlobUrl, IsABlobOfThePageOriginOnly) {
  EXPECT_TRUE(is_page_blob_url("blob:webshell://localhost/0b3c-11"));
  // "localhost.evil" begins with the right origin text, so a match must include the slash after
  // the host.
  for (const char* url : {"blob:http://127.0.0.2:5000/0b3c", "blob:webshell://localhost", "blob:webshell://localhost.evil/x",
                          "webshell://localhost/x", "blob:", "http://127.0.0.2/"}) {
    EXPECT_FALSE(is_page_blob_url(url)) << url;
  }
}

}  // namespace
}  // namespace pos::webshell
