// Customer and counter load over the app's real route table on 127.0.0.1; run on demand.
//   customer_bench gallery [clients=30] [requests=200]: a 5,000-photo session page; the server runs in a
//   child process, whose peak and kept memory are printed beside the page size (the clients' own apart).
//   customer_bench tablets [tablets=30] [seconds=120] [pause_ms=0]: every cart action at once.
//   customer_bench staff: 30 tablets and 3 staff each acting about once a second (a person's pace, with
//   jitter) at an event of 2,000 active orders and 50,000 photos, then the same flat out; both runs' figures
//   side by side and whether each half meets its goals.
//   customer_bench staff [tablets] [staff] [seconds] [pause_ms=0]: one such run as given.
//   customer_bench orders-list [orders] [requests=200]: the active orders page alone at 1,000, 5,000 and 20,000
//   orders of four lines (or at that many), and its two halves (reading the rows, drawing the page) timed in
//   the process; ends with whether the page's p50 at 5,000 is under its goal of 20 ms.
//   customer_bench landing [clients=30] [requests=100]: the tablets' landing page "/gallery" and the
//   search over a 200-photo gallery (one photo in each of 200 sessions) and a 50,000-photo one (250
//   sessions of 200), so the pages differ little and the photos behind them much; the server runs in a child
//   process whose CPU time a request is printed; ends with whether the 50,000-photo landing page costs
//   within 2x the CPU of the 200-photo one and its p99 with 30 clients is under 100 ms.
// pause_ms is each person's pause between two requests, drawn between half and one and a half times it
// (0: as fast as the server answers).
// Prints p50 and p99 in milliseconds (a p99 only of 100 samples or more; of fewer
// it would be the maximum, which is printed beside it), the core count and the load; the tablet
// and staff runs end by checking every cart against the database and the order folders.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/routes.h"
#include "common/processors.h"
#include "config/paths.h"
#include "db/lifecycle.h"
#include "db/password.h"
#include "http/client.h"
#include "http/server.h"
#include "logging/log.h"
#include "models/status.h"
#include "orders/pages.h"
#include "repo/order_repo.h"
#include "repo/registry.h"
#include "repo/user_repo.h"
#include "server/router.h"
#include "services/fulfilment.h"
#include "support/customer_shop.h"
#include "support/order_line.h"
#include "templates/html.h"

using namespace brl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using http::testing::Resp;

namespace {

constexpr int kSessionPhotos = 200;  // the tablets' session
constexpr std::string_view kSession = "S";

// The staff case's event: this many photos in sessions of kSessionPhotos (the
// tablets' one among them) and this many active orders of four lines.
constexpr int kEventPhotos = 50'000;
constexpr int kEventOrders = 2'000;

const std::vector<std::string> kCartChanges = {"add",    "add-round",   "update-size",
                                               "remove", "collage add", "collage remove"};
const std::vector<std::string> kStaffActions = {"staff: active orders", "staff: open carts",    "staff: assign",
                                                "staff: process page",  "staff: reprice sizes", "staff: unassign",
                                                "staff: complete",      "staff: delete",        "staff: reports"};
const std::vector<std::string> kCompletes = {"complete", "complete (with a session)"};

// The processors this process may run on (taskset narrows them) and the load.
void PrintMachine() {
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf("cores: %u of %u  load average: %.2f %.2f %.2f\n", sys::AllowedProcessors(),
              std::thread::hardware_concurrency(), load[0], load[1], load[2]);
}

// Fewer samples than this have no p99 of their own: it would be their maximum.
constexpr size_t kMinP99Samples = 100;

struct Samples {
  std::mutex mu;  // guards ms
  std::map<std::string, std::vector<double>> ms;
  std::atomic<int> errors{0};  // no answer, or a 5xx
  void Add(const std::string& what, Clock::time_point start) {
    double v = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::lock_guard lock(mu);
    ms[what].push_back(v);
  }
  void Failed(const std::string& what, int status) {
    if (++errors <= 10) std::fprintf(stderr, "error: %s answered %d\n", what.c_str(), status);
  }
  // p99 of every sample of these actions together; 0 without samples.
  double P99(const std::vector<std::string>& members) {
    std::lock_guard lock(mu);
    std::vector<double> all;
    for (const auto& m : members)
      if (auto f = ms.find(m); f != ms.end()) all.insert(all.end(), f->second.begin(), f->second.end());
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    return all[std::min(all.size() - 1, static_cast<size_t>(0.99 * all.size()))];
  }
  // p50 and p99 of each action, and of every action whose name starts with a group's prefix.
  void Print(const std::vector<std::pair<std::string, std::vector<std::string>>>& groups = {}) {
    std::lock_guard lock(mu);
    auto line = [](const std::string& what, std::vector<double> v) {
      if (v.empty()) return;
      std::sort(v.begin(), v.end());
      auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
      const std::string p99 = v.size() >= kMinP99Samples ? fmt::format("{:8.2f} ms", at(0.99)) : "   (too few)";
      std::printf("%-26s n=%-7zu p50=%8.2f ms  p99=%s  max=%8.2f ms\n", what.c_str(), v.size(), at(0.5), p99.c_str(),
                  v.back());
    };
    for (const auto& [what, v] : ms) line(what, v);
    for (const auto& [title, members] : groups) {
      std::vector<double> all;
      for (const auto& m : members)
        if (auto f = ms.find(m); f != ms.end()) all.insert(all.end(), f->second.begin(), f->second.end());
      line("= " + title, std::move(all));
    }
    PrintMachine();
  }
};

struct Site {
  fs::path base;
  config::Paths paths;
  db::DB database;
  std::unique_ptr<http::Server> srv;
  uint16_t port = 0;
  std::string orders;
  int64_t trioID = 0;
};

// The tests' shop (an active event with order folders, tiers for 6x4 and A4,
// "Buy Your Round", the collage "Trio"); a session "S" of photos whose
// originals differ from the gallery copies; staff users staff0..staff(n-1).
Site Start(int photos, int staff) {
  Site s;
  s.base = fs::temp_directory_path() / fmt::format("brl-customer-bench-{}", ::getpid());
  fs::remove_all(s.base);
  s.paths = config::ComputePaths(s.base.string());
  for (const auto& d : {s.paths.BaseDir, s.paths.Logs, s.paths.Backups, s.paths.OneClickUpload})
    fs::create_directories(d);
  logging::SetLogger(
      std::make_shared<logging::Logger>(std::vector<std::shared_ptr<logging::Sink>>{}, true, logging::Level::Error));
  db::InitOptions opt;
  opt.migrate.adminPassword = "bench-admin";
  s.database = *db::Init(s.paths, opt);
  auto reg = repo::NewRegistry(s.database);
  std::string originals = (s.base / "originals").string();
  s.orders = (s.base / "orders").string();
  fs::create_directories(s.orders);
  fs::create_directories(s.paths.OneClickUpload + "/" + std::string(kSession));
  fs::create_directories(originals + "/" + std::string(kSession));
  for (int i = 0; i < photos; ++i) {
    std::string name = fmt::format("IMG_{:05d}.jpg", i);
    std::ofstream(s.paths.OneClickUpload + "/S/" + name, std::ios::binary) << "gallery " << name;
    std::ofstream(originals + "/S/" + name, std::ios::binary) << "original " << name;
  }
  (void)testing::SeedCustomerShop(reg, "Bench", "Bench", originals, s.orders);
  auto collages = reg.Collages->GetAll();
  for (const auto& c : *collages)
    if (c.Name == "Trio") s.trioID = c.ID;
  for (int i = 0; i < staff; ++i) {
    models::User u;
    u.Name = fmt::format("Staff {}", i);
    u.Username = fmt::format("staff{}", i);
    u.PasswordHash = *db::HashPassword("staff-pw");
    u.Role = "user";
    (void)repo::UserRepo(s.database).Create(u);
  }
  server::Deps d;
  d.DB = s.database;
  d.Registry = std::make_shared<repo::Registry>(repo::NewRegistry(s.database));
  d.Paths = std::make_shared<const config::Paths>(s.paths);
  // Every tablet here is 127.0.0.1: the per-address limits are not what is measured.
  customer::CustomerOptions shop;
  shop.RecallFailuresPerMinute = shop.AllRecallFailuresPerMinute = shop.NewCartsPerMinute = shop.NewCartsPerHour =
      1 << 30;
  shop.OpenCartsPerAddress = shop.MaxOpenCarts = int64_t{1} << 40;
  http::ServerOptions opts;
  opts.max_conns_per_address = opts.max_handlers_per_address = 0;
  auto srv = http::Server::Listen("127.0.0.1", 0,
                                  server::Router(server::NewTemplates(), nullptr, d, app::AppRoutes(shop)), opts);
  s.srv = std::move(*srv);
  s.srv->Start();
  s.port = s.srv->Port();
  return s;
}

std::string Cookie(const Resp& r) {
  for (const auto& v : r.headers.Values("Set-Cookie"))
    if (v.starts_with("session=")) return v.substr(8, v.find(';') - 8);
  return "";
}

// Every token of [A-Za-z0-9_-] that follows prefix in the text.
std::vector<std::string> After(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1)) {
    size_t b = p + prefix.size(), e = b;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '-' || text[e] == '_'))
      ++e;
    if (e > b) out.push_back(text.substr(b, e - b));
  }
  return out;
}

// One browser: a cookie, timed requests, a pause before each (half to one
// and a half times pauseMs, as a person's pace varies).
struct Browser {
  uint16_t port;
  Samples* samples;
  int pauseMs = 0;
  std::string cookie;
  std::mt19937 pace{0};
  Result<Resp> Call(const std::string& what, std::string_view method, const std::string& target,
                    const std::string& body = "") {
    if (pauseMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs / 2 + static_cast<int>(pace() % (pauseMs + 1))));
    std::string h = "HX-Request: true\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    if (!cookie.empty()) h += "Cookie: session=" + cookie + "\r\n";
    auto start = Clock::now();
    auto r = http::testing::Fetch(port, method, target, h, body);
    samples->Add(what, start);
    if (!r || r->status >= 500) samples->Failed(what, r ? r->status : 0);
    if (r && !Cookie(*r).empty()) cookie = Cookie(*r);
    return r;
  }
};

// What the run did, as the answers told it: the lines of every cart as its
// holder last saw them, who claimed each order, and the staff's deletes,
// combinations and completions.
struct Ledger {
  std::mutex mu;                                          // guards everything below
  std::map<std::string, std::vector<std::string>> lines;  // number -> the Src of each line
  std::vector<std::string> claims;                        // completed by a tablet or sent by staff
  std::set<std::string> deleted, processed;
  std::vector<std::pair<std::string, std::string>> merges;  // (primary, secondary)
  std::set<std::string> held;                               // the tablets' carts at the end
  int unexpected = 0;                                       // answers the model could not follow
  std::atomic<int> completes{0}, sends{0}, saves{0}, recalls{0}, cancels{0}, combines{0}, deletes{0}, staffDone{0};

  void SetLines(const std::string& number, const std::vector<std::string>& l) {
    std::lock_guard lock(mu);
    lines[number] = l;
  }
  std::vector<std::string> LinesOf(const std::string& number) {
    std::lock_guard lock(mu);
    auto f = lines.find(number);
    return f == lines.end() ? std::vector<std::string>{} : f->second;
  }
  void Claim(const std::string& number) {
    std::lock_guard lock(mu);
    claims.push_back(number);
  }
  // The newest cart a tablet started no earlier than sinceMillis, read from
  // the database: "" when there is none.
  std::function<std::string(const std::string& name, int64_t sinceMillis)> startedSince;
  void Unexpected(const std::string& what) {
    std::lock_guard lock(mu);
    if (++unexpected <= 10) std::fprintf(stderr, "unexpected: %s\n", what.c_str());
  }
};

// The wall clock in milliseconds, as cart numbers count it.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A tablet's change that found its cart gone (sent, saved or removed by staff) answers this notice.
bool CartLeft(const Resp& r) { return r.body.find("cart-left-notice") != std::string::npos; }

// A tablet going through the customer's flow again and again: browse, add
// photos (and some whole sessions), view the cart, change sizes, build and
// undo a collage, remove a photo, then complete, save and recall, or cancel.
void RunTablet(int t, uint16_t port, int64_t collageID, int pauseMs, Samples& samples, Ledger& ledger,
               Clock::time_point until) {
  Browser b{port, &samples, pauseMs, "", std::mt19937(5000 + t)};
  std::mt19937 rng(1000 + t);
  const std::string name = fmt::format("T{}", t);
  std::string number;              // the cart this session holds ("" before the cart page told it)
  std::vector<std::string> lines;  // its lines' Src
  std::string savedNumber;
  auto drop = [&] {
    number.clear();
    lines.clear();
  };
  // The number of the cart an add started at sinceMillis, from the cart page.
  auto learnNumber = [&](int64_t sinceMillis) {
    auto r = b.Call("cart page", "GET", "/cart");
    auto found = r ? After(r->body, "/favourites/save?number=") : std::vector<std::string>{};
    if (found.empty() && r && CartLeft(*r)) {
      // Staff sent the new cart on before its tablet showed it, so no page
      // of the tablet's names it: the database does.
      found.push_back(ledger.startedSince(name, sinceMillis));
      if (found.front().empty()) return ledger.Unexpected(name + ": a cart sent on before its number was seen");
      ledger.SetLines(found.front(), lines);
      return drop();
    }
    if (found.empty()) return ledger.Unexpected(name + ": cart page without a number");
    number = found.front();
    ledger.SetLines(number, lines);
  };
  // The count an add answers: one more line on this cart, or the first of a
  // new one. A count of one is either when the cart held no line, so the cart
  // page says which.
  auto added = [&](const Result<Resp>& r, const std::string& src, int64_t sinceMillis) {
    if (!r || r->status != 200) return ledger.Unexpected(fmt::format("{}: add gave {}", name, r ? r->status : 0));
    auto n = After(r->body, "Cart [ ");
    int count = n.empty() ? -1 : std::atoi(n.front().c_str());
    if (count == static_cast<int>(lines.size()) + 1 && !number.empty() && count > 1) {
      lines.push_back(src);
      ledger.SetLines(number, lines);
    } else if (count == 1) {
      drop();
      lines.push_back(src);
      learnNumber(sinceMillis);
    } else {
      ledger.Unexpected(fmt::format("{}: add counted {} after {}", name, count, lines.size()));
    }
  };
  for (int round = 0; Clock::now() < until; ++round) {
    b.Call("gallery", "GET", "/gallery");
    b.Call("session page (200)", "GET", "/gallery?path=S");
    std::set<int> picks;
    while (picks.size() < 4) picks.insert(static_cast<int>(rng() % kSessionPhotos));
    for (int k : picks) {
      std::string img = fmt::format("IMG_{:05d}.jpg", k), src = "S/" + img;
      const int64_t since = NowMillis();
      added(
          b.Call("add", "POST", "/cart/add", fmt::format("name={}&path=S%2F{}&class=S&order_name={}", img, img, name)),
          src, since);
    }
    if (round % 5 == 2) {
      const int64_t since = NowMillis();
      added(b.Call("add-round", "POST", "/cart/add-round", "path=S&name=S&order_name=" + name), "S", since);
    }
    if (number.empty()) {
      learnNumber(NowMillis());
    } else if (auto page = b.Call("cart page", "GET", "/cart"); page && CartLeft(*page)) {
      drop();  // sent on by staff meanwhile
    }
    // Sizes for the first two lines; the cart-left notice (or an empty answer) means the cart left this session.
    auto sized = b.Call("update-size", "POST", "/cart/update-size", "item_0_size=A4&item_1_size=6x4");
    if (sized && sized->status == 200 && (sized->body.empty() || CartLeft(*sized))) drop();
    if (lines.size() >= 3 && round % 2 == 0) {
      std::string items = "[";
      int n = 0;
      for (const auto& l : lines) {
        if (l == kSession || n == 3) continue;
        items += fmt::format("{}{{\"src\":\"{}\"}}", n++ ? "," : "", l);
      }
      items += "]";
      b.Call("collage picker", "GET", "/cart/collage/pick");
      auto added = b.Call("collage add", "POST", "/cart/collage/add",
                          fmt::format("collage_id={}&items_json=", collageID) + items);
      // The cart may have been sent on meanwhile: the notice says so and the session holds no cart since.
      if (added && CartLeft(*added)) drop();
      auto groups = added ? After(added->body, "/cart/collage/remove/") : std::vector<std::string>{};
      if (!groups.empty() && round % 4 == 0) {
        auto removed = b.Call("collage remove", "POST", "/cart/collage/remove/" + groups.front());
        if (removed && CartLeft(*removed)) drop();
      }
    }
    if (!lines.empty()) {
      size_t i = rng() % lines.size();
      auto r = b.Call("remove", "POST", fmt::format("/cart/remove/{}", i));
      // Removing the last line answers the empty cart, which names no number.
      if (r && r->status == 200 && !number.empty() && lines.size() > 1 &&
          r->body.find("number=" + number) == std::string::npos && !CartLeft(*r))
        ledger.Unexpected(fmt::format("{}: remove answered without its cart {}", name, number));
      if (r && r->status == 200 && !r->body.empty() && !CartLeft(*r)) {
        lines.erase(lines.begin() + static_cast<long>(i));
        if (!number.empty()) ledger.SetLines(number, lines);
      } else {
        drop();
      }
    }
    switch (round % 4) {
      case 0:
      case 3: {
        bool round_ = std::find(lines.begin(), lines.end(), std::string(kSession)) != lines.end();
        auto r = b.Call(round_ ? "complete (with a session)" : "complete", "POST", "/cart/complete");
        if (r && r->status == 200 && r->headers.Get("HX-Redirect") == "/gallery?success=true") {
          if (number.empty()) ledger.Unexpected(name + ": completed a cart it could not name");
          else ledger.Claim(number);
          ledger.completes++;
        }
        drop();
        break;
      }
      case 1:
        b.Call("save", "POST", "/favourites/save");
        savedNumber = number;
        ledger.saves++;
        drop();
        if (!savedNumber.empty()) {
          auto r =
              b.Call("recall", "POST", "/favourites/recall", "number=" + savedNumber.substr(savedNumber.size() - 4));
          if (r && r->status == 200) {
            number = r->headers.Get("X-Order-Number");
            lines = ledger.LinesOf(number);
            ledger.recalls++;
          }
        }
        break;
      default:
        b.Call("cancel", "POST", "/cart/cancel");
        ledger.cancels++;
        drop();
    }
  }
  std::lock_guard lock(ledger.mu);
  if (!number.empty()) ledger.held.insert(number);
}

// The active orders page on the counter's screen, reloaded about once a pause.
void WatchOrders(uint16_t port, int pauseMs, Samples& samples, Clock::time_point until) {
  Browser b{port, &samples, pauseMs, "", std::mt19937(9000)};
  auto login = http::testing::Fetch(port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                                    "username=staff0&password=staff-pw");
  if (!login || login->status != 302) return samples.Failed("orders screen: sign-in", login ? login->status : 0);
  b.cookie = Cookie(*login);
  while (Clock::now() < until) b.Call("staff: active orders", "GET", "/orders");
}

// A member of staff at the counter: the active orders and open carts, then
// one order taken through assign, the processing page, a size change and
// one of complete, unassign, combine or delete; now and then an open cart
// sent on and the reports page.
void RunStaff(int i, uint16_t port, int pauseMs, Samples& samples, Ledger& ledger, Clock::time_point until) {
  Browser b{port, &samples, pauseMs, "", std::mt19937(7000 + i)};
  std::mt19937 rng(77 + i);
  auto login = http::testing::Fetch(port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                                    fmt::format("username=staff{}&password=staff-pw", i));
  if (!login || login->status != 302) return ledger.Unexpected(fmt::format("staff{} could not sign in", i));
  b.cookie = Cookie(*login);
  for (int cycle = 0; Clock::now() < until; ++cycle) {
    auto list = b.Call("staff: active orders", "GET", "/orders");
    auto carts = b.Call("staff: open carts", "GET", "/orders/open-carts");
    std::vector<std::string> active = list ? After(list->body, "/orders/process/") : std::vector<std::string>{};
    std::vector<std::string> open = carts ? After(carts->body, "/orders/send-to-orders/") : std::vector<std::string>{};
    std::sort(active.begin(), active.end());
    active.erase(std::unique(active.begin(), active.end()), active.end());
    if (!open.empty() && cycle % 3 == 0) {
      const std::string n = open[rng() % open.size()];
      auto r = b.Call("staff: send to orders", "POST", "/orders/send-to-orders/" + n);
      if (r && r->status == 200) {
        ledger.Claim(n);
        ledger.sends++;
      }
    }
    if (cycle % 5 == 0) b.Call("staff: reports", "GET", "/reports");
    if (active.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const std::string n = active[rng() % active.size()];
    auto taken = b.Call("staff: assign", "POST", "/orders/assign/" + n);
    if (!taken || taken->status != 200) continue;
    auto page = b.Call("staff: process page", "GET", "/orders/process/" + n);
    if (!page || page->status != 200) {
      b.Call("staff: unassign", "POST", "/orders/unassign/" + n);
      continue;
    }
    auto selects = After(page->body, "name=\"item_");
    if (!selects.empty()) {
      std::string idx = selects[rng() % selects.size()];
      idx = idx.substr(0, idx.find('_'));
      b.Call("staff: reprice sizes", "POST", "/orders/recalculate/" + n,
             fmt::format("item_{}_size={}", idx, rng() % 2 ? "A4" : "6x4"));
    }
    switch (rng() % 10) {
      case 0: {
        auto r = b.Call("staff: delete", "POST", "/orders/delete/" + n);
        if (r && r->status == 200) {
          std::lock_guard lock(ledger.mu);
          ledger.deleted.insert(n);
          ledger.deletes++;
        }
        break;
      }
      case 1:
      case 2: {
        std::vector<std::string> others;
        for (const auto& a : active)
          if (a != n) others.push_back(a);
        if (others.empty()) break;
        const std::string sec = others[rng() % others.size()];
        auto r = b.Call("staff: combine", "POST", "/orders/combine/" + n, "secondary_number=" + sec);
        if (r && r->status == 200) {
          std::lock_guard lock(ledger.mu);
          ledger.merges.emplace_back(n, sec);
          ledger.combines++;
        }
        b.Call("staff: unassign", "POST", "/orders/unassign/" + n);
        break;
      }
      case 3:
      case 4: b.Call("staff: unassign", "POST", "/orders/unassign/" + n); break;
      default: {
        auto r = b.Call("staff: complete", "POST", "/orders/complete/" + n);
        if (r && r->status == 200) {
          std::lock_guard lock(ledger.mu);
          ledger.processed.insert(n);
          ledger.staffDone++;
        } else {
          b.Call("staff: unassign", "POST", "/orders/unassign/" + n);
        }
      }
    }
  }
}

std::multiset<std::string> Bag(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Every row against the ledger, and every order against its folder. Returns the number of faults.
int Check(const Site& s, Ledger& l) {
  auto reg = repo::NewRegistry(s.database);
  int faults = 0;
  auto fault = [&](const std::string& what) {
    if (++faults <= 20) std::printf("FAULT: %s\n", what.c_str());
  };
  std::set<std::string> claimed(l.claims.begin(), l.claims.end());
  if (claimed.size() != l.claims.size())
    fault(fmt::format("{} claims for {} carts: a cart became an order twice", l.claims.size(), claimed.size()));
  // Orders merged into another live on in it; a deleted order takes what was merged into it.
  std::map<std::string, std::vector<std::string>> mergedInto;
  std::set<std::string> secondaries;
  for (const auto& [p, sec] : l.merges) {
    mergedInto[p].push_back(sec);
    if (!secondaries.insert(sec).second) fault(sec + " was merged twice");
  }
  std::function<void(const std::string&, std::vector<std::string>&)> collect = [&](const std::string& n,
                                                                                   std::vector<std::string>& out) {
    auto own = l.lines[n];
    out.insert(out.end(), own.begin(), own.end());
    for (const auto& sec : mergedInto[n]) collect(sec, out);
  };
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& n : claimed) {
    if (secondaries.count(n) || l.deleted.count(n)) continue;
    collect(n, expected[n]);
  }
  std::map<std::string, models::OrderData> rows;
  for (auto list : {reg.Orders->GetActiveOrders(), reg.Orders->GetProcessedOrders(), reg.Orders->GetOpenCarts(),
                    reg.Orders->GetFavourites()})
    for (auto& o : *list) rows[o.Number] = o;
  int orders = 0;
  for (const auto& [n, o] : rows) {
    std::vector<std::string> srcs;
    for (const auto& it : o.Items) srcs.push_back(it.Src);
    if (o.Completed == models::StatusActive || o.Completed == models::StatusProcessed) {
      ++orders;
      auto e = expected.find(n);
      if (e == expected.end()) {
        fault(fmt::format("order {} (state {}) that no one completed or sent", n, o.Completed));
        continue;
      }
      if (Bag(e->second) != Bag(srcs))
        fault(fmt::format("order {} holds {} lines, its carts held {} (order: {}; carts: {})", n, srcs.size(),
                          e->second.size(), fmt::join(srcs, " "), fmt::join(e->second, " ")));
      if (l.processed.count(n) && o.Completed != models::StatusProcessed)
        fault("processed order " + n + " is active again");
      // The folder: one file per distinct photo, and "Buy all" for a whole session.
      std::set<std::string> want, have;
      bool round = false;
      for (const auto& it : o.Items) {
        if (it.Src == kSession) round = true;
        else want.insert(fs::path(it.Src).filename().string());
      }
      fs::path dir = fs::path(s.orders) / services::orderFolderName(o);
      std::error_code ec;
      bool buyAll = false;
      for (const auto& e2 : fs::directory_iterator(dir, ec)) {
        if (e2.is_directory()) buyAll |= e2.path().filename() == "Buy all";
        else have.insert(e2.path().filename().string());
      }
      if (ec) fault("order " + n + " has no folder");
      else if (want != have || buyAll != round) {
        std::string sizes;
        for (const auto& it : o.Items) sizes += it.Src + ":" + it.Size + " ";
        fault(fmt::format("folder of {} holds {} files (want {}), buy all {} (want {}); {} merged in; {}", n,
                          have.size(), want.size(), buyAll, round, mergedInto[n].size(), sizes));
      }
    } else if (o.Completed == models::StatusOpenCart || o.Completed == models::StatusFavourite) {
      if (claimed.count(n)) fault(fmt::format("claimed cart {} is back in state {}", n, o.Completed));
      if (Bag(l.lines[n]) != Bag(srcs))
        fault(fmt::format("cart {} holds {} lines, its tablet saw {}", n, srcs.size(), l.lines[n].size()));
      if (o.Completed == models::StatusOpenCart && !l.held.count(n)) fault("open cart " + n + " that no tablet holds");
    }
  }
  for (const auto& [n, lines] : expected)
    if (!rows.count(n)) fault("order " + n + " was lost");
  // No folder for a cart that is not, or is no longer, an order.
  for (const auto& e : fs::directory_iterator(s.orders)) {
    std::string folder = e.path().filename().string();
    std::string n = folder.substr(folder.find(' ') + 1);
    if (!expected.count(n) && !l.deleted.count(n)) fault("folder " + folder + " of no order");
  }
  std::printf(
      "tablets: %d completed, %d saved, %d recalled, %d cancelled; staff: %d sent, %d completed, %d combined, %d "
      "deleted; %d orders in the database, %zu expected; %d answers the model could not follow\n",
      l.completes.load(), l.saves.load(), l.recalls.load(), l.cancels.load(), l.sends.load(), l.staffDone.load(),
      l.combines.load(), l.deletes.load(), orders, expected.size(), l.unexpected);
  std::printf("%s\n", faults == 0 && l.unexpected == 0
                          ? "check: no cart lost or doubled; every order holds exactly its lines and files"
                          : "check: FAILED");
  return faults + l.unexpected;
}

// The q-th quantile of a sample.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// The program's peak resident memory so far, in MB; its page faults so far.
double PeakMB() {
  rusage u{};
  (void)getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}
long Faults() {
  rusage u{};
  (void)getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// GET target as a signed-in staff member's browser; the status, the body in
// body. The body's memory is kept from page to page: what is timed is the
// server's answer, not this process touching fresh memory for each copy of
// a page of many megabytes.
std::optional<int> GetInto(uint16_t port, const std::string& cookie, const std::string& target, std::string& body) {
  http::testing::Client c(port);
  if (!c.ok() ||
      !c.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nHX-Request: true\r\nCookie: session=" + cookie + "\r\n\r\n"))
    return std::nullopt;
  auto r = c.ReadHead();
  if (!r || !r->headers.Has("Content-Length") || !c.TakeInto(body, std::stoul(r->headers.Get("Content-Length"))))
    return std::nullopt;
  return r->status;
}

// One staff member reading a long active orders list, nothing else running:
// the list grows to each count in turn (orders of four lines), and at each
// the page over HTTP is timed, with its two halves (reading the rows,
// drawing the list) timed in the process.
int OrdersList(const std::vector<int>& counts, int requests, Samples& samples) {
  constexpr int kGoalOrders = 5000;
  constexpr double kGoalMs = 20;
  Site s = Start(kSessionPhotos, 1);
  repo::OrderRepo orders(s.database);
  const int64_t t0 = 1'700'000'000'000;
  std::vector<models::OrderItem> lines;
  for (int k = 0; k < 4; ++k) lines.push_back(testing::OrderLine(fmt::format("S/IMG_{:05d}.jpg", k)));
  auto login = http::testing::Fetch(s.port, "POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                                    "username=staff0&password=staff-pw");
  if (!login || login->status != 302) return std::fprintf(stderr, "staff0 could not sign in\n"), 1;
  const std::string cookie = Cookie(*login);
  std::printf("goal: the active orders page p50 under %.0f ms at %d orders\n", kGoalMs, kGoalOrders);
  std::string body;
  double goalP50 = -1;
  int seeded = 0;
  std::vector<std::string> rows;
  for (int count : counts) {
    for (; seeded < count; ++seeded) {
      auto cart = orders.CreateCart(fmt::format("Customer {}", seeded), 0, t0 + seeded);
      if (!cart || !orders.UpdateOpenCart(cart->Number, "12.00", lines) || !orders.SubmitCart(cart->Number)) {
        std::fprintf(stderr, "could not seed order %d\n", seeded);
        return 1;
      }
    }
    const std::string page = fmt::format("page ({})", count);
    size_t bytes = 0;
    long faults = 0;  // during the requests alone
    for (int i = 0; i < requests; ++i) {
      auto start = Clock::now();
      auto list = orders.GetActiveOrderSummaries();
      samples.Add(fmt::format("read the rows ({})", count), start);
      start = Clock::now();
      {
        tpl::Html h;  // gone before the request, as the page's memory is kept for one page at a time
        orders::OrdersPage(std::move(*list))(h);
      }
      samples.Add(fmt::format("draw the list ({})", count), start);
      const long before = Faults();
      start = Clock::now();
      auto status = GetInto(s.port, cookie, "/orders", body);
      samples.Add(page, start);
      faults += Faults() - before;
      if (status != 200) return std::fprintf(stderr, "GET /orders failed\n"), 1;
      bytes = body.size();
    }
    std::vector<double> ms;
    {
      std::lock_guard lock(samples.mu);
      ms = samples.ms[page];
    }
    const double p50 = Quantile(ms, 0.5);
    if (count == kGoalOrders) goalP50 = p50;
    const std::string tail = ms.size() >= kMinP99Samples ? fmt::format("p99 {:8.2f} ms", Quantile(ms, 0.99))
                                                         : fmt::format("max {:8.2f} ms", Quantile(ms, 1));
    rows.push_back(fmt::format(
        "{:>7} active orders  page p50 {:8.2f} ms  {}  {:>10} bytes ({:.0f} a row)  "
        "{:>6} page faults a request  peak memory {:.0f} MB",
        count, p50, tail, bytes, double(bytes) / std::max(count, 1), faults / std::max(requests, 1), PeakMB()));
    std::printf("%s\n", rows.back().c_str());
    std::fflush(stdout);
  }
  std::printf("\n");
  samples.Print();
  std::printf("\nthe curve, %d requests at each count:\n", requests);
  for (const auto& r : rows) std::printf("%s\n", r.c_str());
  if (goalP50 >= 0)
    std::printf("goal %s: %d active orders, page p50 %.2f ms (goal under %.0f ms)\n",
                goalP50 < kGoalMs ? "met" : "NOT met", kGoalOrders, goalP50, kGoalMs);
  s.srv->Shutdown(std::chrono::seconds(1));
  fs::remove_all(s.base);
  return 0;
}

// VmHWM, VmRSS, ... of a process from /proc, in MB (2^20 bytes); -1 when unreadable.
double StatusMB(pid_t pid, std::string_view field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return -1;
}

// The 5,000-photo session page for clients at once, requests each. The server
// runs in a child process, so its memory is its own: the clients hold every
// page they read, which would count in a shared process.
int GalleryRun(int clients, int requests, Samples& samples) {
  constexpr double kGoalMB = 150;
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return std::perror("pipe"), 1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::perror("fork"), 1;
  if (child == 0) {
    // No thread exists yet in either process: the server starts here.
    ::close(ready[0]);
    ::close(stop[1]);
    Site s = Start(5000, 0);
    (void)!::write(ready[1], &s.port, sizeof s.port);
    char c;
    while (::read(stop[0], &c, 1) < 0 && errno == EINTR) {
    }
    s.srv->Shutdown(std::chrono::seconds(1));
    fs::remove_all(s.base);
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) {
    std::fprintf(stderr, "the server did not start\n");
    ::waitpid(child, nullptr, 0);
    return 1;
  }
  const double atRest = StatusMB(child, "VmRSS");
  std::atomic<size_t> bytes{0};
  std::atomic<int> failed{0};  // not timed, so each one is counted and fails the run
  std::vector<std::thread> ts;
  for (int c = 0; c < clients; ++c)
    ts.emplace_back([&] {
      for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        auto r = http::testing::Fetch(port, "GET", "/gallery?path=S", "HX-Request: true\r\n");
        if (r && r->status == 200) samples.Add("session page (5000)", start), bytes = r->body.size();
        else ++failed;
      }
    });
  for (auto& t : ts) t.join();
  const double peak = StatusMB(child, "VmHWM");
  // What the server keeps once every answer has gone and it stands idle.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double kept = StatusMB(child, "VmRSS");
  ::close(stop[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool serverOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("goal: p99 under 250 ms alone, under 0.6 s with 30 clients (%d clients here, %zu bytes a page)\n",
              clients, bytes.load());
  samples.Print();
  std::printf("failed requests: %d of %d\n", failed.load(), clients * requests);
  if (failed > 0)
    std::printf("run FAILED: %d requests got no 200 answer and are left out of the timings\n", failed.load());
  if (!serverOk) std::printf("run FAILED: the server process ended with status %d\n", status);
  std::printf(
      "server memory (its own process): peak %.1f MB, kept %.1f MB a second after the run, %.1f MB at rest "
      "before it; %zu bytes a page\n",
      peak, kept, atRest, bytes.load());
  std::printf("the clients' own peak, apart: %.1f MB\n", StatusMB(::getpid(), "VmHWM"));
  std::printf(
      "goal: server peak under %.0f MB with 30 clients on the 5,000-photo session: %s (peak %.1f MB, %d "
      "clients here)\n",
      kGoalMB, peak >= 0 && peak < kGoalMB ? "goal met" : "goal NOT met", peak, clients);
  const double p99 = samples.P99({"session page (5000)"}), goalMs = clients > 1 ? 600 : 250;
  std::printf(
      "%s: session page p99 %.2f ms with %d client(s) (goal under %.0f ms), no failed request (%d failed), "
      "server peak %.1f MB (goal under %.0f MB)\n",
      p99 > 0 && p99 < goalMs && failed == 0 && serverOk && peak >= 0 && peak < kGoalMB ? "goal met" : "goal NOT met",
      p99, clients, goalMs, failed.load(), peak, kGoalMB);
  return failed == 0 && serverOk ? 0 : 1;
}

// Sessions R000, R001, ... of photos each beside the tablets' session "S",
// each photo under a name of its own.
void SeedSessions(const Site& s, int sessions, int photos);

// The server's CPU time so far (every thread), in seconds; -1 when unreadable.
double CpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct LandingFigures {
  double cpuMs = 0, p50 = 0, p99 = 0;  // CPU a request alone; wall times with the clients
  double searchCpuMs = 0, searchP99 = 0;
  size_t bytes = 0;
  int failed = 0;
};

// One gallery in a child process: with big, the staff case's 50,000 photos
// in 250 sessions of 200; else 200 photos, one in each of 200 sessions, so
// that the page differs by the cards of 50 sessions and not by the photos
// behind them. The landing page and the search, first one request at a time
// (their server CPU a request), then the landing page for clients at once,
// requests each.
std::optional<LandingFigures> LandingOf(bool big, int clients, int requests, Samples& samples) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return std::perror("pipe"), std::nullopt;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::perror("fork"), std::nullopt;
  if (child == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    Site s = Start(big ? kSessionPhotos : 1, 0);
    if (big) SeedSessions(s, kEventPhotos / kSessionPhotos - 1, kSessionPhotos);
    else SeedSessions(s, 199, 1);
    (void)!::write(ready[1], &s.port, sizeof s.port);
    char c;
    while (::read(stop[0], &c, 1) < 0 && errno == EINTR) {
    }
    s.srv->Shutdown(std::chrono::seconds(1));
    fs::remove_all(s.base);
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) {
    std::fprintf(stderr, "the server did not start\n");
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
  }
  const std::string tag = big ? "50,000 photos" : "200 photos";
  LandingFigures f;
  std::atomic<int> failed{0};
  auto get = [&](const std::string& what, const std::string& target) {
    auto start = Clock::now();
    auto r = http::testing::Fetch(port, "GET", target, "HX-Request: true\r\n");
    if (!r || r->status != 200) return ++failed, size_t{0};
    samples.Add(what, start);
    return r->body.size();
  };
  // A venue's folders settle once their import is done: the seeding's last
  // ones are given the time the gallery waits before it keeps a folder's facts.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (int i = 0; i < 20; ++i) get("warm-up", "/gallery"), get("warm-up", "/gallery/search?q=s");
  const int alone = std::max(requests * 3, 300);
  double cpu0 = CpuSeconds(child);
  for (int i = 0; i < alone; ++i) f.bytes = get("landing alone (" + tag + ")", "/gallery");
  f.cpuMs = (CpuSeconds(child) - cpu0) * 1000 / alone;
  cpu0 = CpuSeconds(child);
  for (int i = 0; i < alone; ++i) get("search alone (" + tag + ")", "/gallery/search?q=s");
  f.searchCpuMs = (CpuSeconds(child) - cpu0) * 1000 / alone;
  const std::string crowd = fmt::format("landing, {} clients ({})", clients, tag);
  std::vector<std::thread> ts;
  for (int c = 0; c < clients; ++c)
    ts.emplace_back([&] {
      for (int i = 0; i < requests; ++i) get(crowd, "/gallery");
    });
  for (auto& t : ts) t.join();
  ::close(stop[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  std::vector<double> crowdMs, searchMs;
  {
    std::lock_guard lock(samples.mu);
    crowdMs = samples.ms[crowd];
    searchMs = samples.ms["search alone (" + tag + ")"];
    samples.ms.erase("warm-up");
  }
  f.p50 = Quantile(crowdMs, 0.5);
  f.p99 = Quantile(crowdMs, 0.99);
  f.searchP99 = Quantile(searchMs, 0.99);
  f.failed = failed.load();
  return f;
}

int LandingRun(int clients, int requests, Samples& samples) {
  constexpr double kGoalRatio = 2, kGoalP99 = 100;
  std::printf(
      "goal: the landing page \"/gallery\" of a 50,000-photo gallery within %.0fx the server CPU a request of a "
      "200-photo one, and its p99 with 30 clients under %.0f ms (%d clients here)\n",
      kGoalRatio, kGoalP99, clients);
  auto small = LandingOf(false, clients, requests, samples);
  auto large = LandingOf(true, clients, requests, samples);
  if (!small || !large) return 1;
  samples.Print();
  for (const auto& [name, f] : {std::pair{"200 photos", *small}, std::pair{"50,000 photos", *large}})
    std::printf(
        "%-14s landing: %7.3f ms CPU a request alone, %zu bytes; with %d clients p50 %.2f ms, p99 %.2f ms; "
        "search: %7.3f ms CPU a request, p99 alone %.2f ms; failed %d\n",
        name, f.cpuMs, f.bytes, clients, f.p50, f.p99, f.searchCpuMs, f.searchP99, f.failed);
  const double ratio = small->cpuMs > 0 ? large->cpuMs / small->cpuMs : 0;
  const bool met = ratio > 0 && ratio < kGoalRatio && large->p99 < kGoalP99 && small->failed + large->failed == 0;
  std::printf(
      "goal %s: 50,000-photo landing page %.2fx the CPU a request of the 200-photo one (goal under %.0fx), p99 "
      "%.2f ms with %d clients (goal under %.0f ms), %d failed requests (goal 0)\n",
      met ? "met" : "NOT met", ratio, kGoalRatio, large->p99, clients, kGoalP99, small->failed + large->failed);
  return small->failed + large->failed == 0 ? 0 : 1;
}

// The photos are hard links of one gallery copy and one original: made and
// removed in seconds, where 100,000 files of their own take minutes to unlink
// on a discarding disk.
void SeedSessions(const Site& s, int sessions, int photos) {
  const std::string originals = (s.base / "originals").string();
  const std::string gallerySeed = (s.base / "gallery-seed.jpg").string(),
                    originalSeed = (s.base / "original-seed.jpg").string();
  std::ofstream(gallerySeed, std::ios::binary) << "gallery copy";
  std::ofstream(originalSeed, std::ios::binary) << "original photo";
  for (int k = 0; k < sessions; ++k) {
    const std::string session = fmt::format("R{:03d}", k);
    fs::create_directories(s.paths.OneClickUpload + "/" + session);
    fs::create_directories(originals + "/" + session);
    for (int i = 0; i < photos; ++i) {
      const std::string name = fmt::format("{}_{:05d}.jpg", session, i);
      fs::create_hard_link(gallerySeed, s.paths.OneClickUpload + "/" + session + "/" + name);
      fs::create_hard_link(originalSeed, originals + "/" + session + "/" + name);
    }
  }
}

// The staff case's event beside the tablets' session: the other sessions'
// photos (each name once in the event, so a combined folder never holds two
// files of one name) and the active orders, each with its folder (hard links
// too), as the ledger knows them.
void SeedEvent(const Site& s, Ledger& ledger) {
  auto reg = repo::NewRegistry(s.database);
  const int sessions = kEventPhotos / kSessionPhotos - 1;
  SeedSessions(s, sessions, kSessionPhotos);
  const std::string originals = (s.base / "originals").string();
  auto ev = reg.Events->GetActive();
  const int64_t eventID = ev && *ev ? (*ev)->ID : 0;
  repo::OrderRepo orders(s.database);
  std::mt19937 rng(42);
  const int64_t t0 = 1'700'000'000'000;
  for (int i = 0; i < kEventOrders; ++i) {
    const std::string session = fmt::format("R{:03d}", rng() % sessions);
    std::set<int> picks;
    while (picks.size() < 4) picks.insert(static_cast<int>(rng() % kSessionPhotos));
    std::vector<models::OrderItem> lines;
    std::vector<std::string> srcs;
    for (int k : picks) {
      srcs.push_back(fmt::format("{}/{}_{:05d}.jpg", session, session, k));
      lines.push_back(testing::OrderLine(srcs.back()));
    }
    auto cart = orders.CreateCart(fmt::format("Seed{}", i), eventID, t0 + i);
    if (!cart || !orders.UpdateOpenCart(cart->Number, "20.00", lines) || !orders.SubmitCart(cart->Number)) {
      std::fprintf(stderr, "could not seed order %d\n", i);
      std::exit(1);
    }
    // The folder as the order's copy would leave it.
    fs::path dir = fs::path(s.orders) / services::orderFolderName(*cart);
    fs::create_directories(dir);
    for (const auto& src : srcs) fs::create_hard_link(originals + "/" + src, dir / fs::path(src).filename());
    ledger.SetLines(cart->Number, srcs);
    ledger.Claim(cart->Number);
  }
}

struct RunFigures {
  double cart = 0, staff = 0, complete = 0, ordersPage = 0;  // p99, ms
  size_t ordersPageSamples = 0;
  int errors = 0, faults = 0;
};

// Tablets and staff for seconds, each pausing about pauseMs before a request;
// every cart checked against the database and the folders afterwards.
RunFigures RunPeople(int tablets, int staff, int seconds, int pauseMs, bool seeded) {
  Samples samples;
  Site s = Start(kSessionPhotos, staff);
  Ledger ledger;
  ledger.startedSince = [&s](const std::string& name, int64_t sinceMillis) {
    // A number is the name and the time it was started, one step on when that time was taken.
    std::string newest;
    auto st = s.database->Query("SELECT number FROM order_data WHERE name = ? ORDER BY id DESC LIMIT 1", {name},
                                [&](const db::Row& r) -> Status {
                                  newest = r.Text(0);
                                  return Ok();
                                });
    const size_t dash = newest.rfind('-');
    if (!st || dash == std::string::npos || std::atoll(newest.c_str() + dash + 1) < sinceMillis) return std::string();
    return newest;
  };
  if (seeded) {
    auto start = Clock::now();
    SeedEvent(s, ledger);
    std::printf("seeded %d active orders and %d photos in %.1f s\n", kEventOrders, kEventPhotos,
                std::chrono::duration<double>(Clock::now() - start).count());
  }
  auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> ts;
  for (int t = 0; t < tablets; ++t)
    ts.emplace_back([&, t] { RunTablet(t, s.port, s.trioID, pauseMs, samples, ledger, until); });
  for (int i = 0; i < staff; ++i) ts.emplace_back([&, i] { RunStaff(i, s.port, pauseMs, samples, ledger, until); });
  // At a person's pace the staff's own cycles load the active orders page too
  // seldom for a p99 of its own: the counter's screen of it, reloaded about
  // once a pause, as staff0 (flat out, the cycles alone sample it enough).
  const bool watcher = staff > 0 && pauseMs > 0;
  if (watcher) ts.emplace_back([&] { WatchOrders(s.port, pauseMs, samples, until); });
  for (auto& t : ts) t.join();
  const std::string event =
      seeded ? fmt::format(", {} active orders and {} photos at the start", kEventOrders, kEventPhotos) : "";
  std::printf("%d tablets, %d staff%s, %d s, a pause of about %d ms before each request%s\n", tablets, staff,
              watcher ? " and the active orders screen" : "", seconds, pauseMs, event.c_str());
  std::printf("goals: cart changes p99 under 50 ms, complete under 200 ms plus its copies");
  std::printf(staff > 0 ? "; staff p99 under 100 ms at a person's pace, under 200 ms flat out (send and combine copy)\n"
                        : "\n");
  samples.Print({{"cart changes", kCartChanges}, {"staff, copies aside", kStaffActions}});
  std::printf("errors (no answer or 5xx): %d\n", samples.errors.load());
  RunFigures f;
  f.cart = samples.P99(kCartChanges);
  f.staff = samples.P99(kStaffActions);
  f.complete = samples.P99(kCompletes);
  f.ordersPage = samples.P99({"staff: active orders"});
  {
    std::lock_guard lock(samples.mu);
    f.ordersPageSamples = samples.ms["staff: active orders"].size();
  }
  f.errors = samples.errors.load();
  f.faults = Check(s, ledger);
  s.srv->Shutdown(std::chrono::seconds(1));
  fs::remove_all(s.base);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, into a file too
  std::string mode = argc > 1 ? argv[1] : "gallery";
  auto arg = [&](int i, int dflt) { return argc > i ? std::atoi(argv[i]) : dflt; };
  Samples samples;
  if (mode == "gallery") return GalleryRun(arg(2, 30), arg(3, 200), samples);
  if (mode == "landing") return LandingRun(arg(2, 30), arg(3, 100), samples);
  if (mode == "orders-list")
    return OrdersList(argc > 2 ? std::vector<int>{arg(2, 0)} : std::vector<int>{1000, 5000, 20000}, arg(3, 200),
                      samples);
  bool withStaff = mode == "staff";
  if (withStaff && argc == 2) {
    // The counter at a person's pace, then the same people as fast as the server answers.
    RunFigures paced = RunPeople(30, 3, 120, 1000, true);
    RunFigures flat = RunPeople(30, 3, 30, 0, true);
    std::printf("\n%-22s %14s %14s %16s %20s %8s %8s\n", "30 tablets, 3 staff", "cart p99 ms", "staff p99 ms",
                "complete p99 ms", "orders page p99 (n)", "errors", "check");
    for (const auto& [name, f] : {std::pair{"paced (1 s, jitter)", paced}, std::pair{"flat out", flat}})
      std::printf("%-22s %14.2f %14.2f %16.2f %12.2f (%5zu) %8d %8s\n", name, f.cart, f.staff, f.complete, f.ordersPage,
                  f.ordersPageSamples, f.errors, f.faults == 0 ? "ok" : "FAILED");
    PrintMachine();
    const bool pacedMet = paced.cart < 50 && paced.staff < 100 && paced.complete < 200 && paced.errors == 0 &&
                          paced.faults == 0 && paced.ordersPageSamples >= kMinP99Samples;
    const bool flatMet = flat.staff < 200 && flat.errors == 0 && flat.faults == 0;
    const bool met = pacedMet && flatMet;
    std::printf(
        "paced %s: cart changes p99 %.2f ms (goal < 50), staff p99 %.2f ms (goal < 100), complete p99 %.2f ms with "
        "its copies (goal < 200 plus copies), active orders page p99 %.2f ms of %zu samples (at least %zu), errors %d "
        "(goal 0), check %s\n",
        pacedMet ? "met" : "NOT met", paced.cart, paced.staff, paced.complete, paced.ordersPage,
        paced.ordersPageSamples, kMinP99Samples, paced.errors, paced.faults == 0 ? "passed" : "FAILED");
    std::printf(
        "flat out %s: staff p99 %.2f ms (goal < 200), active orders page p99 %.2f ms of %zu samples, errors %d "
        "(goal 0), check %s\n",
        flatMet ? "met" : "NOT met", flat.staff, flat.ordersPage, flat.ordersPageSamples, flat.errors,
        flat.faults == 0 ? "passed" : "FAILED");
    std::printf("goal %s: both halves, paced and flat out\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
  }
  int tablets = arg(2, 30), staff = withStaff ? arg(3, 3) : 0, seconds = arg(withStaff ? 4 : 3, 120),
      pauseMs = arg(withStaff ? 5 : 4, 0);
  RunFigures f = RunPeople(tablets, staff, seconds, pauseMs, withStaff);
  return f.faults == 0 && f.errors == 0 ? 0 : 1;
}
