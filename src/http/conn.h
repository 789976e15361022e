#pragma once
// One connection of the LAN server, private to src/http. Two sides share it:
// the strand side (server.cpp) reads headers, times the waits, queues and
// sends bytes while no handler runs; the handler side (conn_io.cpp) is the
// handler's body reader and response writer, which use the socket directly
// while the handler runs on the strand's behalf. Beast appears only in the
// member types here; its parser is driven in server.cpp alone.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "common/error.h"
#include "http/event_loops.h"
#include "http/request.h"
#include "http/response.h"
#include "http/send_pace.h"
#include "http/server.h"

// Work that must run on the connection's strand says so; checked in every
// build (the normal one defines NDEBUG): a breach is a race, and ends the process.
#define BRL_ON_STRAND() \
  (strand_.running_in_this_thread() ? void() : ::brl::http::OffStrand(__FILE__, __LINE__, __func__))

namespace brl::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// The loop's own executor type: no type-erased executor on every operation.
using Socket = tcp::socket::rebind_executor<net::io_context::executor_type>::other;

// An answer the handler writes is gathered up to this size, so small
// answers get a Content-Length.
inline constexpr size_t kWriteBuffer = 32 << 10;
// Bodies up to this size are read before the handler runs, on the loop
// without a thread: every form fits, with one byte to tell it is too large.
inline constexpr size_t kReadAhead = kMaxFormBody + 1;
// Answer bytes a handler's writes keep in memory for the strand to send to a
// slow client; the rest of the answer goes to a spill file, so a long page is
// drawn at once and no thread waits for its reader.
inline constexpr size_t kMaxTail = 256 << 10;
// Before a page written whole spills, the handler sends it on while the client keeps
// taking it: it waits for room at most this long at a time, and this long in all.
inline constexpr std::chrono::milliseconds kTakenWait{20};
inline constexpr std::chrono::milliseconds kTakenBudget{250};
// The spill's file system is asked for its free space again after this many
// bytes: it must keep the floor uploads keep (ServerOptions::min_spill_free).
inline constexpr uint64_t kSpillCheckEvery = 1 << 20;
// Unsent bytes the kernel keeps for one connection.
inline constexpr int kUnsentLimit = 128 << 10;

class Conn;
class ConnStream;

// Says where work ran off its connection's strand, and aborts.
[[noreturn]] void OffStrand(const char* file, int line, const char* func);

// What the server keeps of one remote address, under Server::Impl::mu.
struct Peer {
  size_t conns = 0;    // its open connections
  size_t running = 0;  // its handlers running now, or their answers still being sent
  // Its requests waiting for one of those handlers to end, in order.
  std::deque<std::shared_ptr<Conn>> waiting;
  // Its connections that have sent no byte yet, oldest first.
  std::list<Conn*> silent;
  bool refusing = false;  // past its share: logged once
};

struct Server::Impl {
  // Declared before the I/O context so connections destroyed with it can still unregister.
  std::mutex mu;  // guards conns, peers, counted, crowded and each Conn's place on a silent list
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;
  std::unordered_map<std::string, Peer> peers;
  // Connections counted toward the budget (every one but socket pairs).
  size_t counted = 0;
  // Descriptors the answers' tails hold (spills, copies of files' descriptors):
  // they count toward the budget beside the connections.
  std::atomic<size_t> held_files{0};
  size_t budget = 0;      // max_connections, or what the open file limit allows
  size_t high_water = 0;  // from here on a new connection closes a silent one
  bool crowded = false;   // near the budget: logged once
  std::condition_variable cv;
  std::atomic<size_t> active{0};
  std::atomic<int> send_waits{0};  // handlers waiting for a client to take an answer
  bool accepting_done = false;
  bool stopped = false;
  bool started = false;
  std::optional<brl::Error> accept_error;

  Handler handler;
  ServerOptions opts;
  // Connections are spread over the loops.
  Loops loops;
  std::atomic<size_t> next_loop{0};
  tcp::acceptor acceptor;
  // Every use of the acceptor once serving runs on it: the first loop may run
  // on several threads, and an acceptor is not safe to use from two at once.
  net::strand<net::io_context::executor_type> acceptStrand;
  std::atomic<bool> stopping{false};
  uint16_t port = 0;
  std::string address;

  Impl(Handler h, ServerOptions o);

  void DoAccept();
  // counted: the connection counts toward its address's share (not a socket pair).
  void Serve(Loop* loop, Socket sock, bool counted = true);
  bool accept_failing = false;  // accept loop only
  // Only Shutdown waits for the count, and only for zero: the lock and the
  // wake-up are paid when the last request ends, not for every request.
  void RequestDone() {
    if (active.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lk(mu);
    cv.notify_all();
  }
  void Register(const std::shared_ptr<Conn>& c);
  // Counts a connection of the address; false when the address has its
  // share already, or the server its budget (connections and the tails'
  // descriptors) with no connection to close. Near the budget, victim is
  // the connection to close for this one: a silent one, or (queued) one
  // whose request waits its turn. "" (a socket pair) is not counted.
  bool Admit(const std::string& address, std::shared_ptr<Conn>& victim, bool& queued);
  // Under mu: near the budget, the connection to close so that one more
  // descriptor may be taken; false at the budget with none to close.
  bool MakeRoom(std::shared_ptr<Conn>& victim, bool& queued);
  static void CloseVictim(const std::shared_ptr<Conn>& victim, bool queued);
  // An answer's tail may take one more descriptor (a spill, a file's copy);
  // false at the budget with no connection to close for it.
  bool ReserveFile();
  // Under mu: the oldest silent connection of the address holding the most
  // connections, taken off its list; nullptr when none.
  std::shared_ptr<Conn> TakeSilent();
  // Under mu: the oldest request waiting its turn of the address holding
  // the most connections, taken off its queue; nullptr when none.
  std::shared_ptr<Conn> TakeQueued();
  // Takes c off its address's queue; false when it is not there (its turn came).
  bool LeaveQueue(Conn* c);
  // The connection's first byte came: it is silent no longer.
  void Heard(Conn* c);
  void Unregister(Conn* c, const std::string& address);
  std::vector<std::shared_ptr<Conn>> Snapshot();
  // True when c's address may run one more handler now; otherwise c waits
  // for one of them to end (HandlerDone hands it the turn).
  bool TakeHandler(const std::shared_ptr<Conn>& c);
  void HandlerDone(const std::string& address);
  // Shutdown: the requests still waiting for a handler are let go.
  void DropWaiting();
};

// The answer turned into a stream: its sends go through the connection's strand.
class ConnStream : public EventStream, public std::enable_shared_from_this<ConnStream> {
 public:
  ConnStream(std::shared_ptr<Conn> c, bool chunked) : c_(std::move(c)), chunked_(chunked) {}
  bool Send(std::string data) override;
  size_t Pending() const override { return pending_.load(); }
  void Close() override;
  bool Closed() const override { return closed_.load(); }
  void OnClose(std::function<void()> cb) override;
  // Marks the stream ended; the callbacks are handed to later. Strand only.
  void End(const std::function<void(std::function<void()>)>& later);

 private:
  std::shared_ptr<Conn> conn() {
    std::lock_guard lk(mu_);
    return c_;
  }
  mutable std::mutex mu_;  // guards c_
  std::shared_ptr<Conn> c_;
  bool chunked_;
  std::atomic<bool> closed_{false};
  std::atomic<size_t> pending_{0};
  std::vector<std::function<void()>> cbs_;
  friend class Conn;
};

// A request passes these stages, each a method below:
//   ReadHeader -> ParseHeader -> OnHeader (MakeRequest, BeginRequest)
//   -> ReadAhead (small bodies) -> RunRequest -> RunHandler (handler side)
//   -> ConnWriter::Finish -> NextRequest or ResponseDone -> ReadHeader.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Where the connection is in its life. It changes on the strand (the
  // handler's thread counts, the handler running inside the strand's turn);
  // Shutdown reads it from its own thread.
  enum class Phase : uint8_t {
    ReadingHeader,   // waiting for a request header to be complete
    Idle,            // kept alive after an answer: waiting for the next request's first byte
    ReadingBody,     // a small body read ahead on the loop, holding no thread
    WaitingTurn,     // the request waits for its address to run one handler fewer
    RunningHandler,  // the handler owns the socket until it returns
    Writing,         // the handler returned; the strand sends the rest of its answer
    Streaming,       // the answer became an event stream
    Draining,        // a last answer goes out, then the close; what the peer still sends is dropped
    Closed,
  };

  // One entry of the send queue.
  struct Out {
    std::shared_ptr<std::string> data;
    size_t sent = 0;
    int file_fd = -1;  // owned; a file range instead of data
    uint64_t file_off = 0, file_len = 0;
    std::function<void(error_code)> done;
  };

  Conn(Server::Impl* srv, Loop* loop, Socket sock, std::string address, std::string remote)
      : srv_(srv),
        loop_(loop),
        sock_(std::move(sock)),
        strand_(net::make_strand(loop->ioc)),
        timer_(strand_),
        header_timer_(strand_),
        address_(std::move(address)),
        remote_(std::move(remote)),
        opened_(std::chrono::steady_clock::now()) {}
  ~Conn();

  void Start();

  // The peer's address without port, as counted; "" for a socket pair.
  const std::string& address() const { return address_; }
  // Runs fn on the connection's strand later.
  template <class F>
  void Post(F&& fn) {
    net::post(strand_, std::forward<F>(fn));
  }

  // ---- its place on its address's list of silent connections (Server::Impl's, under its mu) ----

  bool Silent() const { return silent_; }
  void JoinSilent(std::list<Conn*>& list) {
    silent_at_ = list.insert(list.end(), this);
    silent_ = true;
  }
  void LeaveSilent(std::list<Conn*>& list) {
    if (silent_) list.erase(silent_at_);
    silent_ = false;
  }

  // ---- strand side, entered from the server ----

  // The address's turn came for the request that waited.
  void RunWaiting();
  // Near the budget: closed when it still has sent nothing.
  void CloseSilent();
  // Near the budget: its request, taken off its address's queue, is refused.
  void CloseQueued();

  // ---- from any thread: each posts its work to the strand ----

  // From the stream. The write keeps the stream alive: its last owner may
  // let go while the write is still queued.
  void StreamSend(std::shared_ptr<std::string> data, std::shared_ptr<ConnStream> s);
  void StreamClose(bool chunked);
  // Shutdown: end idle connections and streams now.
  void StopIdle();
  // Shutdown: a running handler holds the strand, so its reads and writes
  // are made to fail from here; the rest happens on the strand.
  void ForceClose();

 private:
  friend class ConnWriter;
  friend class ConnBody;

  // What one request asked of its answer; set before the handler starts
  // and owned by it until it finishes.
  struct Terms {
    bool keep_alive = true;
    bool http10 = false;
    bool head = false;
    bool need_continue = false;  // "Expect: 100-continue" with a body to come
    bool sent_continue = false;
    bool body_timed_out = false;  // the body stopped coming: the answer is 408
    bool window = false;          // the desktop window's own request: no rate asked of its reader
  };

  // Moves to the next phase. Leaving the request's phases (ReadingBody to
  // Writing) ends its count among the server's active requests.
  void Enter(Phase next);
  // The address's turn for a handler is held until its answer is sent.
  static bool HoldsTurn(Phase p) { return p == Phase::RunningHandler || p == Phase::Writing; }
  static bool Counted(Phase p) {
    return p == Phase::ReadingBody || p == Phase::WaitingTurn || p == Phase::RunningHandler || p == Phase::Writing;
  }
  Phase phase() const { return phase_.load(std::memory_order_relaxed); }
  bool closed() const { return phase() == Phase::Closed; }
  bool ReadingHeaderNow() const { return phase() == Phase::ReadingHeader || phase() == Phase::Idle; }

  // ---- the strand side (server.cpp): each runs on the strand ----

  // Stage 1: wait for the next request's header.
  void ReadHeader();
  // After a complete answer on a connection that stays open: starts reading
  // the next request at once. False when ResponseDone must decide instead
  // (also while part of the answer still waits to be sent: the next request
  // is read only once the client took this one).
  bool NextRequest();
  void StartHeaderRead();
  // Reads more bytes into buf_, then calls next; with timed, a read that
  // gets no byte within the body idle limit answers 408.
  template <class F>
  void ReadMore(F next, bool timed);
  // Idle: the keep-alive limit until a byte of the next request comes;
  // otherwise the limit to a complete header, or to the first byte on a
  // connection that has sent none.
  void ArmHeaderTimer(bool idle);
  void WaitHeaderTimer();
  // No complete header in time: 408 and a close; an idle kept-alive
  // connection just closes.
  void OnHeaderTimeout();
  // Stage 2: feeds buffered bytes to the parser until the header is complete.
  void ParseHeader();
  // Stage 3: the header is complete (or failed with ec).
  void OnHeader(error_code ec);
  // The parsed header as a Request; nullptr when it was refused (answered already).
  std::unique_ptr<Request> MakeRequest();
  // The reader of the current request's body from this connection.
  std::unique_ptr<BodyReader> NewBody();
  // The answered request, emptied, is kept for the next one on this connection.
  void KeepForReuse(std::unique_ptr<Request> req);
  // The per-request state, from the header; the request counts as active.
  void BeginRequest(std::unique_ptr<Request> req);
  // Stage 4: a small body is read here, holding no thread.
  void ReadAhead();
  // No byte of the body within the limit: 408, and the connection closes.
  void OnBodyIdle();
  // The request ends before its handler ran.
  void AbortRequest();
  // Stage 5: the handler runs on this loop's thread, counted as busy, once
  // its address may run one more; until then the request waits without a thread.
  void RunRequest();
  void RunAdmitted();
  // A request waits its turn at most the header limit, then is refused.
  void OnTurnTimeout();
  void RefuseWaiting(std::string_view why);
  // The first byte of the connection came.
  void OnFirstByte();
  // Moves body bytes from buf_ through the parser into out; need_more in ec
  // when the buffer holds no more of them.
  size_t PutBody(char* out, size_t n, error_code& ec);
  // Queues bytes; done (if any) runs on the strand once written or failed.
  void Enqueue(std::shared_ptr<std::string> data, std::function<void(error_code)> done);
  void EnqueueOut(Out o);
  // Writes the queue in order, stopping to wait while the socket is full; a
  // wait in which the client takes no byte for the send limit closes the connection.
  void WriteNext();
  // The socket is full: samples what the client takes on a timer until it
  // takes more, judging the send limit and, for an answer, the rate.
  void ArmSendTimer();
  void OnSendTimer();
  void OnSendStall();
  // An answer's rate is judged from its first byte the client takes.
  void StartRate();
  bool Rated() const { return pace_.Rated() && phase() == Phase::Writing; }
  SendPace::Limits PaceLimits() const;
  // Bytes the client has taken on this connection: written less what the kernel still holds.
  uint64_t Acked();
  // Of them, the answer's.
  uint64_t Taken();
  // A reader too slow or gone quiet is closed: one line, folded by address.
  void LogSlowClose(std::string_view why);
  void FailAll(error_code ec);
  // One timer per connection: the body read's idle limit or the send limit.
  template <class F>
  void ArmTimer(std::chrono::milliseconds limit, F on_expiry);
  // Stage 7: after the last byte of a response: next request, or close.
  void ResponseDone(bool keep_alive, error_code ec);
  // An answer of the server's own, then the connection closes.
  void WriteRaw(int status, std::string_view text);
  void GracefulClose();
  void DrainUntilEof(std::shared_ptr<std::array<char, 4096>> buf, std::shared_ptr<net::steady_timer> timer);
  void CloseNow();
  // The handler returned with a stream: watch the socket for the client leaving.
  void BeginStream();
  void WatchClient();
  void EndStream() { CloseNow(); }
  // Hands the tail to the strand's queue; done runs once it is sent.
  void QueueTail(std::function<void(error_code)> done);

  // ---- the handler side (conn_io.cpp): the socket is the handler's until it is done ----

  // Stage 6: the handler, with the body reader and the response writer over this connection.
  void RunHandler(Request& req);
  // Sends what the socket takes at once. The rest is kept as the tail that
  // the strand sends after the handler: in memory up to kMaxTail bytes, then
  // in a spill file. The handler never waits for the client.
  Status HandlerSend(std::string_view a, std::string_view b = {}, bool more = false);
  // The kernel copies file pages to the socket; what does not fit now is
  // sent by the strand after the handler, from a copy of the descriptor.
  Status HandlerSendFile(int fd, uint64_t offset, uint64_t length);
  // Sends from o what the socket takes now: 1 once o is sent whole, 0 when
  // the socket is full, -1 when the connection is lost. Either side.
  int SendSome(Out& o);
  Status PumpTail();
  // A descriptor an answer's tail holds (a spill, a file's copy) counts in
  // the server's budget while it is open: open_fd opens it once the budget
  // has room; -1 otherwise.
  template <class F>
  int HoldFile(F open_fd);
  void CloseFile(Out& o);
  Status Keep(std::string_view d);
  // Sends from the front of d what the socket takes now (send's flags),
  // leaving in d what did not fit; fails once the connection is lost.
  Status SendNow(std::string_view& d, int flags);
  Status SendWhileTaken(std::string_view& d);
  int OpenSpill();
  Status SendWaiting(std::string_view d);
  // Sends the whole tail from the handler's thread, waiting for the socket
  // (the 100 Continue, a stream's head, an answer that could not spill) as
  // one of kMaxSendWaits; slot_held: the caller holds its place already.
  Status FlushTail(bool slot_held = false);
  bool HasTail() const;
  void DropTail();
  // Waits for the socket on the handler's thread, at most limit.
  Status WaitSocket(short events, std::chrono::milliseconds limit, bool* timed_out = nullptr);
  // Waits on the handler's thread for the socket to take more, while the
  // client takes bytes: one that takes none for the send limit fails.
  Status WaitTaken();
  Result<size_t> ReadBodySync(char* buf, size_t n);

  Server::Impl* srv_;
  Loop* loop_;
  Socket sock_;
  // A loop can have more than one thread; the strand keeps this connection's work in order.
  net::strand<net::io_context::executor_type> strand_;
  net::steady_timer timer_;
  // The limit to a complete request header, or the keep-alive idle limit.
  net::steady_timer header_timer_;
  uint64_t header_gen_ = 0;  // an expiry of an older arming is ignored
  std::chrono::steady_clock::time_point header_deadline_{};
  const std::string address_;  // the peer's address without port, as counted; "" for a socket pair
  const std::string remote_;   // "ip:port" of the peer
  const std::chrono::steady_clock::time_point opened_;

  std::atomic<Phase> phase_{Phase::ReadingHeader};
  // The flags that hold across phases:
  bool header_waiting_ = false;  // a wait of header_timer_ is pending
  bool served_ = false;          // a request header came on this connection
  bool heard_ = false;           // a byte came on this connection
  bool eof_ = false;             // the peer ended its side
  bool pumping_ = false;         // WriteNext owns the send queue (it may wait for the socket)
  // A close came while the handler owned the socket: done once it returns.
  std::atomic<bool> pending_close_{false};
  // Guards starting reads and closing against a forced close from Shutdown.
  std::mutex sock_mu_;

  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  // The request between its header and its handler, and the body read ahead for it.
  std::unique_ptr<Request> req_;
  // The last answered request, emptied, for the next one.
  std::unique_ptr<Request> spare_req_;
  std::string ahead_;
  size_t ahead_pos_ = 0;
  Terms terms_;
  std::deque<Out> outq_;
  std::weak_ptr<net::steady_timer> linger_;
  // On its address's list of silent connections, there; under Server::Impl::mu.
  bool silent_ = false;
  std::list<Conn*>::iterator silent_at_;
  // What the handler's writes left unsent, in order: bytes, spills, file ranges.
  std::deque<Out> tail_;
  size_t tail_mem_ = 0;           // bytes of the tail held in memory
  bool spilling_ = false;         // the tail's last entry is the spill being written
  uint64_t spill_unchecked_ = 0;  // spilled since the free space was last asked
  Request* handling_ = nullptr;   // the request whose handler runs now
  uint64_t written_ = 0;          // bytes handed to the kernel on this connection
  uint64_t answer_from_ = 0;      // written_ when the answer began
  SendPace pace_;                 // how the client takes what the strand sends
  // The answer's fields as the handler sets them and as committed; the
  // handler side's, kept so their room serves the next answer too.
  Headers answer_fields_, sent_fields_;
  std::string head_text_;  // the answer's head as sent; its room serves the next one
  std::shared_ptr<ConnStream> stream_;
};

}  // namespace brl::http
