#pragma once
// The real gallery, cart and favourites routes over a real database file and
// real folders, served on 127.0.0.1: an event with order folders, tiers
// 6x4 1-4 at 5, 5-9 at 4, 10+ at 3 and A4 at 12, round price 25 with "$",
// the collage "Trio" (3 for 15), and originals that differ from the gallery copies.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "customer/routes.h"
#include "imaging/make_images.h"
#include "repo/registry.h"
#include "server/web_fixture.h"
#include "services/fulfilment.h"
#include "support/customer_shop.h"
#include "support/fetch_from.h"
#include "support/status_matchers.h"

namespace brl::testing {

class CustomerTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    if (HasFatalFailure()) return;
    reg = repo::NewRegistry(database);
    originals = (base / "originals").string();
    orders = (base / "orders").string();
    fs::create_directories(originals);
    fs::create_directories(orders);

    BRL_ASSERT_OK(SeedCustomerShop(reg, "Standard", "Gala", originals, orders));
    trioID = reg.Collages->GetAll()->front().ID;

    // Sessions S1 (12 photos) and S2 (2); the originals hold other bytes than the gallery copies.
    for (int i = 1; i <= 12; ++i) Photo("S1", fmt::format("IMG_{:04d}.jpg", i), i);
    for (int i = 1; i <= 2; ++i) Photo("S2", fmt::format("P_{}.jpg", i), 100 + i);
  }

  void Photo(const std::string& session, const std::string& name, int shade) {
    auto write = [](const std::string& path, const testimg::Bytes& b) {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    };
    write(paths.OneClickUpload + "/" + session + "/" + name,
          testimg::JPEG(8, 8, testimg::Solid(uint8_t(shade), 10, 10)));
    write(originals + "/Camera/" + session + "/" + name,
          testimg::JPEG(16, 16, testimg::Solid(uint8_t(shade), 200, 200)));
  }

  server::RouteMounts Mounts() override {
    server::RouteMounts m;
    customer::CustomerOptions opt;
    opt.NowMillis = [this]() -> int64_t {
      int64_t f = frozen.load();
      if (f) return f;
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    opt.RecallFailuresPerMinute = recallLimit;
    opt.AllRecallFailuresPerMinute = allRecallLimit;
    opt.NewCartsPerMinute = newCartLimit;
    opt.MaxOpenCarts = maxOpenCarts;
    opt.NewCartsPerHour = newCartHourLimit;
    opt.OpenCartsPerAddress = openCartsPerAddress;
    opt.NewAddressReserve = newAddressReserve;
    opt = customer::SharedLimits(std::move(opt));
    m.open = [opt](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      r.Mount("/gallery", customer::GalleryRoutes(t, d));
      r.Mount("/cart", customer::CartRoutes(t, d, opt));
    };
    m.signedIn = [opt](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& d) {
      g.Mount("/favourites", customer::FavouritesRoutes(t, d, opt));
    };
    return m;
  }

  // One tablet: its session cookie follows the answers. Its requests come
  // from 127.0.0.1, or from the loopback address in from.
  struct Tablet {
    CustomerTest* t;
    std::string cookie;
    std::string from;
    Result<Resp> Do(std::string_view method, std::string_view target, std::string body = "", std::string headers = "") {
      if (!cookie.empty()) headers += CookieHeader(cookie);
      if (!body.empty() && headers.find("Content-Type") == std::string::npos)
        headers += "Content-Type: application/x-www-form-urlencoded\r\n";
      auto r = from.empty() ? t->Req(method, target, headers, body)
                            : FetchFrom(from, t->port, method, target, headers, body);
      if (r) {
        std::string c = CookieValue(*r, "session");
        if (!c.empty()) cookie = c;
      }
      return r;
    }
    Result<Resp> Add(const std::string& session, const std::string& name, const std::string& orderName = "") {
      std::string body = "name=" + name + "&path=" + session + "%2F" + name + "&class=" + session;
      if (!orderName.empty()) body += "&order_name=" + orderName;
      return Do("POST", "/cart/add", body);
    }
  };
  Tablet NewTablet(std::string from = "") { return Tablet{this, "", std::move(from)}; }

  std::vector<models::OrderData> Rows() {
    std::vector<models::OrderData> out;
    auto add = [&](const Result<std::vector<models::OrderData>>& list) {
      if (list) out.insert(out.end(), list->begin(), list->end());
    };
    add(reg.Orders->GetOpenCarts());
    add(reg.Orders->GetActiveOrders());
    add(reg.Orders->GetProcessedOrders());
    add(reg.Orders->GetFavourites());
    return out;
  }
  std::string OrderFolder(const models::OrderData& o) {
    return orders + "/" + o.Name + " " + o.Number;  // names here hold no "/"
  }
  // The folder last changed an hour ago, long settled: what the gallery read
  // of it is kept until it changes again.
  static void Settle(const std::string& dir) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
  }
  // Every entry below root, relative, sorted (none when root is missing).
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  repo::Registry reg;
  std::string originals, orders;
  int64_t trioID = 0;
  std::atomic<int64_t> frozen{0};
  int recallLimit = 10;
  int allRecallLimit = 100;
  int newCartLimit = 30;
  int64_t maxOpenCarts = 20000;
  int newCartHourLimit = 1000;
  int64_t openCartsPerAddress = 1000;  // the tests' tablets share 127.0.0.1
  int64_t newAddressReserve = 10000;
};

}  // namespace brl::testing
