#pragma once
// The answer side of a request. Headers may be changed until the answer is
// committed (the first WriteHeader, or the first Write, which commits 200).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/headers.h"

namespace brl::http {

// A long-lived answer, such as a server-sent event stream, that holds no
// thread while it waits. Obtained from ResponseWriter::StartStream; the
// handler may return at once and keep the stream. Every member is safe to
// call from any thread.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues bytes to go out as soon as the connection allows; never blocks.
  // False when the stream has already ended (nothing is queued then).
  virtual bool Send(std::string data) = 0;
  // Messages queued and not yet handed to the connection.
  virtual size_t Pending() const = 0;
  // Ends the answer once what is queued has gone out.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // Runs once when the stream ends for any reason: the client went away, a
  // write failed, Close, or the server stopped. Runs at once (on the calling
  // thread) when the stream has already ended; otherwise later, on a thread
  // of the server's, never inside a call of the stream's own.
  virtual void OnClose(std::function<void()> cb) = 0;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The headers to commit; changes after the commit are not sent. The
  // handler's thread only, as every call here unless it says otherwise.
  virtual Headers& Header() = 0;
  // Commits the status and headers. Later calls are ignored. A missing
  // "Content-Type" is detected from the first bytes written.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (committing 200 first when needed). For HEAD requests
  // and statuses without a body the bytes are discarded.
  virtual Status Write(std::string_view data) = 0;
  // Sends what is buffered now (committing first when needed).
  virtual Status Flush() = 0;
  virtual bool Committed() const = 0;
  // The committed status, 0 while nothing is committed.
  virtual int StatusCode() const = 0;
  // Bytes of body written so far.
  virtual size_t Written() const = 0;
  // Writes length bytes of an open file from offset as body, as Write would;
  // a network adapter may hand the bytes to the kernel without copying them.
  virtual Status WriteFile(int fd, uint64_t offset, uint64_t length);

  // Sends the status (200 unless WriteHeader chose another) and the current
  // headers now and turns the answer into a stream without a length (chunked).
  // nullptr when body bytes were already written or the status allows no body.
  // Once obtained, Write on this writer is refused; use the stream. The handler
  // may return at once: the stream lives on until Close, the client leaving,
  // or the server stopping.
  virtual std::shared_ptr<EventStream> StartStream() = 0;

  // Ends the answer as failed: nothing more is sent (what is still buffered
  // is dropped), a chunked body gets no last chunk and the connection
  // closes, so the client sees a broken answer rather than a whole one.
  // For a fault after part of the answer went out; later writes fail.
  virtual void Abort() = 0;
};

// Convenience writers in the manner of the usual standard library.
// Error: sets "Content-Type: text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff", writes the status and msg + "\n".
void Error(ResponseWriter& w, std::string_view msg, int status);
// NotFound: Error(w, "404 page not found", 404).
void NotFound(ResponseWriter& w);
// Redirect with "Location" (relative to the request path when not absolute) and status.
class Request;
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);
// Writes status and text (no line break added, no content type set).
void WriteText(ResponseWriter& w, int status, std::string_view text);

// "OK", "Not Found", ...; "" for unknown codes.
std::string_view StatusText(int code);
// Content type of data by its first bytes (at most 512 are looked at).
std::string DetectContentType(std::string_view data);

}  // namespace brl::http
