#include "simulator/serve/DeviceFeed.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <typeinfo>

#include "activity/WorkoutWidgetExtensionAttributes.h"
#include "intents/LiveActivityActions.h"
#include "platform/activitykit/ActivityCenter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Thread.h"
#include "platform/os/Logger.h"
#include "presentation/StatusView.h"
#include "simulator/commands/DeviceEvents.h"
#include "simulator/commands/DeviceStatus.h"
#include "simulator/commands/RenderCommand.h"
#include "simulator/device/Device.h"
#include "simulator/device/DeviceWatch.h"

namespace devicetool {

// ---- FeedHub

std::string FeedHub::frame(const std::string& kind, const std::string& data) {
  return "event: " + kind + "\ndata: " + data + "\n\n";
}

void FeedHub::publish(const std::string& kind, const std::string& data) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (kind == "state") {
      state_ = std::make_shared<const std::string>(data);
      stateFrame_ = std::make_shared<const std::string>(frame("state", data));
      ++stateVersion_;
    } else if (kind == "events") {
      for (auto& event : nlohmann::json::parse(data, nullptr, false))
        events_.emplace_back(++eventNumber_, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      while (events_.size() > keptEvents) events_.pop_front();
    }
  }
  changed();
}

FeedHub::Frame FeedHub::eventsFrame(std::uint64_t after) const {
  std::string events = "[";
  for (const auto& [number, event] : events_)
    if (number > after) events += (events.size() > 1 ? "," : "") + event;
  return std::make_shared<const std::string>(frame("events", events + "]"));
}

std::vector<FeedHub::Frame> FeedHub::since(Cursor& cursor) const {
  std::lock_guard lock(mutex_);
  std::vector<Frame> frames;
  const bool fellBehind = cursor.event < eventNumber_ && (events_.empty() || events_.front().first > cursor.event + 1);
  if (!cursor.started || fellBehind) {
    frames = {stateFrame_, eventsFrame(0)};
  } else {
    if (cursor.event < eventNumber_) frames.push_back(eventsFrame(cursor.event));
    if (cursor.state < stateVersion_) frames.push_back(stateFrame_);
  }
  cursor = {.started = true, .state = stateVersion_, .event = eventNumber_};
  return frames;
}

FeedHub::Frame FeedHub::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FeedHub::onChange(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void FeedHub::changed() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    call = changed_;
  }
  if (call) call();
}

void FeedHub::close() {
  std::function<void()> last;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    last = std::move(changed_);
    changed_ = nullptr;
  }
  if (last) last();
}

bool FeedHub::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---- the watching thread

namespace {

// The Live Activity's actions, as the page offers them: { "action", "title" } in the table's order.
nlohmann::ordered_json actionsJSON() {
  auto actions = nlohmann::ordered_json::array();
  for (const auto& row : liftwright::liveActivityActions)
    actions.push_back({{"action", std::string(row.name)}, {"title", std::string(row.title)}});
  return actions;
}

using Attributes = liftwright::WorkoutWidgetExtensionAttributes;
using TimePoint = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

// The links of a laid-out view (its JSON tree), with their frames in points.
void collectLinks(const nlohmann::json& node, nlohmann::ordered_json& links) {
  if (node.value("type", "") == "Link" && node.contains("frame") && node.contains("destination"))
    links.push_back({{"url", node["destination"]},
                     {"x", node["frame"].value("x", 0.0)},
                     {"y", node["frame"].value("y", 0.0)},
                     {"width", node["frame"].value("width", 0.0)},
                     {"height", node["frame"].value("height", 0.0)}});
  if (node.contains("children"))
    for (const auto& child : node["children"]) collectLinks(child, links);
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

namespace feed {

// The database file as last seen: another file, or the same one written outside a checkpoint
// (overwritten, damaged), is opened afresh.
struct FileMark {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark mark(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

}  // namespace feed

class DeviceFeed::Watcher {
 public:
  Watcher(const dispatch::Mailbox& mailbox, std::filesystem::path directory, std::shared_ptr<FeedHub> hub)
      : mailbox_(mailbox),
        directory_(std::move(directory)),
        hub_(std::move(hub)),
        watch_(directory_),
        wake_(mailbox.context(), ::dup(watch_.fd())),
        tick_(mailbox.context()) {
    look(true);
    arm();
  }

  void reap(pid_t child) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd < 0) {
      ::waitpid(child, nullptr, WNOHANG);
      return;
    }
    auto ended = std::make_shared<asio::posix::stream_descriptor>(mailbox_.context(), fd);
    ended->async_wait(asio::posix::stream_descriptor::wait_read,
                      [ended, child](const asio::error_code&) { ::waitpid(child, nullptr, 0); });
  }

 private:
  void arm() {
    wake_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const asio::error_code& error) {
      if (error) return;
      watch_.wait(0ms);  // takes the wake
      look(false);
      arm();
    });
  }

  // Looks at the device: publishes new events and, when there were any (or `force`), the state.
  void look(bool force) {
    nlohmann::ordered_json state;
    try {
      // Erased in place, the device has a new database (its event ids go on from the old ones);
      // a damaged one fails to open as it does for the tool's commands.
      if (const auto now = feed::mark(directory_ / "device.sqlite"); !device_ || now != mark_) {
        device_.reset();
        device_ = device::Device::open(directory_);
        mark_ = feed::mark(device_->stateFile());
        force = true;
      }
      device_->collectEvents();
      auto& eventLog = device_->events();
      if (!started_)
        lastEvent_ = std::max<std::int64_t>(0, eventLog.lastId() - static_cast<std::int64_t>(FeedHub::keptEvents));
      nlohmann::ordered_json fresh = nlohmann::ordered_json::array();
      const auto store = device_->stateFile().string();
      for (auto batch = eventLog.after(lastEvent_); !batch.empty(); batch = eventLog.after(lastEvent_))
        for (const auto& event : batch) {
          fresh.push_back(eventJSON(event, store));
          lastEvent_ = event.id;
        }
      started_ = true;
      if (fresh.empty() && !force && error_.empty()) return;
      if (!fresh.empty()) hub_->publish("events", dump(fresh));
      state = makeState();
      error_.clear();
    } catch (const std::exception& error) {
      device_.reset();
      if (error_ == error.what()) return;
      error_ = error.what();
      countdownEnd_.reset();
      nextDue_.reset();
      state = {{"device", directory_.string()}, {"error", error_}, {"actions", actionsJSON()}};
    }
    hub_->publish("state", dump(state));
    scheduleTick();
  }

  nlohmann::ordered_json makeState() {
    const auto offset = device_->clockOffset();
    const auto now = std::chrono::system_clock::now() + offset;
    // Reading the state delivers what has come due: dated on the device's clock, as the tool does.
    const dispatch::Clock::ThreadOverride deviceTime(std::make_shared<dispatch::DeviceClock>(offset));
    auto status = statusJSON(*device_, now);
    nlohmann::ordered_json state{{"device", directory_.string()},
                                 {"error", nullptr},
                                 {"actions", actionsJSON()},
                                 {"clockOffsetMs", offset.count()},
                                 {"status", std::move(status)}};
    const auto last = device_->settings().installedApp();
    state["lastApp"] = last ? nlohmann::ordered_json(last->executable.string()) : nlohmann::ordered_json(nullptr);

    countdownEnd_.reset();
    std::string drawingKey;
    try {
      const auto running = device_->activities().active(activitykit::typeName(typeid(Attributes)));
      if (!running.empty()) {
        const auto& newest = running.back();
        countdownEnd_ = newest.updatedAt + liftwright::StatusView::restDuration(
                                               Attributes::ContentState::decodeStored(newest.contentState));
        // The drawing changes with the state and, while the countdown runs, with its second.
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(std::max(*countdownEnd_ - now, TimePoint::duration{}));
        drawingKey = newest.id + '\n' + newest.contentState + '\n' +
                     std::to_string(newest.updatedAt.time_since_epoch().count()) + '\n' + std::to_string(left.count());
      }
    } catch (const std::exception&) {
      // renderViews says what is wrong with it
    }
    if (drawingKey.empty() || drawingKey != drawingKey_) {
      drawing_ = nlohmann::ordered_json::object();
      RenderOptions options;
      options.format = RenderFormat::svg;
      options.scale = 1;
      options.shownAt = now;
      options.withLayout = true;
      try {
        nlohmann::ordered_json views = nlohmann::ordered_json::object();
        // Where the card's links lie, so that the page can make them clickable.
        nlohmann::ordered_json links = nlohmann::ordered_json::array();
        for (auto& view : renderViews(*device_, options)) {
          if (view.name == "lock-screen") collectLinks(nlohmann::json::parse(view.layout, nullptr, false), links);
          views[view.name] = std::move(view.bytes);
        }
        drawing_["views"] = std::move(views);
        drawing_["links"] = std::move(links);
        drawing_["renderError"] = nullptr;
      } catch (const RenderError& error) {
        drawing_["views"] = nullptr;
        drawing_["renderError"] = error.what();
      }
      drawingKey_ = drawingKey;
    }
    for (const auto& [key, value] : drawing_.items()) state[key] = value;
    if (const auto& app = state["status"]["app"]; app.value("running", false) && app.contains("pid"))
      watchApp(app["pid"].get<pid_t>());
    nextDue_.reset();
    for (const auto& pending : device_->notifications().pending(now))
      if (!nextDue_ || pending.fireDate < *nextDue_) nextDue_ = pending.fireDate;
    now_ = now;
    return state;
  }

  // The app's end lets the device's lock go after its last write (a killed app writes nothing),
  // which wakes no watch of the directory: its process is watched, and the state looked at again
  // once it is gone.
  void watchApp(pid_t pid) {
    if (pid == watchedApp_) return;
    watchedApp_ = pid;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      // Gone already: look again once this look is over.
      mailbox_.post([this, pid] {
        if (watchedApp_ == pid) look(true);
      });
      return;
    }
    appEnded_ = std::make_unique<asio::posix::stream_descriptor>(mailbox_.context(), fd);
    appEnded_->async_wait(asio::posix::stream_descriptor::wait_read, [this, pid](const asio::error_code& error) {
      if (error || watchedApp_ != pid) return;
      watchedApp_ = 0;
      look(true);
    });
  }

  // Draws again when the countdown shows its next second, and looks again when a notification
  // comes due, as the phone's lock screen does.
  void scheduleTick() {
    tick_.cancel();
    std::optional<std::chrono::system_clock::duration> wait;
    if (countdownEnd_ && *countdownEnd_ > now_) wait = (*countdownEnd_ - now_) % std::chrono::seconds(1) + 5ms;
    if (nextDue_ && *nextDue_ > now_) wait = std::min(wait.value_or(std::chrono::hours(24)), *nextDue_ - now_ + 5ms);
    if (!wait) return;
    tick_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(*wait));
    tick_.async_wait([this](const asio::error_code& error) {
      if (!error) look(true);
    });
  }

  dispatch::Mailbox mailbox_;
  std::filesystem::path directory_;
  std::shared_ptr<FeedHub> hub_;
  device::DeviceWatch watch_;
  asio::posix::stream_descriptor wake_;
  asio::steady_timer tick_;
  std::shared_ptr<device::Device> device_;
  feed::FileMark mark_;
  std::int64_t lastEvent_ = 0;
  bool started_ = false;
  std::string error_;
  TimePoint now_;
  std::optional<TimePoint> countdownEnd_, nextDue_;
  // The last drawing and what it was drawn from: a change elsewhere on the device reuses it.
  std::string drawingKey_;
  nlohmann::ordered_json drawing_;
  pid_t watchedApp_ = 0;
  std::unique_ptr<asio::posix::stream_descriptor> appEnded_;
};

DeviceFeed::DeviceFeed(std::filesystem::path directory, std::shared_ptr<FeedHub> hub)
    : hub_(hub),
      thread_(std::make_unique<dispatch::Thread<Watcher>>("device-feed", std::move(directory), std::move(hub))) {}

DeviceFeed::~DeviceFeed() {
  hub_->close();
  thread_->stop();
}

void DeviceFeed::reap(pid_t child) { thread_->invoke(&Watcher::reap, child); }

}  // namespace devicetool
