#pragma once
// Where the build put the programs the tests run, and where the sources lie. Only BuildPaths.cpp
// is compiled with them: the tests' own compile lines name no folder of this clone, so a second
// clone compiles them from the compiler cache.

#include <filesystem>

namespace testsupport::build {

extern const char* const app;          // the Liftwright executable, in its bundle folder
extern const char* const bundleDir;    // the app's bundle folder (resources beside the executable)
extern const char* const deviceTool;   // liftwright-device
extern const char* const uikitDriver;  // tests/platform/uikit's driver program
extern const char* const sourceDir;    // the repository
extern const char* const esbuild;      // the bundler scripts/setup installs

// A folder or file of the repository, e.g. source("tests/ui/golden").
inline std::filesystem::path source(const std::filesystem::path& relative) {
  return std::filesystem::path(sourceDir) / relative;
}

}  // namespace testsupport::build
