// Customer load benchmarks over the real routes on 127.0.0.1; run on demand.
//   customer_bench gallery [clients=1] [requests=200]: a 5,000-photo session page.
//   customer_bench tablets [tablets=30] [seconds=120]: every cart action at once.
// Prints p50 and p99 in milliseconds and the core count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/paths.h"
#include "customer/routes.h"
#include "db/lifecycle.h"
#include "http/client.h"
#include "http/router.h"
#include "http/server.h"
#include "logging/log.h"
#include "repo/registry.h"
#include "server/router.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Samples {
  std::mutex mu;  // guards ms
  std::map<std::string, std::vector<double>> ms;
  void Add(const std::string& what, Clock::time_point start) {
    double v = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::lock_guard lock(mu);
    ms[what].push_back(v);
  }
  void Print() {
    std::lock_guard lock(mu);
    for (auto& [what, v] : ms) {
      std::sort(v.begin(), v.end());
      auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
      std::printf("%-14s n=%-7zu p50=%8.2f ms  p99=%8.2f ms\n", what.c_str(), v.size(), at(0.5), at(0.99));
    }
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
  }
};

struct Site {
  fs::path base;
  config::Paths paths;
  db::DB database;
  std::unique_ptr<http::Server> srv;
  uint16_t port = 0;
};

Site Start(int photos) {
  Site s;
  s.base = fs::temp_directory_path() / fmt::format("brl-customer-bench-{}", ::getpid());
  fs::remove_all(s.base);
  s.paths = config::ComputePaths(s.base.string());
  for (const auto& d : {s.paths.BaseDir, s.paths.Logs, s.paths.Backups, s.paths.OneClickUpload}) fs::create_directories(d);
  logging::SetLogger(std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{}, true,
                                                       logging::Level::Error));
  db::InitOptions opt;
  opt.migrate.adminPassword = "bench-admin";
  s.database = *db::Init(s.paths, opt);
  auto reg = repo::NewRegistry(s.database);
  std::string originals = (s.base / "originals").string(), orders = (s.base / "orders").string();
  fs::create_directories(orders);
  for (int i = 0; i < photos; ++i) {
    std::string name = fmt::format("IMG_{:05d}.jpg", i);
    std::ofstream(s.paths.OneClickUpload + "/S/" + name, std::ios::binary) << "gallery";
    if (i == 0) fs::create_directories(originals + "/S");
    std::ofstream(originals + "/S/" + name, std::ios::binary) << "original";
  }
  models::Event ev;
  ev.EventName = "Bench";
  ev.ImagesLocation = originals;
  ev.OrdersLocation = orders;
  ev.OrderFolders = true;
  ev.IsActive = true;
  (void)reg.Events->Create(ev);
  server::Deps d;
  d.DB = s.database;
  d.Paths = std::make_shared<const config::Paths>(s.paths);
  server::RouteMounts m;
  m.open = [](http::Router& r, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    r.Mount("/gallery", customer::GalleryRoutes(t, deps));
    r.Mount("/cart", customer::CartRoutes(t, deps));
  };
  m.signedIn = [](http::Router& g, std::shared_ptr<const server::Templates> t, const server::Deps& deps) {
    g.Mount("/favourites", customer::FavouritesRoutes(t, deps));
  };
  auto srv = http::Server::Listen("127.0.0.1", 0, server::Router(server::NewTemplates(), nullptr, d, m));
  s.srv = std::move(*srv);
  s.srv->Start();
  s.port = s.srv->Port();
  return s;
}

std::string Cookie(const http::testing::Resp& r) {
  for (const auto& v : r.headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "gallery";
  Samples samples;
  if (mode == "gallery") {
    int clients = argc > 2 ? std::atoi(argv[2]) : 1, requests = argc > 3 ? std::atoi(argv[3]) : 200;
    Site s = Start(5000);
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; ++c)
      ts.emplace_back([&] {
        for (int i = 0; i < requests; ++i) {
          auto start = Clock::now();
          auto r = http::testing::Fetch(s.port, "GET", "/gallery?path=S", "HX-Request: true\r\n");
          if (r && r->status == 200) samples.Add("session page", start);
        }
      });
    for (auto& t : ts) t.join();
    std::printf("goal: p99 under 250 ms alone, under 1 s with 30 clients (%d clients here)\n", clients);
    samples.Print();
    s.srv->Shutdown(std::chrono::seconds(1));
    fs::remove_all(s.base);
    return 0;
  }
  int tablets = argc > 2 ? std::atoi(argv[2]) : 30, seconds = argc > 3 ? std::atoi(argv[3]) : 120;
  Site s = Start(200);
  auto reg = repo::NewRegistry(s.database);
  std::atomic<int> completed{0}, saved{0}, cancelled{0};
  auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> ts;
  for (int t = 0; t < tablets; ++t)
    ts.emplace_back([&, t] {
      std::string cookie;
      auto call = [&](const char* what, std::string method, std::string target, std::string body) {
        std::string h = "HX-Request: true\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        if (!cookie.empty()) h += "Cookie: session=" + cookie + "\r\n";
        auto start = Clock::now();
        auto r = http::testing::Fetch(s.port, method, target, h, body);
        samples.Add(what, start);
        if (r && !Cookie(*r).empty()) cookie = Cookie(*r);
        return r;
      };
      for (int round = 0; Clock::now() < until; ++round) {
        for (int k = 0; k < 4; ++k)
          call("add", "POST", "/cart/add",
               fmt::format("name=IMG_{:05d}.jpg&path=S%2FIMG_{:05d}.jpg&class=S&order_name=T{}", k + t, k + t, t));
        call("update-size", "POST", "/cart/update-size", "item_0_size=&item_1_size=");
        call("remove", "POST", "/cart/remove/3", "x=1");
        switch (round % 3) {
          case 0: call("complete", "POST", "/cart/complete", "x=1"); completed++; break;
          case 1: call("save", "POST", "/favourites/save", "x=1"); saved++; break;
          default: call("cancel", "POST", "/cart/cancel", "x=1"); cancelled++; break;
        }
      }
    });
  for (auto& t : ts) t.join();
  int64_t active = reg.Orders->GetActiveOrders()->size(), favs = reg.Orders->GetFavourites()->size(),
          open = reg.Orders->GetOpenCarts()->size();
  std::printf("goal: cart changes p99 under 50 ms, complete under 200 ms plus its copies\n");
  samples.Print();
  std::printf("orders %lld of %d completed, favourites %lld of %d saved, open carts left %lld: %s\n",
              static_cast<long long>(active), completed.load(), static_cast<long long>(favs), saved.load(),
              static_cast<long long>(open),
              active == completed && favs == saved && open == 0 ? "no cart lost or doubled" : "MISMATCH");
  s.srv->Shutdown(std::chrono::seconds(1));
  fs::remove_all(s.base);
  return 0;
}
