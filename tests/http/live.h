#pragma once
// A server on 127.0.0.1 with a system-chosen port for one test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "http/client.h"
#include "http/server.h"

namespace brl::http::testing {

struct Live {
  explicit Live(Handler h, ServerOptions opts = {}) {
    auto s = Server::Listen("127.0.0.1", 0, std::move(h), opts);
    if (!s) {
      ADD_FAILURE() << s.error().message();
      return;
    }
    srv = std::move(*s);
    srv->Start();
    port = srv->Port();
  }
  ~Live() {
    if (srv) srv->Shutdown(std::chrono::seconds(2));
  }
  std::unique_ptr<Server> srv;
  uint16_t port = 0;
};

}  // namespace brl::http::testing
