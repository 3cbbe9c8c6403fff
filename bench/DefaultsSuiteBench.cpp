// A defaults suite write and flush as every widget-data method does it (the suite opened afresh,
// one record set, the suite flushed), beside plain SQLite doing the same work over one connection
// kept open: the store's pragmas, its table, values of the same size, and the same durability
// (what the flush makes survive a power loss, the peer's flush does too: its write-ahead log is
// synced). Every value is new, so neither side can skip work. Ours and the peer take turns within
// each iteration, so the shared machine weighs on both alike, and both start warm.
//
// Arguments: flush (1: set + synchronize; 0: set alone, the CPU work without the disk's sync),
// events (1: the device's event log on, as in the app; 0: off).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/device/Device.h"
#include "simulator/device/EventLog.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

constexpr const char* suiteName = "group.trainova.ai";
constexpr const char* key = "com.trainova.ai.workout.widget";

using Bytes = std::vector<std::uint8_t>;

// One connection kept open, set up as device::Database sets up a store's connection.
class PlainSqlite {
 public:
  explicit PlainSqlite(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    ok_ = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") && exec("PRAGMA foreign_keys=ON") &&
          exec("CREATE TABLE defaults(key TEXT PRIMARY KEY, value BLOB NOT NULL)") &&
          sqlite3_prepare_v2(db_,
                             "INSERT INTO defaults(key, value) VALUES(?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                             -1, &upsert_, nullptr) == SQLITE_OK;
  }
  ~PlainSqlite() {
    sqlite3_finalize(upsert_);
    sqlite3_close_v2(db_);
  }
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  bool ok() const { return ok_; }

  bool write(const std::string& name, const Bytes& value) {
    sqlite3_bind_text(upsert_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob64(upsert_, 2, value.data(), value.size(), SQLITE_STATIC);
    const bool done = sqlite3_step(upsert_) == SQLITE_DONE;
    sqlite3_reset(upsert_);
    return done;
  }

  // Makes every commit so far survive a power loss: a sync of the write-ahead log, as a commit
  // with synchronous=FULL would end.
  bool flush() {
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK || !wal || !wal->pMethods)
      return false;
    return wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL) == SQLITE_OK;
  }

  std::optional<Bytes> read(const std::string& name) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value FROM defaults WHERE key = ?", -1, &query, nullptr);
    sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    std::optional<Bytes> value;
    if (sqlite3_step(query) == SQLITE_ROW) {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(query, 0));
      value = Bytes(bytes, bytes + sqlite3_column_bytes(query, 0));
    }
    sqlite3_finalize(query);
    return value;
  }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  bool ok_ = false;
};

// The workout widget's record, of one size whatever n is.
std::string record(int n) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%08d", n);
  return R"({"workoutName":"Push Day","totalExercises":5,"thumbnailURLs":["workout_widget_thumbnail0.png",)"
         R"("workout_widget_thumbnail1.png"],"days":3,"kind":"workout","timestamp":")" +
         std::string(stamp) + "\"}";
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

using Clock = std::chrono::steady_clock;
double micros(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

void suiteWrite(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  const bool events = state.range(1) != 0;
  device::EventLog::setRecording(events);
  testsupport::TemporaryDirectory directory;
  auto phone = std::make_shared<device::Device>(directory.path() / "device");
  device::Device::setCurrent(phone);
  std::filesystem::create_directories(directory.path() / "peer");
  PlainSqlite peer(directory.path() / "peer" / "suite.sqlite");
  if (!peer.ok()) state.SkipWithError("the peer's database cannot be set up");
  // Both write-ahead logs grown to their size and checkpointed once, as in a process that has run
  // a while: a log that still grows costs each sync more, whichever side it is.
  int warmUp = 0;
  for (auto suite = foundation::UserDefaults::suite(suiteName); warmUp < 1200; ++warmUp) {
    const auto value = foundation::dataValue(foundation::Data(1, static_cast<std::uint8_t>(warmUp)));
    if (!suite || !suite->set(value, "warm-up") || !peer.write("warm-up", foundation::encodePropertyList(value))) {
      state.SkipWithError("the warm-up writes failed");
      break;
    }
  }
  const auto eventsBefore = phone->events().lastId();

  std::vector<double> ours;
  std::vector<double> theirs;
  int n = 0;
  int failures = 0;
  std::string last;
  for (auto _ : state) {
    last = record(++n);
    const auto value = foundation::dataValue(foundation::Data(last.begin(), last.end()));
    // The peer stores the very bytes the suite stores.
    const auto bytes = foundation::encodePropertyList(value);
    auto runOurs = [&] {
      const auto start = Clock::now();
      auto suite = foundation::UserDefaults::suite(suiteName);
      const bool stored = suite && suite->set(value, key) && (!flush || suite->synchronize());
      ours.push_back(micros(start));
      failures += stored ? 0 : 1;
    };
    auto runPeer = [&] {
      const auto start = Clock::now();
      const bool stored = peer.write(key, bytes) && (!flush || peer.flush());
      theirs.push_back(micros(start));
      failures += stored ? 0 : 1;
    };
    if (n % 2 != 0) {
      runOurs();
      runPeer();
    } else {
      runPeer();
      runOurs();
    }
    state.SetIterationTime(ours.back() / 1e6);
  }

  // Every write landed: the newest value reads back through a fresh suite and from the peer, and
  // the log holds one event per write when it is on.
  const auto expected =
      foundation::encodePropertyList(foundation::dataValue(foundation::Data(last.begin(), last.end())));
  auto reader = foundation::UserDefaults::suite(suiteName);
  const auto readBack = reader ? reader->data(key) : std::nullopt;
  const auto logged = phone->events().lastId() - eventsBefore;
  if (failures > 0)
    state.SkipWithError((std::to_string(failures) + " writes failed").c_str());
  else if (readBack != foundation::Data(last.begin(), last.end()))
    state.SkipWithError("the suite does not hold the last value written");
  else if (peer.read(key) != expected)
    state.SkipWithError("the peer does not hold the last value written");
  else if (logged != (events ? n : 0))
    state.SkipWithError(
        ("the log holds " + std::to_string(logged) + " events for " + std::to_string(n) + " writes").c_str());
  else {
    const double oursMedian = percentile(ours, 0.5);
    const double theirsMedian = percentile(theirs, 0.5);
    const double oursP99 = percentile(ours, 0.99);
    const double theirsP99 = percentile(theirs, 0.99);
    state.counters["ours_median_us"] = oursMedian;
    state.counters["ours_p99_us"] = oursP99;
    state.counters["sqlite_median_us"] = theirsMedian;
    state.counters["sqlite_p99_us"] = theirsP99;
    state.counters["ratio_median"] = oursMedian / theirsMedian;
    state.counters["ratio_p99"] = oursP99 / theirsP99;
  }
  device::Device::setCurrent(nullptr);
  device::EventLog::setRecording(true);
}

BENCHMARK(suiteWrite)
    ->ArgNames({"flush", "events"})
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
