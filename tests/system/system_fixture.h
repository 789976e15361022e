#pragma once
// The web fixture with the system routes mounted behind the sign-in gate and
// an update operation each test chooses.
#include <functional>

#include "server/web_fixture.h"
#include "system/routes.h"

namespace brl::testing {

class SystemTest : public WebTest {
 protected:
  server::RouteMounts Mounts() override {
    server::RouteMounts m = WebTest::Mounts();
    m.signedIn = [this](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      server::Deps dd = d;
      dd.UpdateApp = [this](const std::string& dl, const std::string& inst) {
        return update ? update(dl, inst) : Status(Ok());
      };
      system::SystemRoutes(g, t, dd);
    };
    return m;
  }

  std::string Admin() {
    if (admin_.empty()) admin_ = SignIn("admin", "admin-pw");
    return admin_;
  }
  Result<Resp> Get(std::string_view target, std::string extra = "") {
    return Req("GET", target, CookieHeader(Admin()) + extra);
  }
  std::string LogFile() const { return logging::FilePath(paths.Logs); }

  std::function<Status(const std::string&, const std::string&)> update;

 private:
  std::string admin_;
};

}  // namespace brl::testing
