#pragma once
// A small SQLite connection: prepared statements, immediate transactions, clear errors.
// One connection per store; the stand-in and the device tool may hold connections to the same
// file at once (WAL, busy timeout), so every write is a transaction. Only the device's stores
// use it; SQLite itself stays out of every header. Safe from several threads: a statement holds
// its connection while it lives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace device {

// Something is wrong with the device's stored state: says what and where.
class DeviceError : public std::runtime_error {
 public:
  explicit DeviceError(const std::string& message, bool diskFull = false, bool damaged = false)
      : std::runtime_error(message), diskFull_(diskFull), damaged_(damaged) {}
  // The storage had no room left for a write.
  bool diskFull() const { return diskFull_; }
  // The file is not a database, or a damaged one.
  bool damaged() const { return damaged_; }

 private:
  bool diskFull_;
  bool damaged_;
};

class Database;

// A statement of the connection. Its SQL is prepared once per connection and kept (the code's
// statements are a fixed set); the statement holds the connection from construction to
// destruction, so use it on one thread, within that scope.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bindBlob(int index, const std::vector<std::uint8_t>& bytes);
  Statement& bindNull(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }

  // Advances to the next row; false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool isNull(int column) const;
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::vector<std::uint8_t> blob(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;

 private:
  Database& db_;
  std::unique_lock<std::recursive_mutex> hold_;
  sqlite3_stmt* statement_ = nullptr;
  // The connection's mark on a statement it keeps for the next use. None: the statement is this
  // one's own (its SQL was in use further up this thread), finalised at the end.
  bool* inUse_ = nullptr;
};

class Database {
 public:
  // Opens or creates the database file and brings its schema up to date: migration i takes a
  // file from user_version i to i + 1. Throws DeviceError, naming the file, when it cannot.
  Database(std::filesystem::path file, const std::vector<std::string_view>& migrations);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back if it throws. Serialised per connection.
  void transaction(const std::function<void()>& body);
  // Holds the connection for a series of reads.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  // Called after each transaction of this connection has committed (see Device: its bell).
  void setAfterCommit(std::function<void()> afterCommit) { afterCommit_ = std::move(afterCommit); }

  void execute(std::string_view sql);
  // Rows the last statement of this connection changed.
  int changes() const;
  // Makes every transaction committed so far survive a power loss: the write-ahead log that holds
  // them is synced (a commit itself survives the process's death, not the machine's).
  void sync();

  [[noreturn]] void fail(std::string_view what) const;

  // Refuses to read or write a text or blob longer than this: a file edited by hand cannot make a
  // reader take gigabytes.
  void limitValueSize(int bytes);
  // What SQLite's quick check finds wrong in the file; empty when nothing.
  std::string damage();

  // The application id in a database file's header (where the device keeps its mark): none when the
  // file is no SQLite file or too short to say (a database just made keeps its first pages in its
  // write-ahead log).
  static std::optional<std::uint32_t> headerMark(const std::filesystem::path& file);
  // Copies the database in `from` to a new file `to`, as one snapshot taken in a single read
  // transaction: writers go on meanwhile, and the copy holds exactly the transactions committed
  // before it began (a copy of the file and its log could tear between them). Throws DeviceError
  // naming `from`, damaged when it is no database or a damaged one.
  static void copy(const std::filesystem::path& from, const std::filesystem::path& to);
  // The first column of the first row of `sql` on the database in `file`, read without writing:
  // none when there is no row or the query names a table the file does not have. Throws DeviceError
  // naming the file when it cannot be read.
  static std::optional<std::string> peek(const std::filesystem::path& file, const std::string& sql);

 private:
  friend class Statement;
  void open(const std::vector<std::string_view>& migrations);
  void close();
  static int afterLogCommit(void* self, sqlite3* db, const char* name, int pages);
  // A log longer than this is emptied when the connection closes (read in about a millisecond).
  static constexpr int pagesLeftInLog = 256;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Prepared {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };

  std::filesystem::path file_;
  // A private copy read in the file's place on a disk that cannot be written (see open).
  std::filesystem::path copy_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> prepared_;
  std::function<void()> afterCommit_;
  // Whether this connection has committed anything since its last sync (a close syncs it then).
  bool committed_ = false;
  std::int64_t changesAtSync_ = 0;
  int logPages_ = 0;  // in the log after this connection's last commit
};

// Times are kept as milliseconds since the epoch.
std::int64_t toMillis(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point fromMillis(std::int64_t millis);

}  // namespace device
