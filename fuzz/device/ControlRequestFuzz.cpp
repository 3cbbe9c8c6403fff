// The control channel's command lines, both ways: a received line either parses into words that
// are carried again unchanged, or is refused as empty; and any words sent arrive as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/control/ControlChannel.h"

using device::ControlChannel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As received: the bytes are one line.
  const auto request = ControlChannel::parseRequest(input);
  if (request.error.empty()) {
    if (request.words.empty()) __builtin_trap();
    for (const auto& word : request.words)
      if (word.empty()) __builtin_trap();
    const auto line = ControlChannel::formatRequest(request.words);
    if (line.find('\n') != std::string::npos) __builtin_trap();
    const auto again = ControlChannel::parseRequest(line);
    if (!again.error.empty() || again.words != request.words) __builtin_trap();
    if (ControlChannel::formatRequest(again.words) != line) __builtin_trap();
  } else if (!request.words.empty() || input.find_first_not_of(' ') != std::string_view::npos) {
    __builtin_trap();  // only a line without words is refused
  }

  // As sent: the bytes are words separated by NUL bytes.
  std::vector<std::string> words, kept;
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = std::min(input.find('\0', start), input.size());
    words.emplace_back(input.substr(start, end - start));
    if (!words.back().empty()) kept.push_back(words.back());
    start = end + 1;
  }
  const auto line = ControlChannel::formatRequest(words);
  if (line.find('\n') != std::string::npos) __builtin_trap();
  const auto received = ControlChannel::parseRequest(line);
  if (received.words != kept || received.error.empty() == kept.empty()) __builtin_trap();
  return 0;
}
