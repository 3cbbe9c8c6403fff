// Makes a scratch device for bench/status/run, through the stores the app itself writes with: N keys
// in the app group's defaults suite (records as data holding JSON, thumbnail lists, dictionaries of
// numbers, strings, as the widget module writes them), N notifications (the first half delivered,
// the rest pending far ahead), and N small PNG thumbnails in the container (as the app names them);
// two widgets installed, each reloaded.
//
//   status_populate DIR N        DIR must not exist or be empty

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/PNGEncoder.h"
#include "simulator/device/Device.h"

namespace {

constexpr const char* appGroup = "group.trainova.ai";

foundation::Value defaultsValue(int i) {
  switch (i % 4) {
    case 0: {
      const std::string record = R"({"kind":"workout","workoutName":"Push )" + std::to_string(i) +
                                 R"(","totalExercises":6,"timestamp":"01-06-2026"})";
      return foundation::dataValue(foundation::Data(record.begin(), record.end()));
    }
    case 1:
      return foundation::Value::array({"workout_widget_thumbnail" + std::to_string(i) + ".png",
                                       "workout_widget_next_thumbnail" + std::to_string(i) + ".png"});
    case 2:
      return foundation::Value{
          {"caloriesLeft", std::int64_t{i}}, {"caloriesGoal", std::int64_t{2200}}, {"proteinsGoal", 160.5}};
    default: return "value " + std::to_string(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  if (argc != 3 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), count).ec != std::errc{} || count < 2) {
    std::cerr << "usage: status_populate DIR N   (N >= 2; DIR must not exist or be empty)\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  if (device::Device::recognise(directory) != device::DeviceDirectory::absent &&
      device::Device::recognise(directory) != device::DeviceDirectory::empty) {
    std::cerr << "status_populate: " << directory.string() << " is not empty\n";
    return 2;
  }
  try {
    auto device = std::make_shared<device::Device>(directory);
    device::Device::setCurrent(device);
    device->widgets().setInstalled({"Workout", "Nutrition"});

    auto suite = foundation::UserDefaults::suite(appGroup);
    if (!suite) throw std::runtime_error("the defaults suite cannot be opened");
    for (int i = 0; i < count; ++i)
      if (!suite->set(defaultsValue(i), "bench.key." + std::to_string(i)))
        throw std::runtime_error("a defaults write failed");
    suite->synchronize();

    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) {
      const bool past = i < count / 2;
      device->notifications().schedule({"rest." + std::to_string(i),
                                        "Rest Time Completed",
                                        "You can start the next set " + std::to_string(i),
                                        "A_boxing_bell_ding_f.aiff",
                                        past ? now - std::chrono::days(30) + std::chrono::seconds(i)
                                             : now + std::chrono::days(3650) + std::chrono::seconds(i),
                                        {}});
    }
    // Delivered now, so that every status sample finds the same lists and delivers nothing.
    device->notifications().deliverDue(now);
    device->widgets().recordReload("Workout", now);
    device->widgets().recordReload("Nutrition", now);

    const auto container = foundation::FileManager::defaultManager().containerURL(appGroup);
    if (!container) throw std::runtime_error("no app group container");
    const auto png = imageio::writePNG(82, 82, true, [](int y, std::uint8_t* row) {
      for (int x = 0; x < 82; ++x) {
        row[4 * x] = static_cast<std::uint8_t>(x * 3);
        row[4 * x + 1] = static_cast<std::uint8_t>(y * 3);
        row[4 * x + 2] = 128;
        row[4 * x + 3] = 255;
      }
    });
    // Written plainly: FileManager's atomic write looks through the folder for files an earlier
    // writer left aside, which over thousands of files costs the filling minutes.
    for (int i = 0; i < count; ++i) {
      std::ofstream out(*container / ("workout_widget_thumbnail" + std::to_string(i) + ".png"), std::ios::binary);
      if (!out.write(png.data(), static_cast<std::streamsize>(png.size())) || !out.flush())
        throw std::runtime_error("a thumbnail write failed");
    }
    // The suite's changes into the device's log, as the app's next look at it does.
    device->collectEvents();
    device::Device::setCurrent(nullptr);
  } catch (const std::exception& error) {
    std::cerr << "status_populate: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
