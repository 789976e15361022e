/*
 * Pins the exact bytes that go out ahead of and around a response body. A HeadFraming describes
 * the answer and the request; FrameResponseHead combines it with the handler's headers and the
 * first body bytes, returns the head text and writes its keep-alive and chunking decisions back
 * into the struct. Most tests supply a fixed Date so whole heads can be compared as strings. The
 * Headers tests at the end check that storage reused after clearing or removing fields does not
 * leak old content into later ones.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brl::http {
namespace {

// The fields of a framed head, in order, without the status line.
std::string Fields(const std::string& head) {
  // Expects at least one line break in the head. Without one, find gives npos, and npos + 2 wraps
  // round to 1.
  size_t at = head.find("\r\n");
  return head.substr(at + 2);
}

// Each row pairs the state of an answer with the complete head expected for it, plus the two
// decisions read back afterwards.
TEST(Framing, TheHeadFollowsFromTheAnswerAndTheRequest) {
  struct Case {
    const char* name;
    HeadFraming in;
    std::vector<std::pair<std::string, std::string>> given;
    std::string first;  // first body bytes
    std::string status_line;
    std::string fields;  // "Date" is given, so the text is fixed
    bool keep_alive, chunked;
  };
  // The three inputs together choose the body's framing. Final with 2 bytes written gives
  // Content-Length: 2; not final with declared at -1 gives chunked; not final with 10 declared
  // keeps the handler's length and needs no chunks.
  auto f = [](int status, bool final, int64_t declared, size_t written) {
    HeadFraming h;
    h.status = status;
    h.final = final;
    h.declared = declared;
    h.written = written;
    return h;
  };
  // For HEAD, zero bytes written may only mean the handler skipped the body, so no length is
  // claimed. With 5 written, as in head_len, the length is known.
  HeadFraming head_req = f(200, true, -1, 0);
  head_req.head = true;
  HeadFraming head_len = f(200, true, -1, 5);
  head_len.head = true;
  // HTTP/1.0 has no chunked coding, so a body of unknown length can only be ended by closing the
  // connection.
  HeadFraming old = f(200, false, -1, 0);
  old.http10 = true;
  HeadFraming old_done = f(200, true, -1, 2);
  old_done.http10 = true;
  HeadFraming stream = f(200, false, -1, 0);
  stream.streaming = true;
  HeadFraming closing = f(200, true, -1, 2);
  closing.keep_alive = false;
  const std::vector<std::pair<std::string, std::string>> date = {{"Date", "D"}};
  // Puts the Date first and the row's own fields after it, the order the expected text relies on.
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto all = date;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The row with line breaks is patched by its index, 14, after the table, so inserting a row
  // before it means changing that index. In the row for status 599 the reason is empty, but the
  // space before it stays, as the status line requires.
  Case cases[] = {
      {"whole body: its length", f(200, true, -1, 2), with({{"Content-Type", "text/plain"}}), "hi", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n", true, false},
      {"body still coming: chunked", f(200, false, -1, 40000), with({{"Content-Type", "text/plain"}}), "x",
       "HTTP/1.1 200 OK", "Date: D\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n", true, true},
      {"the handler's own length stays", f(200, false, 10, 0), with({{"Content-Length", "10"}}), "", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Length: 10\r\n\r\n", true, false},
      {"204 drops length and type", f(204, true, -1, 0), with({{"Content-Length", "3"}, {"Content-Type", "a/b"}}), "",
       "HTTP/1.1 204 No Content", "Date: D\r\n\r\n", true, false},
      {"304 keeps its validators", f(304, true, -1, 0), with({{"Content-Length", "9"}}), "",
       "HTTP/1.1 304 Not Modified", "Date: D\r\nContent-Length: 9\r\n\r\n", true, false},
      {"HEAD with nothing written: no length", head_req, date, "", "HTTP/1.1 200 OK", "Date: D\r\n\r\n", true, false},
      {"HEAD: the length GET would have", head_len, with({{"Content-Type", "text/html"}}), "", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n", true, false},
      {"HTTP/1.0, length unknown: close", old, date, "", "HTTP/1.1 200 OK", "Date: D\r\nConnection: close\r\n\r\n",
       false, false},
      {"HTTP/1.0 kept alive", old_done, date, "ok", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n",
       true, false},
      {"event stream: chunked", stream, with({{"Content-Type", "text/event-stream"}}), "", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n", true, true},
      {"closing", closing, date, "", "HTTP/1.1 200 OK", "Date: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\n",
       false, false},
      {"a type is sniffed from the first bytes", f(200, true, -1, 15), date, "<html><body>hi", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 15\r\n\r\n", true, false},
      {"no sniffing under a content coding", f(200, true, -1, 4), with({{"Content-Encoding", "gzip"}}), "<htm",
       "HTTP/1.1 200 OK", "Date: D\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n", true, false},
      {"the handler's Transfer-Encoding is the server's to set", f(200, true, -1, 1),
       with({{"Transfer-Encoding", "gzip"}, {"Content-Type", "a/b"}}), "x", "HTTP/1.1 200 OK",
       "Date: D\r\nContent-Type: a/b\r\nContent-Length: 1\r\n\r\n", true, false},
      {"line breaks cannot add a field", f(200, true, -1, 0), with({{"X-A", "one\r\nSet-Cookie: x=1\n\0z"}}), "",
       "HTTP/1.1 200 OK", std::string("Date: D\r\nX-A: one  Set-Cookie: x=1  z\r\nContent-Length: 0\r\n\r\n"), true,
       false},
      {"a name that is no token is left out", f(200, true, -1, 0), with({{"Bad Name", "v"}, {"X:Y", "v"}}), "",
       "HTTP/1.1 200 OK", "Date: D\r\nContent-Length: 0\r\n\r\n", true, false},
      {"unknown status", f(599, true, -1, 0), date, "", "HTTP/1.1 599 ", "Date: D\r\nContent-Length: 0\r\n\r\n", true,
       false},
  };
  // The NUL case needs its value with the NUL in it.
  cases[14].given.back().second = std::string("one\r\nSet-Cookie: x=1\n\0z", 23);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h;
    for (auto& [k, v] : c.given) h.Add(k, v);
    // A copy, because the call changes the struct: keep_alive and chunked are read from it
    // afterwards.
    HeadFraming in = c.in;
    std::string head = FrameResponseHead(h, c.first, in);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status_line);
    EXPECT_EQ(Fields(head), c.fields);
    EXPECT_EQ(in.keep_alive, c.keep_alive);
    EXPECT_EQ(in.chunked, c.chunked);
  }
}

// Without a Date of the answer's own, the head gets today's, after the
// fields the answer had and before those the framing adds.
TEST(Framing, AMissingDateGoesAfterTheAnswersOwnFields) {
  struct Case {
    int status;
    bool final;
    std::vector<std::pair<std::string, std::string>> given;
    std::string fields;  // the Date's value read as "D"
  };
  // The 204 rows put the dropped fields at different places among the kept ones, so removing them
  // must not disturb the order of the rest or the position of the Date.
  const Case cases[] = {
      {200, true, {}, "Date: D\r\nContent-Length: 0\r\n\r\n"},
      {200, true, {{"X-A", "1"}, {"Content-Length", "0"}}, "X-A: 1\r\nContent-Length: 0\r\nDate: D\r\n\r\n"},
      {200, false, {{"X-A", "1"}}, "X-A: 1\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {204, true, {{"Content-Length", "3"}, {"X-A", "1"}, {"Content-Type", "a/b"}}, "X-A: 1\r\nDate: D\r\n\r\n"},
      {204, true, {{"X-A", "1"}, {"Content-Type", "a/b"}, {"X-B", "2"}}, "X-A: 1\r\nX-B: 2\r\nDate: D\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.given) h.Add(k, v);
    HeadFraming in;
    in.status = c.status;
    in.final = c.final;
    std::string fields = Fields(FrameResponseHead(h, "", in));
    const size_t at = fields.find("Date: ");
    ASSERT_NE(at, std::string::npos) << fields;
    const size_t end = fields.find("\r\n", at);
    // The real date changes from run to run, so only its ending is checked before it is replaced.
    EXPECT_TRUE(fields.substr(at, end - at).ends_with(" GMT")) << fields;
    // Skips the 6 characters of "Date: " and replaces the value up to the line end. With the field
    // at offset 0 the line ends at 35, so 35 - 0 - 6 = 29 characters become "D".
    fields.replace(at + 6, end - at - 6, "D");
    EXPECT_EQ(fields, c.fields) << c.status;
  }
}

// A line break or NUL at any place of a value of any length becomes a space.
TEST(Framing, EveryLineBreakInAValueBecomesASpace) {
  // Tries 300 combinations of length and position with three characters each. A scan that takes 8
  // or 16 bytes at a step would have its leftover bytes tested as well.
  for (size_t len = 1; len <= 24; len++)
    for (size_t at = 0; at < len; at++)
      for (char bad : {'\r', '\n', '\0'}) {
        std::string value(len, 'a');
        value[at] = bad;
        Headers h;
        h.Add("Date", "D");
        h.Add("X-A", value);
        HeadFraming in;
        in.final = true;
        std::string want(len, 'a');
        want[at] = ' ';
        // The value keeps its length, since one bad character turns into exactly one space.
        EXPECT_EQ(Fields(FrameResponseHead(h, "", in)), "Date: D\r\nX-A: " + want + "\r\nContent-Length: 0\r\n\r\n")
            << len << " " << at << " " << int(bad);
      }
  // Names of every length: a separator anywhere leaves the field out.
  for (size_t len = 1; len <= 12; len++)
    for (size_t at = 0; at < len; at++) {
      std::string name(len, 'x');
      // A parenthesis is not allowed in an HTTP field name.
      name[at] = '(';
      Headers h;
      h.Add("Date", "D");
      h.Add(name, "v");
      // A valid name of the same length follows, to show that only the bad field is left out.
      h.Add(std::string(len, 'y'), "w");
      HeadFraming in;
      in.final = true;
      EXPECT_EQ(Fields(FrameResponseHead(h, "", in)),
                "Date: D\r\n" + std::string(len, 'y') + ": w\r\nContent-Length: 0\r\n\r\n")
          << name;
    }
}

TEST(Framing, ChunksBodiesAndPlainAnswers) {
  EXPECT_EQ(ChunkFrame("hello"), "5\r\nhello\r\n");
  // The size is lower-case hex without leading zeros and counts the data alone, not the line
  // breaks: 255 is ff.
  EXPECT_EQ(ChunkFrame(std::string(255, 'a')), "ff\r\n" + std::string(255, 'a') + "\r\n");
  // "408 Request Timeout" is 3 + 1 + 15 = 19 characters, which is the length announced.
  EXPECT_EQ(PlainAnswer(408, "Request Timeout"),
            "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n"
            "Connection: close\r\n\r\n408 Request Timeout");
  // These statuses have no body by the HTTP standard, so nothing may be written after their heads.
  for (int s : {100, 101, 204, 304}) EXPECT_FALSE(BodyAllowed(s)) << s;
  for (int s : {200, 206, 301, 404, 500}) EXPECT_TRUE(BodyAllowed(s)) << s;
  EXPECT_FALSE(DateNow().empty());
  EXPECT_TRUE(DateNow().ends_with(" GMT"));
}

// Cleared and removed fields keep their room as spares; none may show again.
TEST(Headers, SparesNeverShowAsFields) {
  // Goes through add, set, delete, clear, copy and move on one list, checking after each step that
  // only current fields are visible.
  Headers h;
  h.Add("X-First-Long-Field-Name", "first value longer than fifteen");
  h.Add("Second", "2");
  h.Add("x-first-long-field-name", "again");
  h.Add("Third", "3");
  // Names match without regard to case, so this replaces both earlier entries. The field stays in
  // the first position with its first spelling.
  h.Set("X-FIRST-LONG-FIELD-NAME", "one");
  std::vector<std::string> got;
  for (const auto& [k, v] : h.All()) got.push_back(k + "=" + v);
  EXPECT_EQ(got, (std::vector<std::string>{"X-First-Long-Field-Name=one", "Second=2", "Third=3"}));
  h.Del("second");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_FALSE(h.Has("Second"));
  EXPECT_EQ(h.Get("Third"), "3");
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_FALSE(h.Has("Third"));
  EXPECT_TRUE(h.Values("X-First-Long-Field-Name").empty());
  // The first field added after clear must show only its own name and value, nothing of the longer
  // ones held before.
  h.Add("New", "n");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.All()[0], (Headers::Field{"New", "n"}));
  // The copy is made first, as declarators are initialised from left to right; the move then
  // empties h.
  Headers copy = h, moved = std::move(h);
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(moved.Get("New"), "n");
  EXPECT_TRUE(h.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  // Assigning over a list that already holds a field must replace it, so the size stays 1.
  copy = moved;
  EXPECT_EQ(copy.size(), 1u);
}

// A name once found a token is remembered only while the field keeps it.
TEST(Headers, ANameNoTokenIsLeftOutWhateverTheFieldHeldBefore) {
  Headers h;
  // The order covers good after bad, bad after good and the same name twice in a row, so a
  // remembered result has to be dropped when the name changes.
  for (std::string_view name : {"Good-Name", "Bad Name", "Good-Name", "Good-Name", "Bad Name", "Bad Name"}) {
    h.clear();
    // Added first each round, so the tested name lands in the second place each time, where the
    // previous round's name was.
    h.Add("Before", "b");
    h.Add(name, "v");
    HeadFraming f;
    f.declared = 0;
    const std::string head = FrameResponseHead(h, {}, f);
    // Both sides are booleans: the field must appear exactly when its name is the valid one.
    EXPECT_EQ(head.find(std::string(name) + ": v") != std::string::npos, name == "Good-Name") << name;
    EXPECT_NE(head.find("Before: b"), std::string::npos);
  }
}

}  // namespace
}  // namespace brl::http
