// Thumbnail batches end to end, as the widget module makes them: prefetch over loopback HTTP,
// then on the global user-initiated queue look each image up, aspect-fill it, encode it as PNG
// and write the file; the batch ends when the main queue hears of it. Beside it, the floor:
// libjpeg-turbo decoding at 1/8 scale plus a PNG encode, one image after another.
//
//   imageloader_bench generate DIR      photos: DIR/1200x800/*.jpg (40), DIR/4000x3000/*.jpg (20)
//   imageloader_bench run DIR [REPEAT]  prints "<set> ours|ours-prefetch|floor <wall> <cpu>" lines:
//                                       milliseconds per image, medians of REPEAT runs
//
// The HTTP server runs in a child process, so that the CPU time counted for ours is the
// loader's and the module's alone.

#include <vips/vips.h>

#include <jpeglib.h>
#include <png.h>
#include <csetjmp>
#include <cstdio>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/device/Device.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/imageloader/ImageDecoder.h"
#include "platform/imageloader/ImageLoader.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

struct PhotoSet {
  const char* name;
  int width;
  int height;
  int count;
};
constexpr PhotoSet sets[] = {{"1200x800", 1200, 800, 40}, {"4000x3000", 4000, 3000, 20}};

[[noreturn]] void vipsFailed() {
  std::cerr << vips_error_buffer();
  std::exit(1);
}

VipsImage* check(VipsImage* image) { return image ? image : (vipsFailed(), nullptr); }

// Noise upscaled from a coarse grid with a bicubic interpolator: soft blotches of that size.
VipsImage* field(int width, int height, int cell, double sigma, int seed) {
  VipsImage *coarse, *smooth, *cropped;
  VipsInterpolate* bicubic = vips_interpolate_new("bicubic");
  if (vips_gaussnoise(&coarse, width / cell + 3, height / cell + 3, "sigma", sigma, "mean", 0.0, "seed", seed,
                      nullptr) ||
      vips_affine(coarse, &smooth, cell, 0, 0, cell, "interpolate", bicubic, nullptr) ||
      vips_crop(smooth, &cropped, cell, cell, width, height, nullptr))
    vipsFailed();
  g_object_unref(bicubic);
  g_object_unref(coarse);
  g_object_unref(smooth);
  return cropped;
}

// Something with the statistics of a photo: a sky-to-ground gradient, large soft shapes in
// a few colours, mid-scale texture, fine grain and hard-edged objects.
void writePhoto(const fs::path& path, int width, int height, int seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const int scale = width / 400;
  VipsImage* planes[3];
  for (int band = 0; band < 3; ++band) {
    VipsImage *gradient, *a, *b, *c, *sum1, *sum2, *sum3, *fine;
    const double top = 150 + 80 * unit(random), bottom = 40 + 60 * unit(random);
    if (vips_xyz(&gradient, width, height, nullptr)) vipsFailed();
    VipsImage* y;
    if (vips_extract_band(gradient, &y, 1, nullptr)) vipsFailed();
    g_object_unref(gradient);
    VipsImage* ramp;
    if (vips_linear1(y, &ramp, (bottom - top) / height, top, nullptr)) vipsFailed();
    g_object_unref(y);
    // Shapes that scale with the picture; texture and grain at a few pixels, as in a photo of
    // any size.
    a = field(width, height, 64 * scale, 45, seed * 7 + band);
    b = field(width, height, 6, 16, seed * 7 + band + 3);
    VipsImage* d = field(width, height, 2, 9, seed * 7 + band + 4);
    if (vips_gaussnoise(&fine, width, height, "sigma", 5.0, "mean", 0.0, "seed", seed * 7 + band + 5, nullptr))
      vipsFailed();
    VipsImage* sum4;
    if (vips_add(ramp, a, &sum1, nullptr) || vips_add(sum1, b, &sum2, nullptr) || vips_add(sum2, d, &sum4, nullptr) ||
        vips_add(sum4, fine, &sum3, nullptr))
      vipsFailed();
    for (VipsImage* used : {ramp, a, b, d, fine, sum1, sum2, sum4}) g_object_unref(used);
    if (vips_cast_uchar(sum3, &c, nullptr)) vipsFailed();
    g_object_unref(sum3);
    planes[band] = c;
  }
  VipsImage *joined, *copy;
  if (vips_bandjoin(planes, &joined, 3, nullptr)) vipsFailed();
  for (auto* plane : planes) g_object_unref(plane);
  if (vips_copy(joined, &copy, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr)) vipsFailed();
  g_object_unref(joined);
  // Hard edges: objects in front of the scene.
  VipsImage* memory = check(vips_image_copy_memory(copy));
  g_object_unref(copy);
  for (int i = 0; i < 12; ++i) {
    double ink[3] = {255 * unit(random), 255 * unit(random), 255 * unit(random)};
    const int x = static_cast<int>(unit(random) * width), y = static_cast<int>(unit(random) * height);
    const int r = static_cast<int>((0.02 + 0.08 * unit(random)) * width);
    if (i % 2)
      vips_draw_circle(memory, ink, 3, x, y, r, "fill", TRUE, nullptr);
    else
      vips_draw_rect(memory, ink, 3, x, y, r * 2, r, "fill", TRUE, nullptr);
  }
  if (vips_jpegsave(memory, path.c_str(), "Q", 85, nullptr)) vipsFailed();
  g_object_unref(memory);
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> photos(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- the floor --------------------------------------------------------------------------------

struct Sink {
  Bytes bytes;
};

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + size);
}

void pngFlush(png_structp) {}

// libjpeg-turbo at 1/8 scale, the centre 82 × 82 of that, libpng at its defaults.
std::size_t floorThumbnail(const Bytes& jpeg) {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = 8;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int w = info.output_width, h = info.output_height;
  Bytes pixels(static_cast<std::size_t>(w) * h * 3);
  std::vector<JSAMPROW> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w * 3;
  while (info.output_scanline < info.output_height)
    jpeg_read_scanlines(&info, rows.data() + info.output_scanline, info.output_height - info.output_scanline);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);

  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pngInfo = png_create_info_struct(png);
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, pngInfo, 82, 82, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pngInfo);
  const int x0 = (w - 82) / 2, y0 = (h - 82) / 2;
  for (int y = 0; y < 82; ++y) png_write_row(png, rows[y0 + y] + x0 * 3);
  png_write_end(png, pngInfo);
  png_destroy_write_struct(&png, &pngInfo);
  return sink.bytes.size();
}

// ---- ours -------------------------------------------------------------------------------------

struct BatchTimes {
  double total;     // prefetch called → completion on the main queue
  double prefetch;  // prefetch called → prefetch completion
  double cpu;       // CPU time of the whole process, until the disk cache is written too
  double prefetchCpu;
};

// One thumbnail batch as the widget module runs it.
BatchTimes thumbnailBatch(const std::vector<std::string>& urls, const fs::path& container) {
  imageloader::ImageLoader loader;
  const double cpuStart = processCpuMs();
  const auto start = Clock::now();
  Clock::time_point prefetched;
  double prefetchCpu = 0;
  bool done = false;
  loader.prefetch(urls, {}, [&](unsigned, unsigned) {
    prefetched = Clock::now();
    prefetchCpu = processCpuMs() - cpuStart;
    dispatch::DispatchQueue::global(dispatch::QoS::userInitiated).async([&] {
      std::vector<std::shared_ptr<imageloader::UIImage>> images;
      for (const auto& url : urls)
        if (auto image = loader.cachedImage(url))
          if (auto resized = image->aspectFillResized({82, 82})) images.push_back(std::move(resized));
      for (std::size_t i = 0; i < images.size(); ++i) {
        auto png = images[i]->pngData();
        if (!png) continue;
        std::ofstream out(container / ("workout_widget_thumbnail" + std::to_string(i) + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      }
      if (images.size() != urls.size()) std::cerr << "only " << images.size() << " thumbnails\n";
      dispatch::DispatchQueue::main().async([&] { done = true; });
    });
  });
  dispatch::RunLoop::runUntil([&] { return done; }, std::chrono::minutes(5));
  const auto end = Clock::now();
  dispatch::RunLoop::runUntilIdle(std::chrono::minutes(5));
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          std::chrono::duration<double, std::milli>(prefetched - start).count(), processCpuMs() - cpuStart,
          prefetchCpu};
}

// Serves the photos from a child process until the parent closes `control`; returns the port.
int startServer(const std::map<std::string, std::string>& files, int& control) {
  int portPipe[2], controlPipe[2];
  if (pipe(portPipe) || pipe(controlPipe)) std::exit(1);
  if (fork() == 0) {
    close(portPipe[0]);
    close(controlPipe[1]);
    httplib::Server server;
    server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
      auto found = files.find(request.path);
      if (found == files.end())
        response.status = 404;
      else
        response.set_content(found->second, "image/jpeg");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) std::_Exit(1);
    char byte;
    while (read(controlPipe[0], &byte, 1) > 0) {
    }
    server.stop();
    serving.join();
    std::_Exit(0);
  }
  close(portPipe[1]);
  close(controlPipe[0]);
  control = controlPipe[1];
  int port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(portPipe[0]);
  return port;
}

int run(const fs::path& dir, int repeat) {
  std::map<std::string, std::string> files;
  for (const auto& set : sets)
    for (const auto& path : photos(dir / set.name)) {
      const auto bytes = readFile(path);
      files["/" + std::string(set.name) + "/" + path.filename().string()] = std::string(bytes.begin(), bytes.end());
    }
  // Before this process starts any thread.
  int control = -1;
  const int port = startServer(files, control);
  imageloader::initializeVips();

  const auto scratch = fs::temp_directory_path() / ("imageloader-bench-" + std::to_string(::getpid()));
  for (const auto& set : sets) {
    const auto paths = photos(dir / set.name);
    std::vector<std::string> urls;
    for (const auto& path : paths)
      urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + set.name + "/" + path.filename().string());
    std::vector<Bytes> jpegs;
    for (const auto& path : paths) jpegs.push_back(readFile(path));
    const double n = static_cast<double>(urls.size());

    std::vector<double> totals, prefetches, cpus, prefetchCpus, floors, floorCpus;
    // Round 0 warms the page cache, the connections and libvips, and is not counted. Ours and
    // the floor alternate, so that load from elsewhere on the machine hits both alike.
    for (int r = 0; r < repeat + 1; ++r) {
      // A new device each time: empty caches, as on a first launch.
      const auto deviceDir = scratch / (std::string(set.name) + "-" + std::to_string(r));
      auto device = std::make_shared<device::Device>(deviceDir);
      device::Device::setCurrent(device);
      const auto container = device->appGroupContainer("group.trainova.ai");
      fs::create_directories(container);
      const auto times = thumbnailBatch(urls, container);
      device::Device::setCurrent(nullptr);

      const double floorCpuStart = threadCpuMs();
      const auto floorStart = Clock::now();
      for (const auto& jpeg : jpegs) floorThumbnail(jpeg);
      const double floorWall = std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count();
      const double floorCpu = threadCpuMs() - floorCpuStart;
      if (r == 0) continue;
      totals.push_back(times.total / n);
      prefetches.push_back(times.prefetch / n);
      cpus.push_back(times.cpu / n);
      prefetchCpus.push_back(times.prefetchCpu / n);
      floors.push_back(floorWall / n);
      floorCpus.push_back(floorCpu / n);
    }
    std::printf("%s ours %.2f %.2f\n%s ours-prefetch %.2f %.2f\n%s floor %.2f %.2f\n", set.name, median(totals),
                median(cpus), set.name, median(prefetches), median(prefetchCpus), set.name, median(floors),
                median(floorCpus));
    std::fflush(stdout);
  }
  fs::remove_all(scratch);
  close(control);
  wait(nullptr);
  dispatch::shutdown();
  return 0;
}

int generate(const fs::path& dir) {
  imageloader::initializeVips();
  for (const auto& set : sets) {
    fs::create_directories(dir / set.name);
    for (int i = 0; i < set.count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo%02d.jpg", i);
      const auto path = dir / set.name / name;
      if (!fs::exists(path)) writePhoto(path, set.width, set.height, 1000 * set.width + i);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc >= 3 && command == "generate") return generate(argv[2]);
  if (argc >= 3 && command == "run") return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  std::cerr << "usage: imageloader_bench generate DIR | run DIR [REPEAT]\n";
  return 2;
}
