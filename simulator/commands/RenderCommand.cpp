/*
 * Draws the newest running workout Live Activity of a device in four views, one lock-screen card
 * and three island forms, and hands them back in memory, prints them or writes them to files. The
 * path is the same for both uses: drawNewest checks the options, picks and decodes the activity
 * and passes it to drawAll for layout, then contents turns each laid-out tree into PNG, SVG or
 * JSON. The render that takes a directory first makes that device current, switches to its clock
 * and sets the app bundle, then calls the render that takes an open device. Callers of renderViews
 * or of that inner render must have done this setup themselves. renderViews reports drawing
 * failures as RenderError, while the inner render turns them into a message and an exit status.
 */
#include "simulator/commands/RenderCommand.h"

#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "platform/activitykit/ActivityCenter.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ISO8601DateFormatter.h"
#include "platform/foundation/JSONDecoder.h"
#include "platform/os/Duration.h"
#include "platform/ui/FontRegistry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Renderer.h"
#include "presentation/WorkoutWidgetExtensionLiveActivity.h"

namespace devicetool {
namespace {

using namespace ui;
using liftwright::DynamicIsland;
using liftwright::DynamicIslandExpandedRegionPosition;
using Attributes = liftwright::WorkoutWidgetExtensionAttributes;

// The sizes the phone gives a Live Activity on the preview device (see RenderCommand.h).
constexpr double lockScreenWidth = 418;
constexpr double lockScreenMinHeight = 84;
// A taller card is cut at the bottom.
constexpr double lockScreenMaxHeight = 160;
constexpr double expandedWidth = 418;
constexpr double expandedMinHeight = 84;
constexpr double expandedMaxHeight = 160;
// A compact pill is 62.33 + 126 + 62.33 = 250.66 wide, since compactIsland sets both regions and
// the camera gap side by side without spacing.
constexpr double compactWidth = 62.33;
constexpr double compactHeight = 36.67;
// The camera and sensors between the compact regions: the island's own width at rest.
constexpr double cameraWidth = 126;
// Equal to compactHeight, so with a corner radius of half that height the minimal island comes out
// round.
constexpr double minimalWidth = 36.67;
// The expanded centre region starts below the camera, which sits where the compact pill does.
constexpr double cameraBottom = compactHeight;
constexpr double islandInset = 12;
constexpr double expandedCornerRadius = 44;
// The lock screen draws a Live Activity as a rounded platter over the wallpaper.
constexpr double lockScreenCornerRadius = 24;
// The keyline traces the island's edge so that it shows against a black wallpaper.
constexpr double keylineWidth = 1;

// One laid-out view with what is needed to render it. The name becomes the file name, or the key
// in the combined JSON. Background and canvasShape stay empty for the island views, whose black
// fill is already part of their tree.
struct Drawn {
  std::string name;
  LayoutTree tree;
  std::optional<Color> background;
  std::optional<Shape> canvasShape;
};

// Puts the black island behind the content and, when there is a keyline colour, strokes the same
// outline over both. Without a tint no edge is drawn.
View islandShape(const View& content, double cornerRadius, const std::optional<Color>& keyline) {
  const RoundedRectangle outline(cornerRadius, RoundedCornerStyle::continuous);
  View island = content.background(outline.fill(Color::black));
  return keyline ? island.overlay(outline.strokeBorder(*keyline, keylineWidth)) : island;
}

// Sorts the regions into four slots first, because they may come in any order while the layout
// needs leading, centre, trailing and then bottom. If two regions claim one position, the later
// one replaces the earlier. A slot left empty adds no view.
View expandedIsland(const DynamicIsland& island) {
  std::optional<View> leading, center, trailing, bottom;
  for (const auto& region : island.expanded) {
    auto content = region.content.layoutPriority(region.priority);
    switch (region.position) {
      case DynamicIslandExpandedRegionPosition::leading: leading = content; break;
      case DynamicIslandExpandedRegionPosition::center: center = content; break;
      case DynamicIslandExpandedRegionPosition::trailing: trailing = content; break;
      case DynamicIslandExpandedRegionPosition::bottom: bottom = content; break;
    }
  }
  std::vector<View> top;
  if (leading) top.push_back(*leading);
  // The padding around the whole island already moves the content down by 12, so only the rest of
  // the camera's height is added: 36.67 - 12 = 24.67. The infinite maximum width lets the centre
  // take the room between leading and trailing.
  if (center) top.push_back(center->padding(Edge::top, cameraBottom - islandInset).frame({.maxWidth = infinity}));
  if (trailing) top.push_back(*trailing);
  std::vector<View> rows{HStack(VerticalAlignment::top, 0, top)};
  if (bottom) rows.push_back(*bottom);
  return islandShape(VStack(HorizontalAlignment::center, 0, rows)
                         .padding(islandInset)
                         .frame({.minWidth = expandedWidth,
                                 .maxWidth = expandedWidth,
                                 .minHeight = expandedMinHeight,
                                 .maxHeight = expandedMaxHeight,
                                 .alignment = Alignment::top}),
                     expandedCornerRadius, island.keylineTint);
}

// One pill around the camera, the leading and trailing regions at its ends.
View compactIsland(const DynamicIsland& island) {
  return islandShape(
      HStack(VerticalAlignment::center, 0,
             {island.compactLeading.frame(compactWidth, compactHeight), View().frame(cameraWidth, compactHeight),
              island.compactTrailing.frame(compactWidth, compactHeight)}),
      compactHeight / 2, island.keylineTint);
}

// The tint is kept beside the views because the combined JSON reports it under a key of its own.
struct Drawing {
  std::vector<Drawn> views;
  std::optional<Color> keylineTint;
};

// Builds the widget's configuration once and lays out its four views in a fixed order, which is
// also the order of the files and of the printed paths. The lock screen and expanded views are
// given a width but no height, so their frames settle the height between 84 and 160.
Drawing drawAll(const Attributes& attributes, const Attributes::ContentState& state, const LayoutOptions& options) {
  const liftwright::WorkoutWidgetExtensionLiveActivity widget;
  const auto configuration = widget.body();
  const liftwright::ActivityViewContext<Attributes> context{attributes, state};
  const auto island = configuration.dynamicIsland(context);

  std::vector<Drawn> drawn;
  auto card = layout(configuration.content(context).frame({.minWidth = lockScreenWidth,
                                                           .maxWidth = lockScreenWidth,
                                                           .minHeight = lockScreenMinHeight,
                                                           .maxHeight = lockScreenMaxHeight,
                                                           .alignment = Alignment::top}),
                     {lockScreenWidth, std::nullopt}, options);
  // Read before the card is moved into the list below; afterwards the tree could no longer be
  // asked for it.
  auto tint = card.activityBackgroundTint();
  // The tint fills a rounded platter over the wallpaper; outside its corners stays transparent.
  drawn.push_back(
      {"lock-screen", std::move(card), tint, RoundedRectangle(lockScreenCornerRadius, RoundedCornerStyle::continuous)});
  drawn.push_back({"island-expanded", layout(expandedIsland(island), {expandedWidth, std::nullopt}, options), {}, {}});
  drawn.push_back({"island-compact", layout(compactIsland(island), {}, options), {}, {}});
  drawn.push_back(
      {"island-minimal",
       layout(islandShape(island.minimal.frame(minimalWidth, compactHeight), compactHeight / 2, island.keylineTint), {},
              options),
       {},
       {}});
  return {std::move(drawn), island.keylineTint};
}

const char* extension(RenderFormat format) {
  switch (format) {
    case RenderFormat::png: return "png";
    case RenderFormat::svg: return "svg";
    case RenderFormat::json: return "json";
  }
  // Reached only by a value outside the enum, as each format returns above.
  return "";
}

// Makes the bytes of one file. Scale, background and canvas shape matter only to PNG and SVG; JSON
// is the layout tree alone, indented and ended with a newline.
std::string contents(const Drawn& view, const RenderOptions& options) {
  const ui::RenderOptions render{
      .scale = options.scale, .background = view.background, .canvasShape = view.canvasShape};
  switch (options.format) {
    case RenderFormat::png: return renderPNG(view.tree, render);
    case RenderFormat::svg: return renderSVG(view.tree, render);
    case RenderFormat::json: return view.tree.json().dump(2) + "\n";
  }
  return {};
}

// The views of the newest running workout activity, laid out; throws RenderError.
Drawing drawNewest(device::Device& device, const RenderOptions& options, std::string& id) {
  // Written as a negated range so that NaN, which fails every comparison, is refused along with
  // zero, negative and too large scales.
  if (!(options.scale > 0 && options.scale <= maximumScale)) {
    std::ostringstream why;
    why << "the scale must be above 0 and at most " << maximumScale << ", not " << options.scale;
    throw RenderError(why.str());
  }
  try {
    // Loads the fonts before anything is laid out, so that a wrong app bundle is reported with its
    // path and not as a drawing failure.
    FontRegistry::shared();
  } catch (const FontError& error) {
    throw RenderError("the fonts of the app bundle " + foundation::Bundle::main()->bundlePath().string() +
                      " do not resolve: " + error.what());
  }

  // Asks only for activities with the workout attributes type, so others on the device are
  // ignored. The last of the list is taken as the newest.
  const auto running = device.activities().active(activitykit::typeName(typeid(Attributes)));
  if (running.empty()) throw RenderError("no Live Activity is running on device " + device.directory().string());
  const auto& newest = running.back();
  // Set before decoding, so that callers can name the activity when a later step of theirs fails.
  id = newest.id;
  try {
    const foundation::JSONDecoder decoder;
    const auto attributes = decoder.decode<Attributes>(newest.attributes);
    const auto state = Attributes::ContentState::decodeStored(newest.contentState);
    if (!options.shownAt) return drawAll(attributes, state, {});
    // Made when the update came, shown later: its timers have run since.
    const dispatch::Clock::ThreadOverride madeAt(std::make_shared<dispatch::ManualClock>(newest.updatedAt));
    return drawAll(attributes, state, {.now = *options.shownAt});
  } catch (const foundation::DecodingError& error) {
    throw RenderError("the state of Live Activity " + newest.id + " does not decode: " + error.what());
  } catch (const std::exception& error) {
    throw RenderError("Live Activity " + newest.id + " cannot be drawn: " + error.what());
  }
}

}  // namespace

std::vector<RenderedView> renderViews(device::Device& device, const RenderOptions& options) {
  std::string id;
  const auto drawing = drawNewest(device, options, id);
  std::vector<RenderedView> views;
  // Rendering can throw other exceptions than layout does; they are wrapped here so that callers
  // have one type to catch.
  try {
    for (const auto& view : drawing.views)
      views.push_back(
          {view.name, contents(view, options), options.withLayout ? view.tree.json().dump() : std::string()});
  } catch (const std::exception& error) {
    throw RenderError("Live Activity " + id + " cannot be drawn: " + error.what());
  }
  return views;
}

// Returns 0 when everything was printed or written and 1 on any failure, with the reason on err.
// Only paths or JSON go to out, so its output can be read by another program.
int render(device::Device& device, const RenderOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "liftwright-device: render: ";
  Drawing drawing;
  std::string id;
  try {
    drawing = drawNewest(device, options, id);
  } catch (const RenderError& error) {
    err << prefix << error.what() << '\n';
    return 1;
  }

  // JSON without a directory goes to out as one object keyed by view name, and no file is made.
  // With a directory, JSON is written like the image formats, one file per view such as
  // island-compact.json, and the keyline tint is left out.
  if (options.format == RenderFormat::json && !options.outDir) {
    foundation::Value all = foundation::Value::object();
    for (const auto& view : drawing.views) all[view.name] = view.tree.json();
    all["island-keyline-tint"] = drawing.keylineTint ? foundation::Value(drawing.keylineTint->name()) : nullptr;
    out << all.dump(2) << '\n';
    return 0;
  }

  // Every file is made before any is written: a view that cannot be drawn leaves nothing behind.
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  const auto directory = options.outDir.value_or(defaultRenderDirectory());
  try {
    for (const auto& view : drawing.views)
      files.emplace_back(directory / (view.name + "." + extension(options.format)), contents(view, options));
  } catch (const std::exception& error) {
    err << prefix << "Live Activity " << id << " cannot be drawn: " << error.what() << '\n';
    return 1;
  }

  // The error_code form keeps a failure here from throwing, so it ends as a message and status 1.
  // A directory that already exists is no error.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    err << prefix << "cannot make " << directory.string() << ": " << error.message() << '\n';
    return 1;
  }
  // Written whole, each under its name; not through the app's file manager, whose writes are the
  // device's events.
  for (const auto& [path, bytes] : files)
    if (!foundation::replaceFileAtomically(
            path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
      err << prefix << "cannot write " << path.string() << '\n';
      return 1;
    }
  // Paths are printed only once all files are in place.
  for (const auto& file : files) out << file.first.string() << '\n';
  return 0;
}

int render(const std::filesystem::path& directory, const RenderOptions& options, std::ostream& out, std::ostream& err) {
  std::shared_ptr<device::Device> device;
  try {
    device = device::Device::open(directory);
  } catch (const std::exception& error) {
    err << "liftwright-device: " << error.what() << '\n';
    return 1;
  }
  // The current device and its clock are set before the time is read below, so that "now" is the
  // device's time and not the host's.
  device::Device::setCurrent(device);
  device->useDeviceClock();
  useAppBundleOf(directory);
  auto shown = options;
  if (!shown.shownAt) {
    // As the lock screen shows it now, by the device's clock: made when its state last came.
    const auto now = dispatch::Clock::current()->now();
    // A shownAt given by the caller wins, and only without one is the text in "at" looked at.
    // Empty text means now; text that does not parse leaves shownAt empty and ends with status 2,
    // apart from the 1 used for failures.
    shown.shownAt = shown.at.empty() ? std::optional(now) : momentAt(shown.at, now);
    if (!shown.shownAt) {
      err << "liftwright-device: render: --at: not a moment: '" << shown.at
          << "' (+30s, +1m30s or an ISO 8601 time such as 2026-06-01T09:00:30Z)\n";
      device::Device::setCurrent(nullptr);
      return 2;
    }
  }
  const int status = render(*device, shown, out, err);
  device::Device::setCurrent(nullptr);
  return status;
}

std::filesystem::path defaultRenderDirectory() {
  // An empty variable counts as unset, here and for HOME below. With neither, the path is
  // relative: ./.cache/liftwright/render.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
    return std::filesystem::path(cache) / "liftwright" / "render";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".cache" / "liftwright" / "render";
}

// Reads "+1m30s" as 90 seconds after now, and anything without a plus sign as an ISO 8601 time.
// Text that is neither gives nullopt.
std::optional<std::chrono::system_clock::time_point> momentAt(std::string_view text,
                                                              std::chrono::system_clock::time_point now) {
  if (text.starts_with('+')) {
    const auto seconds = os::parseDuration(text.substr(1));
    // The cap of 1e9 seconds, about 31 years, keeps the cast to the clock's integer ticks from
    // overflowing.
    if (!seconds || *seconds > 1e9) return std::nullopt;
    return now +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*seconds));
  }
  return foundation::ISO8601DateFormatter{}.date(text);
}

void useAppBundleOf(const std::filesystem::path& directory) {
  // A device that is there but damaged still draws, with the app beside this tool.
  if (device::Device::recognise(directory) == device::DeviceDirectory::absent)
    throw std::runtime_error("there is no device at " + directory.string());
  std::error_code unknown;
  // Goes two levels up from the running program: for /opt/tool/bin/name the fallback is
  // /opt/tool/Liftwright.app.
  auto bundle = std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path().parent_path() / "Liftwright.app";
  try {
    // The app installed on the device is preferred, but only if its executable still exists; the
    // folder holding that executable is then the bundle. Otherwise, or when the device cannot be
    // opened, the fallback above stays.
    if (auto app = device::Device::open(directory)->settings().installedApp();
        app && std::filesystem::exists(app->executable))
      bundle = app->executable.parent_path();
  } catch (const device::DeviceError&) {
  }
  foundation::Bundle::setMainBundlePath(bundle);
}

}  // namespace devicetool
