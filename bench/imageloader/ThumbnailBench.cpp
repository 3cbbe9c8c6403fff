// Thumbnail batches end to end, through the widget module's thumbnail saver: prefetch over
// loopback HTTP, then look each image up, aspect-fill it, encode it as PNG and write the file;
// the batch ends when the main queue hears of it. Beside it, the floor: one thread, one image after another,
// decoding at reduced work (libjpeg-turbo at 1/8 scale; libpng with a box shrink as the rows
// come) and encoding with libpng at the compression level of ours.
//
//   imageloader_bench generate DIR      pictures, made once: DIR/1200x800/*.jpg (100),
//                                       DIR/4000x3000/*.jpg (20), DIR/1024x1024a/*.png (40, alpha)
//   imageloader_bench run DIR [REPEAT [SET]]
//                                       prints "<set> ours|ours-prefetch|server|floor <wall> <cpu>"
//                                       lines: milliseconds per image, medians of REPEAT runs
//   imageloader_bench check DIR COUNT alpha|opaque
//                                       checks a tool's output: COUNT PNG files, each 82 × 82, with
//                                       an alpha channel or without
//
// The HTTP server runs in a child process, so that the CPU time counted for ours is the
// loader's and the module's alone; the server's own is reported beside it ("server").

#include <vips/vips.h>

#include <jpeglib.h>
#include <png.h>
#include <spng.h>
#include <csetjmp>
#include <cstdio>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "module/WorkoutWidgetModule.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/imageloader/ImageDecoder.h"
#include "platform/imageloader/ImageLoader.h"
#include "simulator/device/Device.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int side = 82;
// Ours deflates at level 1 (platform/imageio/PNGEncoder.cpp); the floor and the peers do too.
constexpr int pngLevel = 1;

struct PictureSet {
  const char* name;
  int width;
  int height;
  int count;
  bool png;  // with alpha
};
constexpr PictureSet sets[] = {
    {"1200x800", 1200, 800, 100, false},
    {"4000x3000", 4000, 3000, 20, false},
    {"1024x1024a", 1024, 1024, 40, true},
};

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
// a few colours, mid-scale texture, fine grain and hard-edged objects. RGB in memory.
VipsImage* makePhoto(int width, int height, int seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const int scale = std::max(1, width / 400);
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
  return memory;
}

void writeJpeg(const fs::path& path, int width, int height, int seed) {
  VipsImage* photo = makePhoto(width, height, seed);
  if (vips_jpegsave(photo, path.c_str(), "Q", 85, nullptr)) vipsFailed();
  g_object_unref(photo);
}

// A cut-out as product pictures and stickers are: opaque in the middle, a soft edge, clear
// corners. Saved at libvips' default PNG compression, as a server would hand it out.
void writePngWithAlpha(const fs::path& path, int width, int height, int seed) {
  VipsImage* photo = makePhoto(width, height, seed);
  std::size_t size = 0;
  auto* rgb = static_cast<std::uint8_t*>(vips_image_write_to_memory(photo, &size));
  g_object_unref(photo);
  if (!rgb) vipsFailed();
  Bytes rgba(static_cast<std::size_t>(width) * height * 4);
  const double cx = width / 2.0, cy = height / 2.0, radius = std::min(width, height) / 2.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      std::copy_n(rgb + i * 3, 3, &rgba[i * 4]);
      const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      rgba[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(std::clamp((1.0 - r) / 0.3, 0.0, 1.0) * 255));
    }
  g_free(rgb);
  VipsImage* image = vips_image_new_from_memory(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR);
  if (!image) vipsFailed();
  image->Type = VIPS_INTERPRETATION_sRGB;
  if (vips_pngsave(image, path.c_str(), nullptr)) vipsFailed();
  g_object_unref(image);
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> pictures(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == extension) files.push_back(entry.path());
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

// CPU time of another process of ours, every thread of it, from the scheduler's statistics (ns).
double childCpuMs(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e6;
  }
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- checking outputs -------------------------------------------------------------------------

// Empty when `png` is a whole side × side PNG with (or without) alpha; else what is wrong.
std::string checkThumbnail(const Bytes& png, bool alpha) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr header{};
  if (!context || spng_set_png_buffer(context.get(), png.data(), png.size()) || spng_get_ihdr(context.get(), &header))
    return "no PNG";
  if (header.width != side || header.height != side)
    return std::to_string(header.width) + " x " + std::to_string(header.height);
  spng_trns trns;
  const bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                        header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                        spng_get_trns(context.get(), &trns) == 0;
  if (hasAlpha != alpha) return alpha ? "no alpha channel" : "an alpha channel where the source has none";
  std::size_t size = 0;
  if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size)) return "undecodable";
  Bytes pixels(size);
  if (spng_decode_image(context.get(), pixels.data(), size, SPNG_FMT_RGBA8, 0)) return "damaged";
  if (alpha) {
    // The corners of the cut-outs are clear, the middle opaque.
    const auto at = [&](int x, int y) { return pixels[(static_cast<std::size_t>(y) * side + x) * 4 + 3]; };
    if (at(0, 0) > 8 || at(side - 1, side - 1) > 8 || at(side / 2, side / 2) < 247)
      return "alpha lost (corner " + std::to_string(at(0, 0)) + ", middle " + std::to_string(at(side / 2, side / 2)) +
             ")";
  }
  return {};
}

// Every PNG file in `dir`: `count` of them, each a good thumbnail. Says what is wrong, else empty.
std::string checkDirectory(const fs::path& dir, std::size_t count, bool alpha) {
  const auto files = pictures(dir, ".png");
  if (files.size() != count)
    return dir.string() + ": " + std::to_string(files.size()) + " PNG files, not " + std::to_string(count);
  for (const auto& file : files)
    if (auto wrong = checkThumbnail(readFile(file), alpha); !wrong.empty()) return file.string() + ": " + wrong;
  return {};
}

// ---- the floor --------------------------------------------------------------------------------

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Bytes*>(png_get_io_ptr(png));
  sink->insert(sink->end(), data, data + size);
}

void pngFlush(png_structp) {}

// The centre side × side of `pixels` (width × height, `channels` a pixel) with libpng.
Bytes encodeCentre(const Bytes& pixels, int width, int height, int channels) {
  Bytes sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_compression_level(png, pngLevel);
  png_set_IHDR(png, info, side, side, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int x0 = (width - side) / 2, y0 = (height - side) / 2;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  for (int y = 0; y < side; ++y)
    png_write_row(png, &pixels[stride * (y0 + y) + static_cast<std::size_t>(x0) * channels]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return sink;
}

// libjpeg-turbo at 1/8 scale, the centre of that.
Bytes floorJpeg(const Bytes& jpeg) {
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
  return encodeCentre(pixels, w, h, 3);
}

struct PngSource {
  const Bytes* bytes;
  std::size_t at = 0;
};

void pngRead(png_structp png, png_bytep data, png_size_t size) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (size > source->bytes->size() - source->at) png_error(png, "truncated");
  std::memcpy(data, source->bytes->data() + source->at, size);
  source->at += size;
}

// libpng row by row into sums of factor × factor blocks (the largest whole factor that leaves
// side pixels), the centre of that.
Bytes floorPng(const Bytes& file) {
  PngSource source{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &source, pngRead);
  png_read_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(png, info) != 8) {
    std::cerr << "the floor reads 8-bit RGBA only\n";
    std::exit(1);
  }
  const int factor = std::min(width, height) / side;
  const int outWidth = width / factor, outHeight = height / factor;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(outWidth) * 4);
  Bytes row(static_cast<std::size_t>(width) * 4), out(static_cast<std::size_t>(outWidth) * outHeight * 4);
  const std::uint32_t count = factor * factor;
  for (int y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    if (y / factor >= outHeight) continue;
    for (int x = 0; x < outWidth * factor; ++x)
      for (int c = 0; c < 4; ++c) sums[(x / factor) * 4 + c] += row[x * 4 + c];
    if (y % factor == factor - 1) {
      std::uint8_t* line = &out[static_cast<std::size_t>(y / factor) * outWidth * 4];
      for (std::size_t i = 0; i < sums.size(); ++i) line[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
      std::fill(sums.begin(), sums.end(), 0);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return encodeCentre(out, outWidth, outHeight, 4);
}

// ---- ours -------------------------------------------------------------------------------------

struct BatchTimes {
  double total;     // prefetch called → completion on the main queue
  double prefetch;  // prefetch called → prefetch completion
  double cpu;       // CPU time of the whole process, until the disk cache is written too
  double prefetchCpu;
};

// One thumbnail batch through the widget module's own thumbnail saver, with the caches empty.
BatchTimes thumbnailBatch(const std::vector<std::string>& urls) {
  static const auto module = std::make_shared<liftwright::WorkoutWidgetModule>();
  imageloader::ImageLoader::shared().clearMemoryCache();
  std::vector<foundation::URL> list;
  for (const auto& url : urls) list.push_back(*foundation::URL::string(url));
  const double cpuStart = processCpuMs();
  const auto start = Clock::now();
  Clock::time_point prefetched;
  double prefetchCpu = 0;
  bool done = false;
  // The saver's own prefetch of the same list finds every image in memory, so this one's end is
  // when the downloads and decodes are done.
  imageloader::ImageLoader::shared().prefetch(urls, {}, [&](unsigned, unsigned) {
    prefetched = Clock::now();
    prefetchCpu = processCpuMs() - cpuStart;
  });
  std::size_t written = 0;
  module->saveThumbnails(list, "workout_widget_thumbnail", side, side, [&](const std::vector<std::string>& names) {
    written = names.size();
    done = true;
  });
  dispatch::RunLoop::runUntil([&] { return done; }, std::chrono::minutes(5));
  const auto end = Clock::now();
  dispatch::RunLoop::runUntilIdle(std::chrono::minutes(5));
  if (written != urls.size()) std::cerr << "only " << written << " thumbnails of " << urls.size() << "\n";
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          std::chrono::duration<double, std::milli>(prefetched - start).count(), processCpuMs() - cpuStart,
          prefetchCpu};
}

// Serves the pictures from a child process until the parent closes `control`; returns the port.
int startServer(const std::map<std::string, std::string>& files, int& control, pid_t& pid) {
  int portPipe[2], controlPipe[2];
  if (pipe(portPipe) || pipe(controlPipe)) std::exit(1);
  pid = fork();
  if (pid == 0) {
    close(portPipe[0]);
    close(controlPipe[1]);
    httplib::Server server;
    server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
      auto found = files.find(request.path);
      if (found == files.end())
        response.status = 404;
      else
        response.set_content(found->second, request.path.ends_with(".png") ? "image/png" : "image/jpeg");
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

const char* extensionOf(const PictureSet& set) { return set.png ? ".png" : ".jpg"; }

int run(const fs::path& dir, int repeat, const std::string& only) {
  std::map<std::string, std::string> files;
  for (const auto& set : sets)
    for (const auto& path : pictures(dir / set.name, extensionOf(set))) {
      const auto bytes = readFile(path);
      files["/" + std::string(set.name) + "/" + path.filename().string()] = std::string(bytes.begin(), bytes.end());
    }
  // Before this process starts any thread.
  int control = -1;
  pid_t server = 0;
  const int port = startServer(files, control, server);

  const auto scratch = fs::temp_directory_path() / ("imageloader-bench-" + std::to_string(::getpid()));
  int failures = 0;
  for (const auto& set : sets) {
    if (!only.empty() && only != set.name) continue;
    const auto paths = pictures(dir / set.name, extensionOf(set));
    if (paths.size() != static_cast<std::size_t>(set.count)) {
      std::cerr << dir / set.name << ": " << paths.size() << " pictures, not " << set.count
                << " (run imageloader_bench generate " << dir << ")\n";
      return 1;
    }
    std::vector<std::string> urls;
    for (const auto& path : paths)
      urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + set.name + "/" + path.filename().string());
    std::vector<Bytes> inputs;
    for (const auto& path : paths) inputs.push_back(readFile(path));
    const double n = static_cast<double>(urls.size());

    std::vector<double> totals, prefetches, cpus, prefetchCpus, servers, floors, floorCpus;
    // Round 0 warms the page cache and the connections, and is not counted. Ours and the floor
    // alternate, so that load from elsewhere on the machine hits both alike.
    for (int r = 0; r < repeat + 1; ++r) {
      // A new device each time: empty caches, as on a first launch.
      const auto deviceDir = scratch / (std::string(set.name) + "-" + std::to_string(r));
      auto device = std::make_shared<device::Device>(deviceDir);
      device::Device::setCurrent(device);
      const auto container = device->appGroupContainer("group.trainova.ai");
      fs::create_directories(container);
      const double serverStart = childCpuMs(server);
      const auto times = thumbnailBatch(urls);
      const double serverCpu = childCpuMs(server) - serverStart;
      device::Device::setCurrent(nullptr);
      if (auto wrong = checkDirectory(container, urls.size(), set.png); !wrong.empty()) {
        std::cerr << set.name << " ours: " << wrong << "\n";
        ++failures;
      }
      fs::remove_all(deviceDir);

      std::vector<Bytes> outputs;
      outputs.reserve(inputs.size());
      const double floorCpuStart = threadCpuMs();
      const auto floorStart = Clock::now();
      for (const auto& input : inputs) outputs.push_back(set.png ? floorPng(input) : floorJpeg(input));
      const double floorWall = std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count();
      const double floorCpu = threadCpuMs() - floorCpuStart;
      for (const auto& output : outputs)
        if (auto wrong = checkThumbnail(output, set.png); !wrong.empty()) {
          std::cerr << set.name << " floor: " << wrong << "\n";
          ++failures;
          break;
        }
      if (r == 0) continue;
      totals.push_back(times.total / n);
      prefetches.push_back(times.prefetch / n);
      cpus.push_back(times.cpu / n);
      prefetchCpus.push_back(times.prefetchCpu / n);
      servers.push_back(serverCpu / n);
      floors.push_back(floorWall / n);
      floorCpus.push_back(floorCpu / n);
    }
    // The server's wall time is ours: only its CPU time is its own.
    std::printf("%s ours %.2f %.2f\n%s ours-prefetch %.2f %.2f\n%s server %.2f %.2f\n%s floor %.2f %.2f\n", set.name,
                median(totals), median(cpus), set.name, median(prefetches), median(prefetchCpus), set.name,
                median(totals), median(servers), set.name, median(floors), median(floorCpus));
    std::fflush(stdout);
  }
  fs::remove_all(scratch);
  close(control);
  waitpid(server, nullptr, 0);
  dispatch::shutdown();
  return failures ? 1 : 0;
}

int generate(const fs::path& dir) {
  if (VIPS_INIT("imageloader_bench")) vipsFailed();
  for (const auto& set : sets) {
    fs::create_directories(dir / set.name);
    for (int i = 0; i < set.count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo%02d%s", i, extensionOf(set));
      const auto path = dir / set.name / name;
      if (fs::exists(path)) continue;
      const int seed = 1000 * set.width + i;
      if (set.png)
        writePngWithAlpha(path, set.width, set.height, seed);
      else
        writeJpeg(path, set.width, set.height, seed);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  dispatch::RunLoop::adoptMainThread();
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc >= 3 && command == "generate") return generate(argv[2]);
  if (argc >= 3 && command == "run") return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 ? argv[4] : "");
  if (argc == 5 && command == "check") {
    const std::string wrong = checkDirectory(argv[2], std::stoul(argv[3]), std::string(argv[4]) == "alpha");
    if (wrong.empty()) return 0;
    std::cerr << wrong << "\n";
    return 1;
  }
  std::cerr << "usage: imageloader_bench generate DIR | run DIR [REPEAT] | check DIR COUNT alpha|opaque\n";
  return 2;
}
