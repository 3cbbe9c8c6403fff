/*
 * Checks each message against its subsystem's threshold and writes those that pass to standard
 * error, a line at a time. The filter sits in one process-wide State, built on first use from
 * LIFTWRIGHT_LOG and replaceable through configure(). A shared mutex guards it: threads that log
 * read it together, while configure() holds it alone.
 */
#include "platform/os/Logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace os {
namespace {

std::optional<LogLevel> levelNamed(std::string_view name) {
  if (name == "debug") return LogLevel::debug;
  if (name == "info") return LogLevel::info;
  if (name == "warning" || name == "warn") return LogLevel::warning;
  if (name == "error") return LogLevel::error;
  if (name == "off") return LogLevel::off;
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

struct Filter {
  LogLevel fallback = LogLevel::info;
  std::map<std::string, LogLevel, std::less<>> bySubsystem;

  // Fills a local filter and returns it only when every item parses, so a caller never gets half
  // of one. Empty items are skipped, and later items win: "error,ui=debug,warning" leaves the
  // fallback at warning and ui at debug.
  static std::optional<Filter> parse(std::string_view text) {
    Filter filter;
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view item = trimmed(text.substr(0, comma));
      // Without a comma the item was the whole text, and the empty rest ends the loop.
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      if (item.empty()) continue;
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        auto level = levelNamed(item);
        if (!level) return std::nullopt;
        filter.fallback = *level;
        continue;
      }
      const std::string_view subsystem = trimmed(item.substr(0, equals));
      auto level = levelNamed(trimmed(item.substr(equals + 1)));
      if (subsystem.empty() || !level) return std::nullopt;
      filter.bySubsystem.insert_or_assign(std::string(subsystem), *level);
    }
    return filter;
  }

  LogLevel threshold(std::string_view subsystem) const {
    auto found = bySubsystem.find(subsystem);
    return found == bySubsystem.end() ? fallback : found->second;
  }
};

struct State {
  std::shared_mutex mutex;
  Filter filter;

  State() {
    // A bad value is reported through write() directly: a Logger would call state() again while
    // its static is still being built.
    if (const char* text = std::getenv("LIFTWRIGHT_LOG")) {
      if (auto parsed = Filter::parse(text))
        filter = std::move(*parsed);
      else
        write("[log] LIFTWRIGHT_LOG=\"" + std::string(text) + "\" does not parse; logging at info\n");
    }
  }

  static void write(const std::string& line) {
    // One write call per line: whole lines even when threads log at once.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, left);
      // Interrupted before any byte went out, so the same bytes are tried again. Other failures
      // drop the rest of the line, and a short write goes on from where it stopped.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
};

State& state() {
  // Never destroyed: threads may still log while the process exits.
  static auto* instance = new State();
  return *instance;
}

}  // namespace

bool Logger::isEnabled(LogLevel level) const {
  // off is the highest level, so a message logged at it would otherwise pass every threshold.
  if (level == LogLevel::off) return false;
  auto& s = state();
  std::shared_lock lock(s.mutex);
  return level >= s.filter.threshold(subsystem_);
}

void Logger::log(LogLevel level, std::string_view message) const {
  // The lock is released when isEnabled returns, so a slow write does not hold up configure().
  if (!isEnabled(level)) return;
  std::string line;
  // The 4 is for the two brackets, the space and the newline.
  line.reserve(subsystem_.size() + message.size() + 4);
  line += '[';
  line += subsystem_;
  line += "] ";
  line += message;
  line += '\n';
  State::write(line);
}

bool Logger::configure(std::string_view filter) {
  auto parsed = Filter::parse(filter);
  if (!parsed) return false;
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.filter = std::move(*parsed);
  return true;
}

}  // namespace os
