#pragma once
// In-memory adapter for tests: run a handler on a built request and look at
// the answer.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/handler.h"

namespace brl::http {

// Safe from any thread: a streaming handler's other threads may write while
// the test reads. Write fails as a connection's does after StartStream (Invalid) or Abort (IO).
class Recorder : public ResponseWriter {
 public:
  // Nothing written yet.
  Recorder();
  ~Recorder() override;

  // The ResponseWriter's calls, as a connection answers them, the bytes kept in memory.
  Headers& Header() override;
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override;
  bool Committed() const override;
  int StatusCode() const override;
  size_t Written() const override;
  std::shared_ptr<EventStream> StartStream() override;
  void Abort() override;

  // The answer: status (200 when nothing was written), the headers as
  // committed (current ones before commit), the body so far (stream bytes included).
  int status() const;
  Headers headers() const;
  std::string body() const;
  bool flushed() const;
  // Abort was called: a server would have closed the connection unfinished.
  bool aborted() const;
  // The stream handed out by StartStream, nullptr when none.
  std::shared_ptr<EventStream> stream() const;
  // Discards body bytes as a server does for HEAD requests.
  void SetHeadRequest(bool head);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

// Runs h on a request made from method, target, body and headers; the
// request's remote address is "192.0.2.1:1234".
std::unique_ptr<Recorder> Serve(const Handler& h, std::string_view method, std::string_view target,
                                std::string body = {}, Headers headers = {});

}  // namespace brl::http
