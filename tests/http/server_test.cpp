/*
 * Drives a real server over loopback with hand-written requests, covering connection reuse, answer
 * framing, malformed input, request bodies, event streams and shutdown. Most tests wrap a handler
 * in a Live server, send bytes through a Client or make a single Fetch, and compare the parsed
 * answer. Handlers run on the server's threads, so what they share with the test is atomic or
 * guarded by a mutex, and is declared before the server so that it outlives it. Where the order of
 * events matters, a test waits for a condition the handler has signalled before taking its next
 * step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/live.h"
#include "http/router.h"
#include "support/status_matchers.h"
#include "support/wait_until.h"

namespace brl::http {
namespace {

using namespace std::chrono_literals;
using brl::testing::WaitUntil;
using testing::Client;
using testing::Fetch;
using testing::Live;

TEST(Server, KeepAliveAndPipelining) {
  std::atomic<int> served{0};
  Live live([&](ResponseWriter& w, Request& r) {
    served++;
    (void)w.Write(r.method + " " + r.path + " from " + r.remote_addr.substr(0, 10));
  });
  Client c(live.port);
  for (int i = 0; i < 3; i++) {
    auto r = c.Get("/n" + std::to_string(i));
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET /n" + std::to_string(i) + " from 127.0.0.1:");
    // HTTP/1.1 keeps connections open by default, so the answer has no need to say so.
    EXPECT_FALSE(r->headers.Has("Connection"));
  }
  EXPECT_EQ(live.srv->OpenConnectionsForTesting(), 1u);
  // Two requests go out in a single write. They must be answered separately and in order, which
  // brings the count to 3 + 2 = 5.
  ASSERT_TRUE(c.Send("GET /p1 HTTP/1.1\r\nHost: t\r\n\r\nGET /p2 HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "GET /p1 from 127.0.0.1:");
  EXPECT_EQ(c.Read()->body, "GET /p2 from 127.0.0.1:");
  EXPECT_EQ(served.load(), 5);

  Client closing(live.port);
  ASSERT_TRUE(closing.Send("GET /c HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  auto r = closing.Read();
  EXPECT_EQ(r->headers.Get("Connection"), "close");
  EXPECT_TRUE(closing.Closed());

  // HTTP/1.0 has the opposite default: the connection closes after the answer, and a request
  // without a Host field is accepted.
  Client old(live.port);
  ASSERT_TRUE(old.Send("GET /old HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.Read()->body, "GET /old from 127.0.0.1:");
  EXPECT_TRUE(old.Closed());

  // An HTTP/1.0 client that asks for keep-alive is told in the answer that it was granted, and a
  // second request on the same connection proves it.
  Client old_ka(live.port);
  ASSERT_TRUE(old_ka.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto ka = old_ka.Read();
  EXPECT_EQ(ka->headers.Get("Connection"), "keep-alive");
  ASSERT_TRUE(old_ka.Send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(old_ka.Read()->body, "GET /b from 127.0.0.1:");
}

// A kept connection's requests and answers are filled again in the same
// storage: nothing of one may reach the next.
TEST(Server, EachRequestOnAKeptConnectionStartsFresh) {
  Live live([&](ResponseWriter& w, Request& r) {
    // Built before the lines below change the request, so it reports the state the handler was
    // given rather than what it leaves behind.
    std::string seen = fmt::format("{} fields={} host={} query={} a={} ctx={} params={} route={} spill={} len={}",
                                   r.path, r.header.size(), r.host, r.raw_query, r.FormValue("a"), r.ctx.Has("mark"),
                                   r.params.size(), r.route_path, r.spill_dir, r.content_length);
    r.ctx.Set("mark", true);
    r.params.emplace_back("n", "1");
    r.route_path = "/left-over-route-path";
    r.spill_dir = "/left/over/spill/folder";
    // These fields are set for the first request alone, so finding them on a later answer means
    // they were left over. Their lengths matter because libstdc++ keeps strings of up to fifteen
    // bytes inside the object and longer ones in separate storage.
    if (r.path == "/first") {
      w.Header().Set("X-A-Field-Name-Longer-Than-Fifteen", "a value longer than fifteen bytes");
      w.Header().Set("Cache-Control", "no-store, a value longer than fifteen");
    }
    (void)w.Write(seen);
  });
  Client c(live.port);
  // The four fields are Host, the long one, Content-Type and Content-Length. The query gives x=1,
  // while a=1 comes from the three-byte form body.
  ASSERT_TRUE(
      c.Send("POST /first?x=1 HTTP/1.1\r\nHost: first-host-longer-than-fifteen\r\n"
             "X-Some-Long-Request-Field: some long request value\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1"));
  auto first = c.Read();
  BRL_ASSERT_OK(first);
  EXPECT_EQ(first->body,
            "/first fields=4 host=first-host-longer-than-fifteen query=x=1 a=1 ctx=false params=0 route= "
            "spill= len=3");
  EXPECT_EQ(first->headers.Get("X-A-Field-Name-Longer-Than-Fifteen"), "a value longer than fifteen bytes");
  ASSERT_TRUE(c.Send("GET /second HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto second = c.Read();
  BRL_ASSERT_OK(second);
  // This request has no body or query, so a must be empty; a form kept from the first request
  // would show up as a=1.
  EXPECT_EQ(second->body, "/second fields=1 host=t query= a= ctx=false params=0 route= spill= len=0");
  EXPECT_FALSE(second->headers.Has("X-A-Field-Name-Longer-Than-Fifteen"));
  EXPECT_FALSE(second->headers.Has("Cache-Control"));
  // A later form is read afresh, not taken for parsed already.
  ASSERT_TRUE(
      c.Send("POST /third HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 3\r\n\r\na=2"));
  auto third = c.Read();
  BRL_ASSERT_OK(third);
  EXPECT_EQ(third->body, "/third fields=3 host=t query= a=2 ctx=false params=0 route= spill= len=3");
  // One open connection confirms that all three requests shared it; with separate connections the
  // checks above would prove nothing about reuse.
  EXPECT_EQ(live.srv->OpenConnectionsForTesting(), 1u);
}

TEST(Server, ResponseFraming) {
  Router r;
  r.Handle("/small", [](ResponseWriter& w, Request&) { (void)w.Write("<html><body>hi</body></html>"); });
  // Ten writes of 10,000 bytes with no declared length go out chunked, unlike the short answer
  // above, which gets a computed Content-Length. The last write is all 'j', so the tail check also
  // shows that the order was kept.
  r.Get("/big", [](ResponseWriter& w, Request&) {
    for (int i = 0; i < 10; i++) (void)w.Write(std::string(10000, static_cast<char>('a' + i)));
  });
  // Flush sends the head before the total is known, so even these eleven bytes have to be chunked.
  r.Get("/flushed", [](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write("part1 ");
    (void)w.Flush();
    (void)w.Write("part2");
  });
  r.Get("/length", [](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Length", "5");
    (void)w.Write("12345");
  });
  // A 204 answer may not carry a body, so Write has to report failure instead of sending the byte.
  r.Get("/nobody", [](ResponseWriter& w, Request&) {
    w.WriteHeader(204);
    EXPECT_FALSE(w.Write("x"));
  });
  // The carriage return and the line feed each become a space, which keeps the value on one line:
  // "a", two spaces, then the rest. A field name containing a space is dropped altogether.
  r.Get("/inject", [](ResponseWriter& w, Request&) {
    w.Header().Set("X-Value", "a\r\nSet-Cookie: evil=1");
    w.Header().Set("Bad Name", "x");
    (void)w.Write("ok");
  });
  // The exception leaves the handler before anything has been written, so a complete 500 answer
  // can still be sent.
  r.Get("/throws", [](ResponseWriter&, Request&) -> void { throw std::runtime_error("boom"); });
  r.Get("/status-only", [](ResponseWriter& w, Request&) { w.WriteHeader(404); });
  Live live(r.AsHandler());

  auto s = Fetch(live.port, "GET", "/small");
  EXPECT_EQ(s->headers.Get("Content-Length"), "28");
  // The handler set no Content-Type; this one is worked out from the body it wrote.
  EXPECT_EQ(s->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(s->headers.Has("Date"));

  auto b = Fetch(live.port, "GET", "/big");
  EXPECT_EQ(b->headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(b->body.size(), 100000u);
  EXPECT_EQ(b->body.substr(99990), std::string(10, 'j'));

  auto f = Fetch(live.port, "GET", "/flushed");
  EXPECT_EQ(f->headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(f->body, "part1 part2");

  auto l = Fetch(live.port, "GET", "/length");
  EXPECT_EQ(l->headers.Get("Content-Length"), "5");
  EXPECT_FALSE(l->headers.Has("Transfer-Encoding"));
  EXPECT_EQ(l->body, "12345");

  auto n = Fetch(live.port, "GET", "/nobody");
  EXPECT_EQ(n->status, 204);
  EXPECT_FALSE(n->headers.Has("Content-Length"));

  auto inj = Fetch(live.port, "GET", "/inject");
  EXPECT_EQ(inj->headers.Get("X-Value"), "a  Set-Cookie: evil=1");
  EXPECT_FALSE(inj->headers.Has("Set-Cookie"));
  EXPECT_FALSE(inj->headers.Has("Bad Name"));

  auto t = Fetch(live.port, "GET", "/throws");
  EXPECT_EQ(t->status, 500);
  EXPECT_EQ(t->body, "500 Internal Server Error\n");

  auto so = Fetch(live.port, "GET", "/status-only");
  EXPECT_EQ(so->status, 404);
  EXPECT_EQ(so->headers.Get("Content-Length"), "0");

  // HEAD reports the same length as the GET above.
  auto head = Fetch(live.port, "HEAD", "/small");
  EXPECT_EQ(head->headers.Get("Content-Length"), "28");
}

// HEAD on a route that has only GET is served like GET, without the body.
TEST(Server, HeadIsServedByTheGetRoute) {
  Router r;
  std::atomic<int> got{0};
  r.Get("/page", [&](ResponseWriter& w, Request& req) {
    got++;
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write("<p>" + req.method + "</p>");
  });
  // A route registered for HEAD takes precedence over the GET route on the same path, as the X-Own
  // field shows.
  r.Head("/own", [](ResponseWriter& w, Request&) { w.Header().Set("X-Own", "yes"); });
  r.Get("/own", [](ResponseWriter& w, Request&) { (void)w.Write("get"); });
  r.Post("/form", [](ResponseWriter& w, Request&) { (void)w.Write("posted"); });
  Live live(r.AsHandler());
  Client c(live.port);
  ASSERT_TRUE(c.Send("HEAD /page HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The head announces 11 bytes that never follow, so this read is told not to expect a body.
  auto head = c.Read(true);
  BRL_ASSERT_OK(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->headers.Get("Content-Length"), "11");  // what the handler wrote: "<p>HEAD</p>"
  // No body came: the next answer on the connection is the GET's.
  auto get = c.Get("/page");
  BRL_ASSERT_OK(get);
  EXPECT_EQ(get->body, "<p>GET</p>");
  // Both requests ran the handler: HEAD does the full work of a GET, and just the body is
  // withheld.
  EXPECT_EQ(got.load(), 2);
  EXPECT_EQ(Fetch(live.port, "HEAD", "/own")->headers.Get("X-Own"), "yes");
  // The fallback applies to GET routes; a path that has just POST answers HEAD with 405.
  auto post_only = Fetch(live.port, "HEAD", "/form");
  EXPECT_EQ(post_only->status, 405);
}

// Each case has a connection of its own, because the server closes it after refusing the request.
TEST(Server, MalformedRequests) {
  Live live([](ResponseWriter& w, Request&) { (void)w.Write("ok"); });
  struct Case {
    std::string raw;
    int status;
  };
  std::vector<Case> cases = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /bad%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n", 400},
  };
  for (auto& c : cases) {
    Client cl(live.port);
    // The result is not checked: with the 2 MiB field the server may answer and close before
    // everything has been sent.
    cl.Send(c.raw);
    auto r = cl.Read();
    // The message shows just the start of the request, which keeps the 2 MiB field out of the test
    // log.
    BRL_ASSERT_OK(r) << c.raw.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.raw.substr(0, 40);
    EXPECT_TRUE(cl.Closed());
  }
}

TEST(Server, StreamsRequestBodiesAndAnswersContinue) {
  std::atomic<bool> started{false};
  Live live([&](ResponseWriter& w, Request& r) {
    if (r.path == "/reject") {
      Error(w, "too large", 413);
      return;
    }
    started = true;
    char buf[1000];
    size_t total = 0;
    int reads = 0;
    for (;;) {
      // Read has three outcomes: an error, zero at the proper end of the body, or the number of
      // bytes placed in the buffer. A body cut short must arrive as an error, not as zero, or the
      // handler would take part of an upload for the whole.
      auto n = r.body->Read(buf, sizeof buf);
      if (!n) {
        Error(w, n.error().message(), 400);
        return;
      }
      if (*n == 0) break;
      total += *n;
      reads++;
    }
    (void)w.Write("got " + std::to_string(total));
  });

  // A body larger than a form: the handler starts before all of it has arrived.
  const size_t large = kMaxFormBody * 2;
  // The first send stops 4,000 bytes past kMaxFormBody, out of twice that size. The remainder is
  // held back until the handler has signalled that it started.
  Client c(live.port);
  c.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(large) + "\r\n\r\n" +
         std::string(kMaxFormBody + 4000, 'x'));
  // Only the rest of the body would start a handler that waits for all of it: a
  // generous limit, since no time is being measured here.
  EXPECT_TRUE(WaitUntil([&] { return started.load(); }, 30s));
  c.Send(std::string(large - kMaxFormBody - 4000, 'y'));
  EXPECT_EQ(c.Read()->body, "got " + std::to_string(large));

  // Chunked request body.
  c.Send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  // Chunks of 5 and 6 bytes add up to 11; the size lines and the closing zero chunk are framing
  // and never reach the handler.
  EXPECT_EQ(c.Read()->body, "got 11");

  // 100-continue: sent when the handler reads.
  Client e(live.port);
  // The body is held back until the interim 100 arrives. That answer does not complete the
  // request: the final one is read separately, after the five bytes have been sent.
  e.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto cont = e.Read();
  BRL_ASSERT_OK(cont);
  EXPECT_EQ(cont->status, 100);
  e.Send("abcde");
  EXPECT_EQ(e.Read()->body, "got 5");
  // Still usable afterwards.
  EXPECT_EQ(e.Get("/up")->body, "got 0");

  // A large body not read: no 100, an answer, and the connection closes.
  Client rj(live.port);
  // The handler answers without reading, so the server cannot tell where a next request would
  // begin unless it takes in the whole body. It closes the connection instead.
  rj.Send("POST /reject HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(large) +
          "\r\nExpect: 100-continue\r\n\r\n");
  auto rr = rj.Read();
  EXPECT_EQ(rr->status, 413);
  EXPECT_EQ(rr->headers.Get("Connection"), "close");
  EXPECT_TRUE(rj.Closed());

  // A body cut short reports an error to the handler.
  Client cut(live.port);
  cut.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nshort");
  // Closes the sending half of the connection after 5 of the 100 promised bytes. The receiving
  // half stays open, so the 400 can still be read.
  cut.ShutdownWrite();
  auto cr = cut.Read();
  BRL_ASSERT_OK(cr);
  EXPECT_EQ(cr->status, 400);
}

// Streams registered by the handler, as a status broadcaster would keep them.
struct Streams {
  // Guards the list, which handlers extend on server threads while the test and other handlers
  // read it. The closed count is atomic instead, so close callbacks need no lock.
  std::mutex mu;
  std::vector<std::shared_ptr<EventStream>> all;
  std::atomic<int> closed{0};
  void Add(std::shared_ptr<EventStream> s) {
    std::lock_guard lk(mu);
    all.push_back(std::move(s));
  }
  // Returns a shared pointer, so callers use the stream after the lock has been released, and null
  // when the index is past the end.
  std::shared_ptr<EventStream> At(size_t i) {
    std::lock_guard lk(mu);
    return i < all.size() ? all[i] : nullptr;
  }
  size_t Size() {
    std::lock_guard lk(mu);
    return all.size();
  }
};

// The returned handler keeps references to both arguments, so the caller must keep them alive for
// as long as the server runs.
Handler StreamHandler(Streams& ss, std::atomic<int>& returned) {
  return [&](ResponseWriter& w, Request& r) {
    if (r.path != "/status-stream") {
      (void)w.Write("plain");
      return;
    }
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Cache-Control", "no-cache");
    w.Header().Set("Connection", "keep-alive");
    // Starting a stream takes the answer away from the writer: a second StartStream and a plain
    // Write must both fail from here on. The handler then returns while the stream stays open,
    // held by the list.
    auto s = w.StartStream();
    ASSERT_TRUE(s);
    EXPECT_FALSE(w.StartStream());
    EXPECT_FALSE(w.Write("x"));
    s->Send("data: {\"engineStatus\":\"Ready\"}\n\n");
    s->OnClose([&ss] { ss.closed++; });
    ss.Add(s);
    // Raised last, so once the count is reached, that many streams are in the list with their
    // callbacks set.
    returned++;
  };
}

TEST(Server, EventStreamsHoldNoThread) {
  Streams ss;
  std::atomic<int> returned{0};
  ServerOptions opts;
  // One loop thread and two workers against ten streams: if an open stream occupied a thread, the
  // later clients would never get their heads.
  opts.io_threads = 1;
  opts.max_workers = 2;
  Live live(StreamHandler(ss, returned), opts);

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; i++) {
    clients.push_back(std::make_unique<Client>(live.port));
    ASSERT_TRUE(clients.back()->Send("GET /status-stream HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Just the head is read here, because the chunked body stays open and a full read would wait
    // for its end.
    auto head = clients.back()->ReadHead();
    BRL_ASSERT_OK(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
    EXPECT_EQ(head->headers.Get("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(clients.back()->WaitFor("data: {\"engineStatus\":\"Ready\"}\n\n"));
  }
  // The first message goes out before the handler finishes, so a client having seen it does not
  // mean the stream has been listed yet.
  EXPECT_TRUE(WaitUntil([&] { return returned.load() == 10; }));
  // Two threads at most, ten streams open: plain requests are still served.
  EXPECT_EQ(Fetch(live.port, "GET", "/x")->body, "plain");
  // An open stream does not count as an active request once its handler has returned, so this
  // falls to zero with ten streams still open.
  EXPECT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 0; }));

  // Later messages from another thread reach every client.
  std::thread pub([&] {
    for (size_t i = 0; i < ss.Size(); i++) EXPECT_TRUE(ss.At(i)->Send("data: {\"n\":2}\n\n"));
  });
  pub.join();
  for (auto& c : clients) EXPECT_TRUE(c->WaitFor("data: {\"n\":2}\n\n"));

  // The client going away ends its stream and runs the callback.
  clients[3]->CloseNow();
  EXPECT_TRUE(WaitUntil([&] { return ss.closed.load() == 1; }));
  EXPECT_TRUE(ss.At(3)->Closed());
  EXPECT_FALSE(ss.At(3)->Send("data: late\n\n"));
  // A plain bool is enough: on a stream already closed, OnClose runs the callback on the calling
  // thread before it returns.
  bool ran_at_once = false;
  ss.At(3)->OnClose([&] { ran_at_once = true; });
  EXPECT_TRUE(ran_at_once);

  // The server ending a stream ends the chunked answer and the connection.
  ss.At(0)->Close();
  // The zero-length chunk is what marks the end of a chunked answer, so the client can tell a
  // finished stream from a broken connection.
  EXPECT_TRUE(clients[0]->WaitFor("0\r\n\r\n"));
  EXPECT_TRUE(clients[0]->Closed());
  EXPECT_TRUE(WaitUntil([&] { return ss.closed.load() == 2; }));

  // Shutdown ends the rest.
  live.srv->Shutdown(1s);
  // One stream ended by its client, one by the server and eight by the shutdown make ten
  // callbacks.
  EXPECT_TRUE(WaitUntil([&] { return ss.closed.load() == 10; }));
  for (size_t i = 0; i < ss.Size(); i++) EXPECT_TRUE(ss.At(i)->Closed());
}

// Handlers run on the loop thread that read their request; handlers that
// block must not keep other connections waiting, nor stall event streams.
TEST(Server, BlockedHandlersDoNotStallTheLoop) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0};
  Streams ss;
  std::atomic<int> returned{0};
  auto streams = StreamHandler(ss, returned);
  ServerOptions opts;
  // With a single loop thread, a blocked handler holds the very thread that serves all
  // connections, unless the loop moves on to another.
  opts.io_threads = 1;
  Live live(
      [&](ResponseWriter& w, Request& r) {
        if (r.path == "/status-stream") return streams(w, r);
        if (r.path == "/hold") {
          held++;
          // A blocked handler that publishes still reaches the streams at once.
          for (size_t i = 0; i < ss.Size(); i++) (void)ss.At(i)->Send("data: held\n\n");
          std::unique_lock lk(mu);
          // The time limit lets the handler return even if the test stops early and never sets
          // release. The predicate covers spurious wake-ups and a release set before the wait
          // began.
          cv.wait_for(lk, 10s, [&] { return release; });
        }
        (void)w.Write("done " + r.path);
      },
      opts);
  Client stream(live.port);
  ASSERT_TRUE(stream.Send("GET /status-stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(stream.WaitFor("data: {\"engineStatus\":\"Ready\"}\n\n"));

  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 3; i++) {
    holders.push_back(std::make_unique<Client>(live.port));
    ASSERT_TRUE(holders.back()->Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Each held handler needs a thread of its own: the loop gets them.
    ASSERT_TRUE(WaitUntil([&] { return held.load() == i + 1; })) << "handler " << i;
  }
  EXPECT_TRUE(stream.WaitFor("data: held\n\n"));
  EXPECT_EQ(Fetch(live.port, "GET", "/quick")->body, "done /quick");
  {
    // Changing release under the mutex means that a handler cannot test it, find it false and then
    // miss the notification before it sleeps.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& h : holders) {
    auto r = h->Read();
    BRL_ASSERT_OK(r);
    EXPECT_EQ(r->body, "done /hold");
  }
  // The connections stay usable after their handlers were released.
  EXPECT_EQ(holders[0]->Get("/again")->body, "done /again");
}

// A stop with enough grace: idle connections go at once, the request in progress is finished, and
// Shutdown reports true.
TEST(Server, GracefulStop) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> in_handler{0};
  Live live([&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      in_handler++;
      std::unique_lock lk(mu);
      cv.wait_for(lk, 5s, [&] { return release; });
    }
    (void)w.Write("done " + r.path);
  });
  Client idle(live.port);
  // Completing one request first leaves an accepted connection with nothing in progress, which is
  // the idle state wanted here.
  ASSERT_EQ(idle.Get("/first")->body, "done /first");
  Client slow(live.port);
  slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(WaitUntil([&] { return in_handler.load() == 1; }));

  // Shutdown blocks until the slow request is done, and that request waits for this thread to
  // release it, so the call needs a thread of its own.
  auto stopped = std::async(std::launch::async, [&] { return live.srv->Shutdown(3s); });
  // The idle connection is closed at once; new connections are refused.
  EXPECT_TRUE(idle.Closed());
  // Polled, because the other thread may not have closed the listener yet when this line is
  // reached.
  EXPECT_TRUE(WaitUntil([&] { return !Client(live.port).ok(); }));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  auto r = slow.Read();
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->body, "done /slow");
  // The answer was finished during the shutdown, so it tells the client that the connection will
  // not be kept.
  EXPECT_EQ(r->headers.Get("Connection"), "close");
  EXPECT_TRUE(stopped.get());
  BRL_EXPECT_OK(live.srv->Wait());
}

TEST(Server, ShutdownGivesUpAfterGrace) {
  Live live([&](ResponseWriter& w, Request&) {
    std::this_thread::sleep_for(300ms);  // the case itself: a request slower than the grace (the stop joins it)
    (void)w.Write("late");
  });
  Client c(live.port);
  c.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  // Without this wait, Shutdown could run before the request had arrived, find nothing to wait for
  // and return true.
  ASSERT_TRUE(WaitUntil([&] { return live.srv->ActiveRequestsForTesting() == 1; }));
  // The handler takes 300 ms and the grace is 20 ms, so the result is false, and the client's
  // connection is closed all the same.
  EXPECT_FALSE(live.srv->Shutdown(20ms));
  EXPECT_TRUE(c.Closed());
}

TEST(Server, BindFailureAndClose) {
  // Port 0 asks the system for a free port, and Port() then gives the number actually bound.
  auto first = Server::Listen("127.0.0.1", 0, [](ResponseWriter& w, Request&) { (void)w.Write("one"); });
  BRL_ASSERT_OK(first);
  uint16_t port = (*first)->Port();
  EXPECT_NE(port, 0);
  // The first server has not been started yet, but Listen has already bound the port, so a second
  // bind fails.
  auto second = Server::Listen("127.0.0.1", port, [](ResponseWriter&, Request&) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: Address already in use");
  EXPECT_EQ(second.error().kind(), ErrKind::IO);
  EXPECT_FALSE(Server::Listen("not-an-address", 0, [](ResponseWriter&, Request&) {}));

  (*first)->Start();
  Client kept(port);
  // A full exchange makes sure this connection has been accepted before the listener closes; one
  // still waiting in the queue could be lost.
  ASSERT_EQ(kept.Get("/")->body, "one");
  // Wait blocks until the listener is closed, so it runs on another thread while this one calls
  // Close. Close is no error, and Wait returns success.
  auto waited = std::async(std::launch::async, [&] { return (*first)->Wait(); });
  (*first)->Close();
  BRL_EXPECT_OK(waited.get());
  EXPECT_FALSE(Client(port).ok());
  // Connections already open keep working after the listener closed.
  EXPECT_EQ(kept.Get("/")->body, "one");
  (*first)->Shutdown(1s);
}

}  // namespace
}  // namespace brl::http
