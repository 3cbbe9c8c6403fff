#include <optional>
#include <string>

#include "platform/uikit/UIApplicationMain.h"

int main(int argc, char** argv) {
  return uikit::UIApplicationMain(argc, argv, std::nullopt, std::string("AppDelegate"));
}
