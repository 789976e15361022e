#pragma once
// The head of an answer on the wire: which of Content-Length, chunked
// coding and Connection it carries, and its text. No socket here, so each
// case can be tried on its own; the LAN server frames every answer with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace brl::http {

// False for 1xx, 204 and 304: those answers never carry a body.
bool BodyAllowed(int status);

// One chunk of a chunked body.
std::string ChunkFrame(std::string_view data);

// "Date" for now; formatted once a second per thread.
const std::string& DateNow();

// What the head depends on beyond its fields.
struct HeadFraming {
  int status = 200;
  bool final = false;      // the handler has returned: the whole body is known
  bool streaming = false;  // an event stream follows the head
  bool head = false;       // the answer to a HEAD request
  bool http10 = false;
  int64_t declared = -1;   // the handler's own Content-Length, -1 for none
  size_t written = 0;      // body bytes the handler wrote so far
  bool keep_alive = true;  // in: the connection may stay; out: it stays
  bool chunked = false;    // out: the body goes in chunks
};

// Edits h into the fields sent (first: the first body bytes, to sniff a
// missing Content-Type) and returns the head's text; a missing Date is
// written into the text only. A field whose name is
// no token is left out; line breaks and NULs in values become spaces.
std::string FrameResponseHead(Headers& h, std::string_view first, HeadFraming& f);
// The same, written into out (its room used again).
void FrameResponseHead(Headers& h, std::string_view first, HeadFraming& f, std::string& out);

// A whole answer of the server's own (plain text "<status> <text>"), after
// which the connection closes.
std::string PlainAnswer(int status, std::string_view text);

}  // namespace brl::http
