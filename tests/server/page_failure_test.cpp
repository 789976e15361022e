// Pages whose drawing fails, over the real listener: the failure is logged,
// and a tablet page that fails once pieces of it went out is left
// unfinished, so the browser cannot take it for a whole page.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/web_fixture.h"
#include "support/status_matchers.h"

namespace brl::testing {
namespace {

using namespace tpl::literals;

// The body of a chunked answer as received, and whether its last chunk came.
struct Chunked {
  std::string body;
  bool ended = false;
};
Chunked DecodeChunked(std::string_view raw) {
  Chunked out;
  for (;;) {
    size_t eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return out;
    size_t n = std::stoul(std::string(raw.substr(0, eol)), nullptr, 16);
    raw.remove_prefix(eol + 2);
    if (n == 0) {
      out.ended = raw == "\r\n";
      return out;
    }
    if (raw.size() < n + 2) return out;
    out.body.append(raw.substr(0, n));
    raw.remove_prefix(n + 2);
  }
}

class PageFailureTest : public WebTest {
 protected:
  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    m.open = [](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps&) {
      r.Get("/long", [t](http::ResponseWriter& w, http::Request& req) {
        t->RenderPage(w, req, LongPage(), tpl::ClientPageProps{});
      });
      // Past the first piece, then the drawing breaks.
      r.Get("/long-then-fail", [t](http::ResponseWriter& w, http::Request& req) {
        t->RenderPage(
            w, req,
            [](tpl::Html& h) {
              h << LongPage();
              throw std::runtime_error("drawing broke late");
            },
            tpl::ClientPageProps{});
      });
      r.Get("/short-then-fail", [t](http::ResponseWriter& w, http::Request& req) {
        t->RenderPage(
            w, req,
            [](tpl::Html& h) {
              h << "<p>half"_h;
              throw std::runtime_error("drawing broke early");
            },
            tpl::ClientPageProps{});
      });
      // A handler of its own that throws once its answer began.
      r.Get("/write-then-throw", [](http::ResponseWriter& w, http::Request&) {
        w.Header().Set("Content-Type", "text/plain");
        (void)w.Write(std::string(200 << 10, 'x'));
        throw std::runtime_error("handler broke late");
      });
    };
    return m;
  }

  // One request with "Connection: close": the status, whether the answer was
  // chunked, its body and whether its last chunk came.
  struct Raw {
    int status = 0;
    bool chunked = false;
    Chunked body;
  };
  Raw Get(const std::string& target) {
    http::testing::Client c(port);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nHX-Request: true\r\nConnection: close\r\n\r\n"));
    auto head = c.ReadHead();
    BRL_EXPECT_OK(head) << target;
    if (!head) return {};
    EXPECT_TRUE(c.Closed()) << target << ": the server kept the connection";
    Raw out;
    out.status = head->status;
    out.chunked = head->headers.Get("Transfer-Encoding") == "chunked";
    out.body = DecodeChunked(c.buffer());
    return out;
  }
};

TEST_F(PageFailureTest, AFailureAfterTheFirstPieceLeavesTheAnswerUnfinished) {
  struct Case {
    std::string target;
    bool ended;
    const char* logged;  // nullptr: nothing at error level
  };
  const Case cases[] = {
      {"/long", true, nullptr},
      {"/long-then-fail", false, "drawing broke late"},
      {"/write-then-throw", false, "handler broke late"},
  };
  for (const auto& c : cases) {
    size_t before = logs->Lines().size();
    Raw r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_TRUE(r.chunked) << c.target;
    EXPECT_EQ(r.body.ended, c.ended) << c.target;
    EXPECT_GT(r.body.body.size(), size_t{64 << 10}) << c.target << ": the first pieces went out";
    std::string logged;
    auto lines = logs->Lines();
    for (size_t i = before; i < lines.size(); ++i)
      if (lines[i].find("\"level\":\"ERROR\"") != std::string::npos) logged += lines[i];
    if (!c.logged) {
      EXPECT_EQ(logged, "") << c.target;
    } else {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << c.target << ": " << logged;
      EXPECT_NE(logged.find(c.target), std::string::npos) << c.target << ": " << logged;
    }
  }
}

// Within the first piece nothing went out yet: the page as far as it was
// drawn is the answer, as before, and the log holds the failure.
TEST_F(PageFailureTest, AFailureWithinTheFirstPieceSendsThePageDrawnAndLogs) {
  auto r = Req("GET", "/short-then-fail", "HX-Request: true\r\n");
  BRL_ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.Get("Content-Length"), "7");
  EXPECT_EQ(r->body, "<p>half");
  const std::string text = logs->Text();
  EXPECT_NE(text.find("drawing broke early"), std::string::npos) << text;
  EXPECT_NE(text.find("/short-then-fail"), std::string::npos) << text;
}

}  // namespace
}  // namespace brl::testing
