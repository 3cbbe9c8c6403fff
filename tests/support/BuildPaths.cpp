/*
 * Turns macros that must be string literals on the compile line into the path constants that the
 * tests link against.
 */
#include "tests/support/BuildPaths.h"

namespace testsupport::build {

const char* const app = LIFTWRIGHT_APP;
const char* const bundleDir = LIFTWRIGHT_BUNDLE_DIR;
const char* const deviceTool = LIFTWRIGHT_DEVICE_TOOL;
const char* const uikitDriver = LIFTWRIGHT_UIKIT_DRIVER;
const char* const sourceDir = LIFTWRIGHT_SOURCE_DIR;
const char* const esbuild = LIFTWRIGHT_ESBUILD;

}  // namespace testsupport::build
