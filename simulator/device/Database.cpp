#include "simulator/device/Database.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace device {

std::int64_t toMillis(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromMillis(std::int64_t millis) {
  using Moment = std::chrono::system_clock::time_point;
  return Moment(std::chrono::duration_cast<Moment::duration>(std::chrono::milliseconds(millis)));
}

namespace {

// The system's file layer, but a write-ahead log that is already there is opened as an existing
// file. SQLite syncs the directory of a log it may have created at the log's first sync in each
// process; the stores keep their logs between processes, so that sync (a commit of the whole file
// system's journal, tens of milliseconds on a busy disk) is needed only by the process that made
// the log.
sqlite3_vfs* storeFileSystem() {
  static sqlite3_vfs* const base = sqlite3_vfs_find(nullptr);
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs copy = *base;
    copy.zName = "liftwright-store";
    copy.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
      if ((flags & SQLITE_OPEN_WAL) && (flags & SQLITE_OPEN_CREATE) &&
          base->xOpen(base, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags) == SQLITE_OK)
        return SQLITE_OK;
      return base->xOpen(base, name, file, flags, outFlags);
    };
    return copy;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered ? &vfs : base;
}

}  // namespace

Statement::Statement(Database& db, std::string_view sql) : db_(db), hold_(db.mutex_) {
  auto kept = db.prepared_.find(sql);
  if (kept != db.prepared_.end() && !kept->second.inUse) {
    statement_ = kept->second.statement;
    inUse_ = &kept->second.inUse;
    *inUse_ = true;
    return;
  }
  const bool keep = kept == db.prepared_.end();
  if (sqlite3_prepare_v3(db.db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                         &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    db.fail("cannot prepare a query");
  }
  // Entries are never removed before the connection closes, so the mark stays where it is.
  if (keep) inUse_ = &db.prepared_.emplace(std::string(sql), Database::Prepared{statement_, true}).first->second.inUse;
}

Statement::~Statement() {
  if (!inUse_) {
    sqlite3_finalize(statement_);
    return;
  }
  // Ends the statement's read or write at once, as finalising did.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  *inUse_ = false;
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(statement_, index, value);
  return *this;
}

Statement& Statement::bindBlob(int index, const std::vector<std::uint8_t>& bytes) {
  sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail("cannot read or write");
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

Database::Database(std::filesystem::path file, const std::vector<std::string_view>& migrations)
    : file_(std::move(file)) {
  try {
    open(migrations);
  } catch (...) {
    close();
    throw;
  }
}

void Database::close() {
  for (auto& [sql, prepared] : prepared_) sqlite3_finalize(prepared.statement);
  prepared_.clear();
  // What this connection committed is made durable by a sync of the log alone; the log stays for
  // the next connection (see open), so a close costs one sync instead of a checkpoint's two.
  if (db_ && (committed_ || sqlite3_total_changes64(db_) != changesAtSync_)) {
    try {
      sync();
    } catch (const DeviceError&) {
      // As a failed checkpoint at close was: the commits stay in the log, safe from a crash.
    }
  }
  // The next process that opens the store reads the whole log; a long one is emptied first, if
  // no reader holds it (a close waits for no one).
  if (db_ && logPages_ > pagesLeftInLog) {
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (!copy_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copy_, ignored);
    copy_.clear();
  }
}

int Database::afterLogCommit(void* self, sqlite3* db, const char* name, int pages) {
  static_cast<Database*>(self)->logPages_ = pages;
  // SQLite's own automatic checkpoint, which this hook takes the place of.
  if (pages >= 1000) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

namespace {

std::filesystem::path besideStore(const std::filesystem::path& file, std::string_view suffix) {
  return file.string() + std::string(suffix);
}

// A store that SQLite cannot open where it lies: on a disk that cannot be written, with no index
// of its write-ahead log beside it (a copy of the device without it, or a writer killed first),
// which SQLite would have to make.
bool unopenableInPlace(const std::filesystem::path& file) {
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  struct statvfs disk {};
  const bool readOnly =
      (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) || ::access(folder.c_str(), W_OK) != 0;
  std::error_code ignored;
  return readOnly && std::filesystem::exists(file, ignored) &&
         !std::filesystem::exists(besideStore(file, "-shm"), ignored);
}

}  // namespace

void Database::open(const std::vector<std::string_view>& migrations) {
  auto where = file_;
  if (unopenableInPlace(file_)) {
    // Read from a private copy of the file and its log, and refuse every write (query_only).
    std::string pattern = (std::filesystem::temp_directory_path() / "liftwright-store-XXXXXX").string();
    const auto refuse = [this](const std::string& why) {
      throw DeviceError("device state " + file_.string() + ": the disk cannot be written, and a copy to read: " + why);
    };
    if (!::mkdtemp(pattern.data())) refuse(std::strerror(errno));
    copy_ = pattern;
    std::error_code error;
    where = copy_ / file_.filename();
    std::filesystem::copy_file(file_, where, error);
    if (!error && std::filesystem::exists(besideStore(file_, "-wal")))
      std::filesystem::copy_file(besideStore(file_, "-wal"), besideStore(where, "-wal"), error);
    if (error) refuse(error.message());
  }
  const int rc =
      sqlite3_open_v2(where.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      storeFileSystem()->zName);
  if (rc != SQLITE_OK) fail("cannot open");
  if (!copy_.empty()) execute("PRAGMA query_only=1");
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  // The last connection to close leaves the write-ahead log as it is instead of copying it into
  // the database and deleting it: the next process would otherwise make a new log, syncing its
  // header and the directory. See close() for how long a log is left.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The first statement reads the header, so a file that is no database fails here.
  execute("PRAGMA journal_mode=WAL");
  execute("PRAGMA synchronous=NORMAL");
  sqlite3_wal_hook(db_, &Database::afterLogCommit, this);
  execute("PRAGMA foreign_keys=ON");
  auto version = [this] {
    Statement query(*this, "PRAGMA user_version");
    query.step();
    return static_cast<std::size_t>(query.integer(0));
  };
  // A store that cannot be written is read as an earlier build left it: its older tables read the
  // same, and what a later version adds (a device's identifier) is not there to read.
  if (version() >= migrations.size() || !copy_.empty() || sqlite3_db_readonly(db_, "main") == 1) return;
  transaction([&] {
    // Another process may have migrated while we waited for the write lock.
    for (auto from = version(); from < migrations.size(); ++from) {
      execute(migrations[from]);
      execute("PRAGMA user_version=" + std::to_string(from + 1));
    }
  });
}

Database::~Database() { close(); }

void Database::execute(std::string_view sql) {
  char* error = nullptr;
  const std::string statement(sql);
  if (sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    sqlite3_free(error);
    fail("cannot read or write");
  }
}

int Database::changes() const { return sqlite3_changes(db_); }

void Database::sync() {
  std::lock_guard guard(mutex_);
  sqlite3_file* log = nullptr;
  // No log open: this connection has written nothing since it opened (or the file keeps no
  // write-ahead log, and its commits were synced as they were made).
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
    return;
  const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc == SQLITE_OK) {
    committed_ = false;
    changesAtSync_ = sqlite3_total_changes64(db_);
    return;
  }
  int systemError = 0;
  log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &systemError);
  const bool diskFull = systemError == ENOSPC || systemError == EDQUOT;
  std::string reason = diskFull ? "disk full" : sqlite3_errstr(rc);
  if (!diskFull && systemError != 0) reason += std::string(" (") + std::strerror(systemError) + ")";
  throw DeviceError("device state " + file_.string() + ": cannot make it durable: " + reason, diskFull);
}

void Database::transaction(const std::function<void()>& body) {
  std::lock_guard guard(mutex_);
  Statement(*this, "BEGIN IMMEDIATE").run();
  try {
    body();
    Statement(*this, "COMMIT").run();
    committed_ = true;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (afterCommit_) afterCommit_();
}

void Database::limitValueSize(int bytes) { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); }

std::string Database::damage() {
  std::string found;
  Statement check(*this, "PRAGMA quick_check(8)");
  while (check.step())
    if (const auto line = check.text(0); line != "ok") found += (found.empty() ? "" : "; ") + line;
  return found;
}

std::optional<std::uint32_t> Database::headerMark(const std::filesystem::path& file) {
  constexpr std::size_t markOffset = 68;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char header[100] = {};
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n < static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) return std::nullopt;
  return std::uint32_t{header[markOffset]} << 24 | std::uint32_t{header[markOffset + 1]} << 16 |
         std::uint32_t{header[markOffset + 2]} << 8 | std::uint32_t{header[markOffset + 3]};
}

void Database::copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  const auto closeBoth = [&] {
    sqlite3_close_v2(target);
    sqlite3_close_v2(source);
  };
  const auto failWith = [&](sqlite3* db, const std::string& what, int code) {
    std::string message =
        "device state " + from.string() + ": " + what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    closeBoth();
    throw DeviceError(message, (code & 0xff) == SQLITE_FULL,
                      (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT);
  };
  // Read-write only so that it may make the index of the log a reader needs; it writes nothing.
  int rc =
      sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, storeFileSystem()->zName);
  if (rc != SQLITE_OK) failWith(source, "cannot open it to copy", rc);
  sqlite3_busy_timeout(source, 5000);
  sqlite3_extended_result_codes(source, 1);
  rc = sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) failWith(target, "cannot make the copy " + to.string(), rc);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup) failWith(target, "cannot copy it", sqlite3_extended_errcode(target));
  // One step of every page: the source is read in one transaction, so no commit falls halfway.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK)
    failWith(target, "cannot copy it", stepped != SQLITE_DONE ? stepped : finished);
  closeBoth();
}

std::optional<std::string> Database::peek(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  const auto failWith = [&](const char* what) {
    const int code = db ? sqlite3_extended_errcode(db) & 0xff : SQLITE_NOMEM;
    const std::string message =
        "device state " + file.string() + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_finalize(query);
    sqlite3_close_v2(db);
    throw DeviceError(message, false, code == SQLITE_NOTADB || code == SQLITE_CORRUPT);
  };
  // On a disk that cannot be written, with no index of the log beside it, SQLite can open the file
  // only as one that never changes.
  std::string name = file.string();
  int flags = SQLITE_OPEN_READONLY;
  if (unopenableInPlace(file)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    name = "file:";
    for (const unsigned char c : file.string()) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        name += static_cast<char>(c);
      } else {
        name += '%';
        name += hex[c >> 4];
        name += hex[c & 15];
      }
    }
    name += "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  if (sqlite3_open_v2(name.c_str(), &db, flags, storeFileSystem()->zName) != SQLITE_OK) failWith("cannot open");
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  std::optional<std::string> found;
  const int prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &query, nullptr);
  // A plain error is the schema's (no such table); a file that is no database says so itself.
  if (prepared == SQLITE_ERROR) {
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  if (prepared != SQLITE_OK) failWith("cannot read");
  const int rc = sqlite3_step(query);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(query, 0);
    if (text)
      found.emplace(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
  } else if (rc != SQLITE_DONE) {
    failWith("cannot read");
  }
  sqlite3_finalize(query);
  sqlite3_close_v2(db);
  return found;
}

void Database::fail(std::string_view what) const {
  const char* reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
  const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
  // A full disk shows as an I/O error when the shared-memory or WAL file cannot grow. The
  // system error is kept from the last I/O failure, so it counts only for an I/O error.
  const bool ioError = (code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN;
  const int systemError = db_ && ioError ? sqlite3_system_errno(db_) : 0;
  const bool diskFull = (code & 0xff) == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT;
  if (diskFull) reason = "disk full";
  std::string message = "device state " + file_.string() + ": " + std::string(what) + ": " + reason;
  const bool damaged = (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
  if (damaged) message += " (the file is damaged; `liftwright-device erase` starts the device afresh)";
  throw DeviceError(message, diskFull, damaged);
}

}  // namespace device
