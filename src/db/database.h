#pragma once
// The shared database handle: a pool of SQLite connections, each opened with
// the program's pragmas, shared by every thread. Transactions begin immediate.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brl::db {

using Blob = std::vector<uint8_t>;

// One statement parameter.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;
  // Each binds as SQLite's NULL, INTEGER (bools as 0 and 1), REAL, TEXT or BLOB;
  // an unsigned value past INT64_MAX wraps. An empty optional binds NULL.
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) : v_(nullptr) {
    if (o) *this = Value(*o);
  }
  // What it binds.
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};
using Args = std::vector<Value>;

// A result row, valid only inside the callback that receives it.
class Row {
 public:
  // A row over the statement st is stepped to; the handle's own use.
  explicit Row(sqlite3_stmt* st) : st_(st) {}
  // None of these fails: col must be below Columns(). ColumnName's text is SQLite's.
  int Columns() const;
  std::string_view ColumnName(int col) const;  // valid while the row is
  bool IsNull(int col) const;
  bool IsInteger(int col) const;    // stored as an integer
  int64_t Int(int col) const;       // NULL reads as 0
  double Double(int col) const;     // NULL reads as 0
  std::string Text(int col) const;  // NULL reads as ""
  // Text without a copy: valid until the row steps on or the column is read as another type.
  std::string_view TextView(int col) const;
  Blob Bytes(int col) const;

 private:
  sqlite3_stmt* st_;
};

using RowFn = std::function<Status(const Row&)>;

struct ExecResult {
  int64_t changes = 0;
  int64_t lastInsertId = 0;
};

class Database;

// One open connection. Not shared between threads at the same time.
class Conn {
 public:
  // Over h (none: every call fails with Closed); owner learns the disk-full state.
  explicit Conn(sqlite3* h, Database* owner = nullptr) : h_(h), owner_(owner) {}
  // The statements below fail as the handle's: Invalid when args do not match
  // the statement's parameters, Busy, Corrupt, Closed, Other for the rest.
  // Exec steps the statement to its end; its changes and last rowid.
  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  // Calls fn for each row; stops at and returns the first failure.
  Status Query(std::string_view sql, const Args& args, const RowFn& fn);
  // Calls fn for the first row; the not-found error when there is none.
  Status QueryRow(std::string_view sql, const Args& args, const RowFn& fn);
  sqlite3* raw() const { return h_; }

 private:
  // Tells the owning handle how a statement ended (the disk-full state).
  void Note(sqlite3_stmt* st, int rc);

  sqlite3* h_;
  Database* owner_;
  bool pendingWrite_ = false;  // the open transaction has changed something
};

// A connection borrowed from the pool; returned when it goes out of scope.
class Lease {
 public:
  // Holds h for db until destroyed; moved, the source holds nothing.
  Lease(std::shared_ptr<Database> db, sqlite3* h) : db_(std::move(db)), conn_(h, db_.get()) {}
  Lease(Lease&& o) noexcept : db_(std::move(o.db_)), conn_(o.conn_) { o.conn_ = Conn(nullptr); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  // The leased connection; for this thread only while the lease lives.
  Conn& operator*() { return conn_; }
  Conn* operator->() { return &conn_; }

 private:
  std::shared_ptr<Database> db_;
  Conn conn_;
};

// Every member may be called from any thread at once. A call fails with
// Busy when a write waited past the 10 s busy timeout, Corrupt when the file
// is no database or damaged, Closed after Close, Invalid when args do not
// match the statement, Other for the rest (a constraint, a full disk).
class Database : public std::enable_shared_from_this<Database> {
 public:
  struct Options {
    int maxOpen = 25;
    int maxIdle = 10;
  };
  // Creates the handle; no file is opened until the first connection is needed.
  // Never fails here: a file that cannot be opened fails the first call that
  // needs it. Open(path) uses the default Options.
  static std::shared_ptr<Database> Open(std::string path, Options opt);
  static std::shared_ptr<Database> Open(std::string path) { return Open(std::move(path), Options{}); }
  ~Database();

  // As given to Open.
  const std::string& path() const { return path_; }

  // One statement. Exec, WriteQuery and Tx are this program's writes: they
  // take turns at the write gate and run on the one write connection, so a
  // write never waits for the pool and no reader waits for a write. Query
  // and QueryRow read on a pooled connection.
  // A read waits while all maxOpen connections are lent out. QueryRow gives
  // NoRows() (NotFound) when there is no row; Query and QueryRow hand on the
  // first failure fn returns.
  Result<ExecResult> Exec(std::string_view sql, const Args& args = {});
  // A write whose rows are read (RETURNING): fn for each row.
  Status WriteQuery(std::string_view sql, const Args& args, const RowFn& fn);
  Status Query(std::string_view sql, const Args& args, const RowFn& fn);
  Status QueryRow(std::string_view sql, const Args& args, const RowFn& fn);

  // fn inside BEGIN IMMEDIATE ... COMMIT on one connection; rolled back when fn fails.
  // fn runs on the caller's thread holding the write gate, and writes through
  // its Conn: a write through the handle from inside fn passes the gate but
  // runs on a pooled connection, outside the transaction, and waits for it
  // (Busy after the timeout).
  Status Tx(const std::function<Status(Conn&)>& fn);

  // Closes idle connections and refuses new work with a Closed error;
  // connections still lent out close when returned.
  // Waits up to the busy timeout for a write under way.
  void Close();
  bool IsClosed() const;

  // True from a write that failed with "database or disk is full" until a
  // write is stored again. Held in memory only: a new process starts false
  // and learns the disk's state from its own writes.
  bool DiskFull() const { return diskFull_.load(); }
  // Called (on the writing thread, so it must return at once) each time
  // DiskFull changes.
  void OnDiskFullChange(std::function<void(bool)> fn);

 private:
  friend class Lease;
  friend class Conn;
  friend class WriteTurn;
  friend struct PoolPeer;  // tests of the pool itself
  // A pooled connection (opened with the pragmas when none is idle). Only
  // the handle's own reads and writes borrow one: everything else goes
  // through Exec, WriteQuery, Tx, Query and QueryRow.
  Result<Lease> Acquire();
  void SetDiskFull(bool full);
  Database(std::string path, Options opt) : path_(std::move(path)), opt_(opt) {}
  Result<sqlite3*> OpenConn(bool create = true);
  void Release(sqlite3* h);
  // The write connection's log hook: past the pragma's size the checkpointer
  // is asked to copy the log into the file.
  static int LogGrew(void* self, sqlite3* h, const char* db, int pages);
  void WriteStored();
  void CheckpointLoop();
  void StopCheckpointer();

  std::string path_;
  Options opt_;
  // Writers queue here rather than in SQLite's busy handler, whose sleeps
  // (up to 100 ms each) outlast the write they wait for. Recursive: a write
  // made inside a transaction on the same thread passes.
  std::recursive_timed_mutex writeGate_;
  // The write connection, opened on first use; used, opened and closed only
  // by the holder of the write gate. A write nested in another on the same
  // thread takes a pooled connection, as does one that went on without the gate.
  sqlite3* writer_ = nullptr;
  bool writerBusy_ = false;
  mutable std::mutex mu_;  // guards idle_, open_ and closed_
  std::condition_variable cv_;
  std::vector<sqlite3*> idle_;
  int open_ = 0;
  bool closed_ = false;
  std::atomic<bool> diskFull_{false};
  std::mutex changeMu_;  // guards onChange_
  std::function<void(bool)> onChange_;
  // The log is copied into the database file on a thread of its own once it
  // holds the wal_autocheckpoint pragma's pages, where SQLite would have the
  // committing writer copy it (and sync the file) while every other write
  // waits at the gate. Pooled connections keep SQLite's own checkpoints.
  std::mutex ckMu_;  // guards ckPending_, ckStop_ and checkpointer_
  std::condition_variable ckCv_;
  bool ckPending_ = false, ckStop_ = false;
  std::thread checkpointer_;
};

using DB = std::shared_ptr<Database>;

// The error of a closed handle.
Error ClosedError();

}  // namespace brl::db
