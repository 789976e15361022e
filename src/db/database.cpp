#include "db/database.h"

#include <sqlite3.h>

#include <strings.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/stop_thread.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace brl::db {

namespace {

ErrKind KindOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrKind::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ErrKind::Corrupt;
    default: return ErrKind::Other;
  }
}

Error SqlError(sqlite3* h, int rc) {
  ErrKind kind = KindOf(rc);
  const char* msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  return Error(fmt::format("{} ({})", msg ? msg : sqlite3_errstr(rc), rc), kind);
}

Status Bind(sqlite3* h, sqlite3_stmt* st, const Args& args) {
  int n = sqlite3_bind_parameter_count(st);
  if (static_cast<int>(args.size()) != n)
    return Fail(fmt::format("sql: expected {} arguments, got {}", n, args.size()), ErrKind::Invalid);
  for (int i = 0; i < n; ++i) {
    const auto& v = args[static_cast<size_t>(i)].storage();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(st, i + 1);
    } else if (auto* iv = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, i + 1, *iv);
    } else if (auto* dv = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, i + 1, *dv);
    } else if (auto* sv = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(st, i + 1, sv->data(), sv->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* bv = std::get_if<Blob>(&v)) {
      rc = sqlite3_bind_blob64(st, i + 1, bv->data(), bv->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Fail(SqlError(h, rc));
  }
  return Ok();
}

struct StmtGuard {
  sqlite3_stmt* st = nullptr;
  ~StmtGuard() {
    if (st) sqlite3_finalize(st);
  }
};

Result<sqlite3_stmt*> Prepare(sqlite3* h, std::string_view sql) {
  if (!h) return Fail(ClosedError());
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return Fail(SqlError(h, rc));
  }
  return st;
}

}  // namespace

Error ClosedError() { return Error("sql: database is closed", ErrKind::Closed); }

// ---- Row

int Row::Columns() const { return sqlite3_column_count(st_); }
std::string_view Row::ColumnName(int col) const {
  const char* n = sqlite3_column_name(st_, col);
  return n ? std::string_view(n) : std::string_view();
}
bool Row::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
bool Row::IsInteger(int col) const { return sqlite3_column_type(st_, col) == SQLITE_INTEGER; }
int64_t Row::Int(int col) const { return sqlite3_column_int64(st_, col); }
double Row::Double(int col) const { return sqlite3_column_double(st_, col); }
std::string Row::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  if (!t) return "";
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}
std::string_view Row::TextView(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  if (!t) return {};
  return std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}
Blob Row::Bytes(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (!p || n <= 0) return {};
  auto* b = static_cast<const uint8_t*>(p);
  return Blob(b, b + n);
}

// ---- Conn

void Conn::Note(sqlite3_stmt* st, int rc) {
  if (!owner_) return;
  if ((rc & 0xFF) == SQLITE_FULL) {
    pendingWrite_ = false;
    owner_->SetDiskFull(true);
    return;
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    pendingWrite_ = false;
    return;
  }
  if (!st) return;
  if (!sqlite3_stmt_readonly(st)) pendingWrite_ = true;
  if (!sqlite3_get_autocommit(h_)) return;
  // Back outside a transaction: what it changed is stored, unless it was rolled back.
  const char* text = sqlite3_sql(st);
  bool rolledBack = text && ::strncasecmp(text, "ROLLBACK", 8) == 0;
  if (pendingWrite_ && !rolledBack) owner_->SetDiskFull(false);
  pendingWrite_ = false;
}

Result<ExecResult> Conn::Exec(std::string_view sql, const Args& args) {
  BRL_ASSIGN_OR_RETURN(auto st, Prepare(h_, sql));
  StmtGuard g{st};
  BRL_TRY(Bind(h_, g.st, args));
  int rc;
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
  }
  Note(g.st, rc);
  if (rc != SQLITE_DONE) return Fail(SqlError(h_, rc));
  return ExecResult{sqlite3_changes64(h_), sqlite3_last_insert_rowid(h_)};
}

Status Conn::Query(std::string_view sql, const Args& args, const RowFn& fn) {
  BRL_ASSIGN_OR_RETURN(auto st, Prepare(h_, sql));
  StmtGuard g{st};
  BRL_TRY(Bind(h_, g.st, args));
  int rc;
  Row row(g.st);
  while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
    BRL_TRY(fn(row));
  }
  Note(g.st, rc);
  if (rc != SQLITE_DONE) return Fail(SqlError(h_, rc));
  return Ok();
}

Status Conn::QueryRow(std::string_view sql, const Args& args, const RowFn& fn) {
  BRL_ASSIGN_OR_RETURN(auto st, Prepare(h_, sql));
  StmtGuard g{st};
  BRL_TRY(Bind(h_, g.st, args));
  int rc = sqlite3_step(g.st);
  Note(g.st, rc);
  if (rc == SQLITE_DONE) return Fail(NoRows());
  if (rc != SQLITE_ROW) return Fail(SqlError(h_, rc));
  Row row(g.st);
  return fn(row);
}

// ---- Lease

Lease::~Lease() {
  if (db_ && conn_.raw()) db_->Release(conn_.raw());
}

// ---- Database

std::shared_ptr<Database> Database::Open(std::string path, Options opt) {
  // SQLite's allocation counters sit behind one process-wide mutex that every
  // connection takes on each malloc; nothing here reads them. This only takes
  // effect before SQLite is first initialised, and is harmless after.
  static std::once_flag noMemStatus;
  std::call_once(noMemStatus, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  return std::shared_ptr<Database>(new Database(std::move(path), opt));
}

Database::~Database() {
  StopCheckpointer();
  if (writer_) sqlite3_close_v2(writer_);
  std::lock_guard lk(mu_);
  for (sqlite3* h : idle_) sqlite3_close_v2(h);
  idle_.clear();
}

Result<sqlite3*> Database::OpenConn(bool create) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &h,
                           SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SqlError(h, rc);
    sqlite3_close_v2(h);
    return Fail(Error::Wrap("unable to open database file", e));
  }
  sqlite3_extended_result_codes(h, 1);
  // Every connection gets the same settings, in this order.
  static constexpr const char* kPragmas[] = {"PRAGMA busy_timeout = 10000;", "PRAGMA journal_mode = WAL;",
                                             "PRAGMA synchronous = NORMAL;", "PRAGMA foreign_keys = ON;",
                                             "PRAGMA wal_autocheckpoint = 1000;"};
  Conn c(h);
  for (const char* p : kPragmas) {
    auto r = c.Query(p, {}, [](const Row&) { return Ok(); });
    if (!r) {
      sqlite3_close_v2(h);
      return Fail(r.error());
    }
  }
  return h;
}

Result<Lease> Database::Acquire() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return Fail(ClosedError());
    if (!idle_.empty()) {
      sqlite3* h = idle_.back();
      idle_.pop_back();
      return Lease(shared_from_this(), h);
    }
    if (open_ < opt_.maxOpen) break;
    cv_.wait(lk);
  }
  ++open_;
  lk.unlock();
  auto h = OpenConn();
  if (!h) {
    lk.lock();
    --open_;
    cv_.notify_one();
    return Fail(h.error());
  }
  return Lease(shared_from_this(), *h);
}

void Database::Release(sqlite3* h) {
  std::lock_guard lk(mu_);
  if (closed_ || static_cast<int>(idle_.size()) >= opt_.maxIdle || sqlite3_get_autocommit(h) == 0) {
    // A connection left inside a transaction is not reused.
    sqlite3_close_v2(h);
    --open_;
  } else {
    idle_.push_back(h);
  }
  cv_.notify_one();
}

namespace {

// How long a write waits for another at the gate: the busy_timeout pragma's time.
constexpr auto kBusyTimeout = std::chrono::seconds(10);
// The log's size at which it is copied into the file: the wal_autocheckpoint pragma's.
constexpr int kLogPages = 1000;
// The least time between two copies while readers keep the log from starting over.
constexpr auto kCheckpointPause = std::chrono::milliseconds(20);

// try_lock_for becomes pthread_mutex_clocklock, which ThreadSanitizer does not
// intercept while it does intercept the unlock: the lock is announced to it by
// hand so that it sees what the gate orders.
bool TakeGate(std::recursive_timed_mutex& gate) {
#if defined(__SANITIZE_THREAD__)
  constexpr unsigned kFlags = __tsan_mutex_try_lock | __tsan_mutex_write_reentrant;
  __tsan_mutex_pre_lock(&gate, kFlags);
  bool held = gate.try_lock_for(kBusyTimeout);
  __tsan_mutex_post_lock(&gate, held ? kFlags : kFlags | __tsan_mutex_try_lock_failed, 0);
  return held;
#else
  return gate.try_lock_for(kBusyTimeout);
#endif
}

}  // namespace

// The write gate for the length of one write, and the write connection; after
// the busy timeout the write goes on without the gate, on a pooled
// connection, and SQLite's own busy handling decides.
class WriteTurn {
 public:
  explicit WriteTurn(Database& db) : db_(db), held_(TakeGate(db.writeGate_)) {}
  ~WriteTurn() {
    if (own_) {
      // A connection left inside a transaction is not reused, nor one of a closed handle.
      if (sqlite3_get_autocommit(db_.writer_) == 0 || db_.IsClosed()) {
        sqlite3_close_v2(db_.writer_);
        db_.writer_ = nullptr;
      }
      db_.writerBusy_ = false;
    }
    if (held_) db_.writeGate_.unlock();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  Status Run(const std::function<Status(Conn&)>& fn) {
    if (!held_ || db_.writerBusy_) {
      BRL_ASSIGN_OR_RETURN(auto lease, db_.Acquire());
      return fn(*lease);
    }
    if (db_.IsClosed()) return Fail(ClosedError());
    if (!db_.writer_) {
      BRL_ASSIGN_OR_RETURN(db_.writer_, db_.OpenConn());
      // The commit that fills the log hands the copy to the checkpointer.
      sqlite3_wal_hook(db_.writer_, &Database::LogGrew, &db_);
    }
    db_.writerBusy_ = own_ = true;
    Conn c(db_.writer_, &db_);
    return fn(c);
  }

 private:
  Database& db_;
  bool held_;
  bool own_ = false;
};

Result<ExecResult> Database::Exec(std::string_view sql, const Args& args) {
  WriteTurn turn(*this);
  ExecResult out;
  BRL_TRY(turn.Run([&](Conn& c) -> Status {
    BRL_ASSIGN_OR_RETURN(out, c.Exec(sql, args));
    return Ok();
  }));
  return out;
}

Status Database::WriteQuery(std::string_view sql, const Args& args, const RowFn& fn) {
  WriteTurn turn(*this);
  return turn.Run([&](Conn& c) { return c.Query(sql, args, fn); });
}

Status Database::Query(std::string_view sql, const Args& args, const RowFn& fn) {
  BRL_ASSIGN_OR_RETURN(auto c, Acquire());
  return c->Query(sql, args, fn);
}

Status Database::QueryRow(std::string_view sql, const Args& args, const RowFn& fn) {
  BRL_ASSIGN_OR_RETURN(auto c, Acquire());
  return c->QueryRow(sql, args, fn);
}

Status Database::Tx(const std::function<Status(Conn&)>& fn) {
  WriteTurn turn(*this);
  return turn.Run([&](Conn& conn) -> Status {
    BRL_TRY(conn.Exec("BEGIN IMMEDIATE"));
    Status s = fn(conn);
    if (!s) {
      (void)conn.Exec("ROLLBACK");
      return s;
    }
    if (auto cm = conn.Exec("COMMIT"); !cm) {
      (void)conn.Exec("ROLLBACK");
      return Fail(cm.error());
    }
    return Ok();
  });
}

int Database::LogGrew(void* self, sqlite3*, const char*, int pages) {
  if (pages >= kLogPages) static_cast<Database*>(self)->WriteStored();
  return SQLITE_OK;
}

void Database::WriteStored() {
  std::lock_guard lk(ckMu_);
  if (ckStop_) return;
  if (!checkpointer_.joinable()) {
    try {
      checkpointer_ = std::thread([this] { CheckpointLoop(); });
    } catch (const std::system_error&) {
      return;  // SQLite's own checkpoints at the commits still run
    }
  }
  if (!ckPending_) {
    ckPending_ = true;
    ckCv_.notify_one();
  }
}

void Database::CheckpointLoop() {
  sqlite3* h = nullptr;
  std::unique_lock lk(ckMu_);
  for (;;) {
    ckCv_.wait(lk, [&] { return ckStop_ || ckPending_; });
    if (ckStop_) break;
    ckPending_ = false;
    lk.unlock();
    // Never the one to make the file: it may have been moved aside meanwhile.
    if (!h) {
      if (auto o = OpenConn(false)) h = *o;
    }
    // Passive: it waits for no reader and no writer, and copies what it may.
    if (h) (void)sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lk.lock();
    // Commits meanwhile still ask while a reader keeps the log from starting over: gather them.
    if (ckCv_.wait_for(lk, kCheckpointPause, [&] { return ckStop_; })) break;
  }
  lk.unlock();
  if (h) sqlite3_close_v2(h);
}

void Database::StopCheckpointer() { StopAndJoin(ckMu_, ckStop_, ckCv_, checkpointer_); }

void Database::Close() {
  StopCheckpointer();
  // The write connection closes once the write it may be in is done.
  bool gate = TakeGate(writeGate_);
  std::lock_guard lk(mu_);
  closed_ = true;
  if (gate) {
    if (writer_ && !writerBusy_) {
      sqlite3_close_v2(writer_);
      writer_ = nullptr;
    }
    writeGate_.unlock();
  }
  for (sqlite3* h : idle_) {
    sqlite3_close_v2(h);
    --open_;
  }
  idle_.clear();
  cv_.notify_all();
}

void Database::OnDiskFullChange(std::function<void(bool)> fn) {
  std::lock_guard lk(changeMu_);
  onChange_ = std::move(fn);
}

void Database::SetDiskFull(bool full) {
  if (diskFull_.exchange(full) == full) return;
  std::function<void(bool)> fn;
  {
    std::lock_guard lk(changeMu_);
    fn = onChange_;
  }
  if (fn) fn(full);
}

bool Database::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace brl::db
