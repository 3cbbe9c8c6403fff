// Build, layout and render of a card like the workout Live Activity's lock-screen view:
// a header row, a row of set bars and value boxes, and a full-width link. The figure that
// matters is the median time per PNG frame at 3x.
//
//   ui_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/foundation/Bundle.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Renderer.h"

namespace {

using namespace ui;

// Times the stages that turn one fixed card into an image. card() builds the view tree, layOut()
// lays it out at a set width and moment, and the benchmarks either time that alone, carry it on to
// PNG or SVG, or prepare the input beforehand to time drawing or encoding by itself. This constant
// is both the start of the card's timer and the moment given to the layout, so every iteration
// works on the same content whatever the real clock says. main sets the bundle path before any of
// them runs.
const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));

// Builds a new tree on each call, so a benchmark that calls it inside its loop pays for
// construction too. Modifiers apply in the order written, each to the result of the one before, so
// moving one can change both the picture and the work measured.
View card() {
  // The "Sets" label below carries these two numbers as the literal strings "2" and "4"; change
  // them together.
  const int sets = 4, reached = 2;
  // Four bars of 96 / 4 = 24 points with three 1-point gaps take 99 points, which fits the
  // 100-point frame around them.
  const double barWidth = 96.0 / sets;
  // The padding is applied to the text, inside the background, so it widens the coloured box
  // rather than the space around it. Clipping comes after the background so that the corners of
  // the colour are rounded as well.
  auto valueBox = [](const char* value, double padding) {
    return HStack({Text(std::string(value))
                       .foregroundColor(Color::white)
                       .multilineTextAlignment(TextAlignment::leading)
                       .font(Font::custom("Inter-Regular", 25))
                       .padding(EdgeSet::horizontal(), padding)})
        .background(Color("InactiveSetBgColor"))
        .clipShape(RoundedRectangle(7, RoundedCornerStyle::continuous));
  };
  // The closing vertical padding follows the background, so those 10 points above and below stay
  // outside the card's colour. The second row's top padding of -16 is negative on purpose of
  // layout: it draws the row up towards the header.
  return VStack(
             HorizontalAlignment::leading,
             {
                 HStack({
                            Text(std::string("Upper Body Power: Bench Press and Rows"))
                                .multilineTextAlignment(TextAlignment::leading)
                                .lineLimit(2)
                                .foregroundColor(Color::white)
                                .font(Font::custom("Poppins-SemiBold", 18))
                                .padding(EdgeSet::horizontal(), 20)
                                .padding(Edge::top, 2)
                                .truncationMode(TruncationMode::tail)
                                .frame({.maxWidth = greatestFiniteMagnitude, .alignment = Alignment::leading})
                                .layoutPriority(1),
                            Spacer(0),
                            HStack({
                                       Image::systemName("stopwatch")
                                           .resizable()
                                           .aspectRatio(ContentMode::fit)
                                           .frame(20, 20)
                                           .foregroundColor(Color("PrimaryColor"))
                                           .padding(Edge::trailing, 5),
                                       Text::timerInterval(now, now + std::chrono::seconds(90))
                                           .padding(Edge::top, 2)
                                           .font(Font::custom("Inter-SemiBold", 16))
                                           .foregroundColor(Color::white),
                                   })
                                .frame({.maxWidth = 100, .alignment = Alignment::trailing})
                                .layoutPriority(1),
                        })
                     .layoutPriority(2),
                 HStack(VerticalAlignment::center, 0,
                        {
                            VStack(HorizontalAlignment::leading,
                                   {
                                       Text(LocalizedStringKey("Sets %@ of %@", {"2", "4"}))
                                           .foregroundColor(Color("TextColor"))
                                           .font(Font::custom("Inter-Regular", 12)),
                                       HStack(VerticalAlignment::center, 1,
                                              {ForEach(0, sets,
                                                       [&](std::int64_t i) {
                                                         // The index starts at 0 while sets are counted from
                                                         // 1, hence i + 1: with reached at 2, bars 0 and 1
                                                         // get the primary colour and bars 2 and 3 the
                                                         // inactive one.
                                                         return RoundedRectangle(5, RoundedCornerStyle::continuous)
                                                             .fill(Color(i + 1 <= reached ? "PrimaryColor" : "InactiveSetBgColor"))
                                                             .frame(barWidth, 36);
                                                       })}),
                                   })
                                .frame(100, 36)
                                .padding(Edge::leading, 20),
                            VStack(HorizontalAlignment::leading, 6,
                                   {Text("Reps").foregroundColor(Color("TextColor")).font(Font::custom("Inter-Medium", 12)).padding(Edge::top, 2),
                                    valueBox("12", 30)})
                                .frame({.maxWidth = infinity})
                                .padding(Edge::leading, 10),
                            VStack(HorizontalAlignment::leading, 6,
                                   {Text("Weight").foregroundColor(Color("TextColor")).font(Font::custom("Inter-Regular", 12)).padding(Edge::top, 2),
                                    valueBox("80 kg", 20)})
                                .frame({.maxWidth = infinity}),
                        })
                     .padding(Edge::top, -16)
                     .padding(Edge::trailing, 5),
                 Link("trainova://action/openWithLiveActivity",
                      Text("Log Set")
                          .font(Font::custom("Inter-SemiBold", 16))
                          .foregroundColor(Color::white)
                          .frame({.maxWidth = infinity})
                          .frame({.height = 31})
                          .background(Color("PrimaryColor"))
                          .clipShape(RoundedRectangle(9.49, RoundedCornerStyle::continuous)))
                     .buttonStyle(ButtonStyle::plain)
                     .padding(EdgeSet::horizontal(), 20)
                     .padding(Edge::bottom, 10),
             })
      .background(Color("CardBgColor"))
      .activityBackgroundTint(Color("CardBgColor"))
      .activitySystemActionForegroundColor(Color("CardBgColor"))
      .padding(EdgeSet::vertical(), 10);
}

// The lock-screen width of a large phone.
constexpr double width = 408;

// The height is left open, so the content decides it. Passing the same moment the timer starts
// from leaves its full 90 seconds to run in every layout.
LayoutTree layOut() { return layout(card(), {width, std::nullopt}, {.now = now}); }

// The result goes through DoNotOptimize so that the compiler cannot discard the work being timed.
void BM_BuildAndLayout(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(layOut());
}

// Covers a whole frame: building, layout, drawing and encoding are all repeated in each iteration.
// At scale 3 the 408-point width becomes 1224 pixels.
void BM_CardPNG3x(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = renderPNG(layOut(), {.scale = 3});
    bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  // A plain value, not a rate: the size of the last PNG, set once after the loop so that it adds
  // nothing to the timing.
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Starts from the same layOut() call as the PNG benchmark, so the two differ only in the output
// stage.
void BM_CardSVG(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(renderSVG(layOut(), {.scale = 3}));
}

// The parts of a PNG frame: drawing the laid-out tree (here into a fresh straight-RGBA
// bitmap, which the PNG path does not need), and encoding such a bitmap.
void BM_DrawToBitmap3x(benchmark::State& state) {
  // Laid out once, before the timed loop, so that only drawing is measured. Every iteration reads
  // this same tree.
  const auto tree = layOut();
  for (auto _ : state) benchmark::DoNotOptimize(renderBitmap(tree, {.scale = 3}));
}

void BM_EncodeBitmap3x(benchmark::State& state) {
  // Layout and drawing happen before the loop; the iterations encode the same pixels again and
  // again.
  const auto bitmap = renderBitmap(layOut(), {.scale = 3});
  for (auto _ : state) benchmark::DoNotOptimize(encodePNG(bitmap));
}

// Registration runs during static initialisation, before main, but the functions themselves are
// not called until main runs the benchmarks. The unit affects only how times are reported.
BENCHMARK(BM_BuildAndLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardPNG3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardSVG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawToBitmap3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBitmap3x)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must stay ahead of RunSpecifiedBenchmarks, so that the path is in place before the first card
  // is built.
  foundation::Bundle::setMainBundlePath(LIFTWRIGHT_BUNDLE_DIR);
  // Takes the flags it recognises out of argc and argv, so whatever remains for the next check is
  // an unknown argument and ends the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
