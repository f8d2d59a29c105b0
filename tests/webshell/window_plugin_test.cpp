// The loader of the window library refuses, with the file's name, whatever is not this release's
// window library; a refused load leaves the caller free to serve without a window.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/webshell/window_plugin.h"

namespace pos::webshell {
namespace {

namespace fs = std::filesystem;

// A shared library that every C++ program of this build has loaded: the C++ runtime's.
fs::path cxx_runtime_library() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&std::terminate), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(WindowPluginLoader, RefusesWhatIsNotTheWindowLibraryWithItsName) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("window-plugin-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path text_file = folder / kWindowPluginFile;
  std::ofstream(text_file) << "not a library\n";
  const fs::path runtime = cxx_runtime_library();
  ASSERT_FALSE(runtime.empty());

  struct Case {
    fs::path file;
    std::string message;
  };
  const Case cases[] = {
      {folder / "missing" / kWindowPluginFile, "the window library cannot be loaded: "},
      {fs::path(kWindowPluginFile), "the window library cannot be loaded: "},
      {text_file, "the window library cannot be loaded: "},
      {runtime, "the window library " + runtime.string() + " is not a window plug-in: "},
  };
  for (const Case& c : cases) {
    Result<const WindowPlugin*> loaded = load_window_plugin(c.file);
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_EQ(loaded.error().message.rfind(c.message, 0), 0u) << loaded.error().message;
    EXPECT_NE(loaded.error().message.find(c.file.string()), std::string::npos) << loaded.error().message;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pos::webshell
