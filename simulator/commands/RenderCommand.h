#pragma once
// `liftwright-device render`: draws the running workout Live Activity as the phone's widget
// process does, from its stored state: the lock-screen card and the Dynamic Island in its three
// presentations, at the sizes the phone gives them on the preview device "iPhone 16 Pro Max"
// (a 440 × 956 pt screen):
//
//   lock-screen      418 pt wide (the screen less 11 pt a side, as 430-pt phones draw 408),
//                    84...160 pt tall (a taller card is cut at the bottom), a platter with 24-pt
//                    corners filled with the card's background tint, transparent around it
//   island-expanded  418 pt wide, 84...160 pt tall; the centre region below the camera
//   island-compact   250.67 × 36.67 pt: one pill, the leading and trailing regions (62.33 pt
//                    each) at its ends and the camera (126 pt) between them
//   island-minimal   36.67 × 36.67 pt
//
// The island's presentations are black, outlined by the keyline tint when the widget sets one.
//
// The views draw with the main bundle's colours, strings and fonts, so point the main bundle at
// the app bundle first.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/device/Device.h"

namespace devicetool {

enum class RenderFormat { png, svg, json };

struct RenderOptions {
  // Nothing: PNG and SVG files go to defaultRenderDirectory(), and JSON is printed to `out` as one
  // object keyed by view name instead of being written.
  std::optional<std::filesystem::path> outDir;
  RenderFormat format = RenderFormat::png;
  // Pixels per point, above 0 and at most maximumScale.
  double scale = 3;
  // The moment the drawing shows. The views are made at the activity's last update, as the
  // phone's widget process makes them, so a timer shows what it shows that long after it.
  // Nothing: made and shown now.
  std::optional<std::chrono::system_clock::time_point> shownAt;
  // renderViews() also gives each view's laid-out tree (as --format json prints it).
  bool withLayout = false;
  // The command's --at, read against the device's clock where shownAt is not given: "+30s" (that
  // long after the device's now) or an ISO 8601 time. Empty: the device's now.
  std::string at;
};

// Where the command's files go without --out: $XDG_CACHE_HOME/liftwright/render, else
// ~/.cache/liftwright/render. Never the device (its files are the app's) nor the current folder.
std::filesystem::path defaultRenderDirectory();

// The moment --at names, seen from `now`; none for text that names none.
std::optional<std::chrono::system_clock::time_point> momentAt(std::string_view text,
                                                              std::chrono::system_clock::time_point now);

inline constexpr double maximumScale = 8;

// Writes lock-screen.<ext>, island-expanded.<ext>, island-compact.<ext> and island-minimal.<ext>
// into the out directory and prints their
// paths to `out`, one a line; returns 0. On any failure (fonts that do not resolve, no running
// workout activity, a stored state that does not decode or is longer than the phone keeps, a file
// that cannot be written) says why on `err` and returns 1; nothing is written unless every view
// was drawn.
int render(device::Device& device, const RenderOptions& options, std::ostream& out, std::ostream& err);
// The command: the same for the device in `directory`, drawn with its app's bundle (see
// useAppBundleOf) as the lock screen shows it at the device's now (or options.at). A directory
// with no device is said on `err` (1); an --at that names no moment too (2). It writes nothing into
// the device and records nothing in its log: its files are the caller's.
int render(const std::filesystem::path& directory, const RenderOptions& options, std::ostream& out, std::ostream& err);

// Points the main bundle at the app that last ran on the device in `directory`, else at the app
// built beside this tool: the views draw with its colours, strings and fonts. Throws
// std::runtime_error when there is no device there; a damaged one draws with the app beside.
void useAppBundleOf(const std::filesystem::path& directory);

// Why renderViews() drew nothing, in the words render() uses.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RenderedView {
  std::string name;  // "lock-screen", ...: the file name render() gives it, without extension
  std::string bytes;
  std::string layout;  // with RenderOptions::withLayout
};

// The same drawings as render() makes (PNG or SVG), kept in memory, in the order above.
// Throws RenderError.
std::vector<RenderedView> renderViews(device::Device& device, const RenderOptions& options);

}  // namespace devicetool
