#pragma once
// What the ui tests share: the build's app bundle as the main bundle, its fonts, a fixed
// moment, and look-ups in the laid-out tree's JSON.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/ui/FontRegistry.h"
#include "platform/ui/Layout.h"
#include "tests/support/BuildPaths.h"

namespace uitest {

using foundation::Value;

inline std::filesystem::path bundleDirectory() { return testsupport::build::bundleDir; }

// Checked once per process: every test that lays out text needs it.
inline std::shared_ptr<ui::FontRegistry> fonts() {
  static auto registry =
      std::make_shared<ui::FontRegistry>(ui::FontRegistry::standardFaces(bundleDirectory() / "Fonts"));
  return registry;
}

inline const std::chrono::system_clock::time_point moment{std::chrono::seconds(1'750'000'000)};

inline ui::LayoutTree lay(const ui::View& view, ui::ProposedSize proposal = {}) {
  return ui::layout(view, proposal, {.now = moment, .fonts = fonts()});
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousBundle_ = foundation::Bundle::main()->bundlePath();
    foundation::Bundle::setMainBundlePath(bundleDirectory());
  }
  void TearDown() override { foundation::Bundle::setMainBundlePath(previousBundle_); }

 private:
  std::filesystem::path previousBundle_;
};

// Every element of the dump, depth first, backgrounds' contents included.
inline void collect(const Value& element, std::vector<const Value*>& out) {
  out.push_back(&element);
  if (element.contains("modifiers"))
    for (const auto& modifier : element["modifiers"])
      if (modifier.contains("content")) collect(modifier["content"], out);
  if (element.contains("children"))
    for (const auto& child : element["children"]) collect(child, out);
}

inline std::vector<const Value*> elements(const Value& root, const std::function<bool(const Value&)>& matches) {
  std::vector<const Value*> all, found;
  collect(root, all);
  for (const Value* element : all)
    if (matches(*element)) found.push_back(element);
  return found;
}

inline std::vector<const Value*> ofType(const Value& root, const std::string& type) {
  return elements(root, [&](const Value& e) { return e["type"] == type; });
}

inline const Value& textElement(const Value& root, const std::string& text) {
  auto found = elements(root, [&](const Value& e) { return e["type"] == "Text" && e["text"] == text; });
  if (found.size() != 1)
    throw std::runtime_error("expected one Text \"" + text + "\", found " + std::to_string(found.size()));
  return *found.front();
}

inline ui::Rect frame(const Value& element) {
  const auto& f = element["frame"];
  return {{f["x"].get<double>(), f["y"].get<double>()}, {f["width"].get<double>(), f["height"].get<double>()}};
}

// The frame a modifier gave, by its position in the element's list (innermost first).
inline ui::Rect modifierFrame(const Value& element, std::size_t index) { return frame(element["modifiers"].at(index)); }

}  // namespace uitest
