// The tablet's cart: a row in the open-cart state whose number the browser
// session keeps. Every tablet write is guarded in its statement, so a cart
// that staff sent, a tablet saved or an event close removed never changes.
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/timefmt.h"
#include "customer/cart_common.h"
#include "customer/cart_left.h"
#include "customer/cart_page.h"
#include "customer/routes.h"
#include "http/router.h"
#include "logging/log.h"
#include "models/gallery.h"
#include "models/settings.h"
#include "server/bind.h"
#include "server/middleware.h"
#include "server/session.h"
#include "services/empty_carts.h"
#include "services/fulfilment.h"
#include "services/order_pricing.h"
#include "templates/components/client_navbar.h"
#include "templates/components/collage_picker.h"

namespace brl::customer {

using models::OrderData;
using models::OrderItem;
namespace c = tpl::components;

namespace {

// Bounds of what an added line may carry, so a cart row stays small.
constexpr size_t kMaxLineText = 255;   // name and class, bytes
constexpr size_t kMaxLinePath = 1024;  // bytes
constexpr size_t kMaxCartLines = 500;

// A photo the gallery shows, read as the gallery reads its paths: "\" is a
// separator, a rooted path names the same place below the root, and hidden
// entries and other files than images are not shown. Its path as the gallery
// lists it, or none.
std::optional<std::string> GalleryPhoto(const std::string& root, const std::string& path) {
  if (root.empty()) return std::nullopt;
  // Cleaned first, as the gallery cleans: ".." right after the leading "/" goes.
  auto photo = paths::ResolveBelow(root, paths::Clean(paths::ToSlash(path)),
                                   {.rooted = true, .allowRoot = false, .want = paths::Want::File});
  if (!photo) return std::nullopt;
  for (const auto& part : str::Split(photo->rel, "/"))
    if (models::IsHiddenName(part)) return std::nullopt;
  if (!models::IsGalleryPhoto(paths::Base(photo->rel))) return std::nullopt;
  return photo->rel;
}

constexpr std::string_view kOpenCartsFull =
    "The shop holds too many open carts right now, please ask a member of staff";
constexpr std::string_view kAddressHoldsMany =
    "This device already has too many open carts, please finish or cancel one first";

// Said to the log at most once a minute: staff can send or delete open carts.
void OpenCartsFull(const std::string& host) {
  static std::mutex mu;
  static std::chrono::steady_clock::time_point last{};
  std::lock_guard lock(mu);
  auto now = std::chrono::steady_clock::now();
  if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::minutes(1)) return;
  last = now;
  logging::L().Warn("new carts refused: the venue holds its most open carts; send or delete open carts",
                    {{"addr", host}});
}

enum class CartRefusal { None, AddressHoldsMany, VenueFull };

// Whether an address holding n.address open carts may start one while the
// venue holds n.venue. Its own bound holds always; from half the venue's
// bound on, what one address may hold shrinks toward one; past the bound only
// an address that holds none starts one, until the reserve is spent too.
CartRefusal WeighNewCart(const CustomerOptions& opt, const repo::OpenCartCounts& n) {
  const int64_t perAddress = std::max<int64_t>(1, opt.OpenCartsPerAddress);
  const int64_t max = std::max<int64_t>(1, opt.MaxOpenCarts);
  if (n.address >= perAddress) return CartRefusal::AddressHoldsMany;
  if (n.venue >= max + std::max<int64_t>(0, opt.NewAddressReserve)) return CartRefusal::VenueFull;
  if (n.venue >= max) return n.address == 0 ? CartRefusal::None : CartRefusal::VenueFull;
  const int64_t half = max / 2;
  if (n.venue >= half) {
    const int64_t allowed = std::max<int64_t>(1, perAddress * (max - n.venue) / std::max<int64_t>(1, max - half));
    if (n.address >= allowed) return CartRefusal::VenueFull;
  }
  return CartRefusal::None;
}

struct Cart {
  std::shared_ptr<const server::Templates> t;
  server::Deps d;
  std::shared_ptr<repo::Registry> reg;
  CustomerOptions opt;
  std::shared_ptr<services::EmptyCartSweep> sweep = std::make_shared<services::EmptyCartSweep>();

  int64_t NowMillis() const {
    if (opt.NowMillis) return opt.NowMillis();
    return timefmt::Time::Now().UnixMillis();
  }
  std::optional<models::Event> ActiveEvent() const {
    auto ev = reg->Events->GetActive();
    if (!ev || !*ev) return std::nullopt;
    return **ev;
  }
  std::optional<models::Settings> Settings() const { return SettingsOrNone(*reg); }
  const std::string& GalleryRoot() const { return d.Paths->OneClickUpload; }

  // Writes the row's lines and their total, only while it is an open cart
  // (the not-found error once it is not).
  Status Reprice(OrderData& o, const std::optional<models::Event>& ev) const {
    double total = services::CalculateOrderPrice(o.Items, ev ? ev->PricingTableID : 0, d.DB);
    o.OrderPrice = fmt::format("{:.2f}", total);
    return reg->Orders->UpdateOpenCart(o.Number, o.OrderPrice, o.Items);
  }

  // Writes the lines a remove or a size change made; a cart that stopped
  // being open since it was read (sent on by staff) changed nothing, and the
  // answer says there is no cart rather than showing the change. False when
  // the answer is written.
  bool WriteLines(http::ResponseWriter& w, http::Request& r, OrderData& o,
                  const std::optional<models::Event>& ev) const {
    auto st = Reprice(o, ev);
    if (st) return true;
    if (IsNotFound(st.error())) {
      // The cart left the tablet between its check and this write.
      d.SessionManager->Remove(r, kOrderNumberKey);
      AnswerCartLeft(*t, w, r, LeftOf(*reg, o.Number));
    } else {
      http::Error(w, st.error().message(), 500);
    }
    return false;
  }

  void RenderContent(http::ResponseWriter& w, http::Request& r, OrderData o,
                     const std::optional<models::Event>& ev) const {
    CartView v{std::move(o), services::resolvePrices(ev ? ev->PricingTableID : 0, d.DB), Settings(), ev, GalleryRoot()};
    t->RenderTempl(w, r, CartContent(std::move(v)));
  }

  void CartUpdated(http::ResponseWriter& w, int64_t count, bool disableCart) const {
    server::mergeHXTrigger(w, "cartUpdated", js::json{{"count", count}, {"disableCart", disableCart}});
  }

  // The session's cart, or a new one under order_name. None when the answer
  // is already written (409 for a missing name, 400, 500).
  std::optional<std::string> CartForAdd(http::ResponseWriter& w, http::Request& r, const std::string& orderName,
                                        int64_t eventID) const {
    if (auto cart = CheckedCart(d, *reg, r)) return cart->Number;
    if (orderName.empty()) {
      w.Header().Set("HX-Trigger", "cartNameRequired");
      w.WriteHeader(409);
      return std::nullopt;
    }
    if (!ValidOrderName(orderName)) {
      http::Error(w, "Invalid name", 400);
      return std::nullopt;
    }
    // Without a sign-in anyone could fill the open carts page.
    std::string host = server::RemoteHost(r.remote_addr);
    if (opt.NewCarts->Count(host) >= static_cast<size_t>(std::max(0, opt.NewCartsPerMinute))) {
      http::Error(w, "Too many new carts, please try again in a minute", 429);
      return std::nullopt;
    }
    if (opt.NewCartsHourly->Count(host) >= static_cast<size_t>(std::max(0, opt.NewCartsPerHour))) {
      http::Error(w, "Too many new carts from this device, please try again later", 429);
      return std::nullopt;
    }
    SweepIdleEmptyCarts();
    auto weigh = [this](const repo::OpenCartCounts& n) { return WeighNewCart(opt, n) == CartRefusal::None; };
    auto o = reg->Orders->StartCart(
        orderName, eventID, NowMillis(), host,
        std::max<int64_t>(1, opt.MaxOpenCarts) + std::max<int64_t>(0, opt.NewAddressReserve), weigh);
    if (!o) {
      http::Error(w, o.error().message(), 500);
      return std::nullopt;
    }
    if (!o->cart) {
      if (WeighNewCart(opt, o->counts) == CartRefusal::AddressHoldsMany) {
        http::Error(w, std::string(kAddressHoldsMany), 429);
      } else {
        OpenCartsFull(host);
        http::Error(w, std::string(kOpenCartsFull), 429);
      }
      return std::nullopt;
    }
    opt.NewCarts->Add(host);
    opt.NewCartsHourly->Add(host);
    const std::string& number = o->cart->Number;
    d.SessionManager->Put(r, std::string(kOrderNumberKey), number);
    RememberCart(d, r, number);
    return number;
  }

  // Empty carts a customer left, on the routes' clock.
  void SweepIdleEmptyCarts() const {
    if (sweep->Run(*reg, NowMillis()) > 0) StatusPoke();
  }

  // Appends a line to the session's cart; a cart that stopped being open
  // between the check and the write is forgotten and a new one started.
  std::optional<std::string> Append(http::ResponseWriter& w, http::Request& r, const std::string& orderName,
                                    int64_t eventID, OrderItem line) const {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto number = CartForAdd(w, r, orderName, eventID);
      if (!number) return std::nullopt;
      if (reg->Orders->GetCartItemCount(*number) >= static_cast<int64_t>(kMaxCartLines)) {
        http::Error(w, "Cart is full", 400);
        return std::nullopt;
      }
      line.Number = *number;
      auto st = reg->Orders->AddToOpenCart(*number, line);
      if (st) return number;
      if (!IsNotFound(st.error())) {
        http::Error(w, st.error().message(), 500);
        return std::nullopt;
      }
      d.SessionManager->Remove(r, kOrderNumberKey);
    }
    http::Error(w, "cart could not be started", 500);
    return std::nullopt;
  }

  void Add(http::ResponseWriter& w, http::Request& r) const {
    if (!r.ParseForm()) return http::Error(w, "Invalid request", 400);
    std::string name = r.FormValue("name"), path = r.FormValue("path"), cls = r.FormValue("class"),
                orderName = r.FormValue("order_name");
    if (name.size() > kMaxLineText || cls.size() > kMaxLineText || path.size() > kMaxLinePath)
      return http::Error(w, "Text too long", 400);
    auto photo = GalleryPhoto(GalleryRoot(), path);
    if (!photo) return http::Error(w, "Invalid photo", 400);
    auto ev = ActiveEvent();
    OrderItem line;
    line.Src = *photo;  // the form the gallery lists, so the order folder finds it
    line.Event = cls;
    line.ImgName = name;
    auto number = Append(w, r, orderName, ev ? ev->ID : 0, line);
    if (!number) return;
    int64_t count = reg->Orders->GetCartItemCount(*number);
    ev = ActiveEvent();
    bool disabled = ev && ev->DisableCart;
    CartUpdated(w, count, disabled);
    StatusPoke();
    http::WriteText(w, 200, (disabled ? "View Favourites [ " : "View Cart [ ") + std::to_string(count) + " ]");
  }

  // A session folder strictly inside the imported-images folder (it would copy the whole event otherwise).
  // Its path is stored as posted, and the order folder reads a rooted one as
  // outside, so a rooted path is refused here.
  bool ValidSession(const std::string& path) const {
    const std::string& root = GalleryRoot();
    return !root.empty() &&
           paths::ResolveBelow(root, path, {.allowRoot = false, .want = paths::Want::Folder}).has_value();
  }

  void AddRound(http::ResponseWriter& w, http::Request& r) const {
    if (!r.ParseForm()) return http::Error(w, "Invalid request", 400);
    auto ev = ActiveEvent();
    if (!ev) return http::Error(w, "No active event", 400);
    if (ev->DisableCart) return http::Error(w, "Cart is disabled", 400);
    auto settings = Settings();
    if (!settings || !settings->BuyRoundEnabled) return http::Error(w, "Buy Your Round is not offered", 400);
    std::string path = r.FormValue("path"), name = r.FormValue("name"), orderName = r.FormValue("order_name");
    if (name.size() > kMaxLineText || path.size() > kMaxLinePath) return http::Error(w, "Text too long", 400);
    if (!ValidSession(path)) return http::Error(w, "Invalid session", 400);
    OrderItem line;
    line.Src = paths::ToSlash(path);
    line.Event = name.empty() ? "Session" : name;
    line.ImgName = "Entire Round - " + line.Event;
    line.Size = std::string(models::kBuyYourRound);
    line.Price = settings->BuyRoundPrice;
    auto number = Append(w, r, orderName, ev->ID, line);
    if (!number) return;
    if (auto o = reg->Orders->GetOrder(*number)) services::LogIfRepriceFailed(Reprice(*o, ev), o->Number);
    int64_t count = reg->Orders->GetCartItemCount(*number);
    CartUpdated(w, count, false);
    StatusPoke();
    http::WriteText(w, 200, fmt::format("View Cart [ {} ]", count));
  }

  // The session's cart for a change of its lines. None once the answer is
  // written in place of the cart: what became of a cart that left the
  // tablet, or the empty cart of a session that holds none.
  std::optional<OrderData> CartToChange(http::ResponseWriter& w, http::Request& r) const {
    auto [cart, left] = CheckCart(d, *reg, r);
    if (cart) return cart;
    if (left != CartLeft::No) {
      AnswerCartLeft(*t, w, r, left);
    } else {
      OrderData empty;
      empty.OrderPrice = "0.00";
      RenderContent(w, r, std::move(empty), ActiveEvent());
    }
    return std::nullopt;
  }

  void Remove(http::ResponseWriter& w, http::Request& r) const {
    int64_t index = str::ParseInt(r.Param("index")).value_or(0);
    auto cart = CartToChange(w, r);
    if (!cart) return;
    if (index >= 0 && index < static_cast<int64_t>(cart->Items.size())) cart->Items.erase(cart->Items.begin() + index);
    auto ev = ActiveEvent();
    if (!WriteLines(w, r, *cart, ev)) return;
    RenderContent(w, r, std::move(*cart), ev);
  }

  void UpdateSize(http::ResponseWriter& w, http::Request& r) const {
    if (!r.ParseForm()) return http::Error(w, "Invalid request", 400);
    auto cart = CartToChange(w, r);
    if (!cart) return;
    auto ev = ActiveEvent();
    auto tiers = services::resolvePrices(ev ? ev->PricingTableID : 0, d.DB);
    const auto& form = r.Form();
    for (size_t i = 0; i < cart->Items.size(); ++i) {
      const auto* vals = form.Find(fmt::format("item_{}_size", i));
      // A whole session is no print: its line keeps its package and price.
      if (!vals || vals->empty() || cart->Items[i].Size == models::kBuyYourRound) continue;
      const std::string& size = vals->front();
      // A size no tier offers would be free.
      bool known = size.empty() ||
                   std::any_of(tiers.begin(), tiers.end(), [&](const models::Price& p) { return p.Name == size; });
      if (!known) return http::Error(w, "Invalid size", 400);
      cart->Items[i].Size = size;
    }
    if (!WriteLines(w, r, *cart, ev)) return;
    RenderContent(w, r, std::move(*cart), ev);
  }

  void Cancel(http::ResponseWriter& w, http::Request& r) const {
    if (auto cart = CheckedCart(d, *reg, r)) {
      (void)reg->Orders->DeleteOpenCart(cart->Number);
      d.SessionManager->Remove(r, kOrderNumberKey);
      StatusPoke();
    }
    EndFlow(w, r, "/gallery");
  }

  void Complete(http::ResponseWriter& w, http::Request& r) const {
    auto [cart, left] = CheckCart(d, *reg, r);
    if (left != CartLeft::No) return AnswerCartLeft(*t, w, r, left);
    if (!cart) return http::Redirect(w, r, "/gallery", 302);
    // Claim the cart first: only the request whose submit changed the row writes its folder.
    std::shared_lock folders(services::OrderFoldersLock());
    auto claimed = reg->Orders->SubmitCart(cart->Number);
    if (!claimed) return http::Error(w, claimed.error().message(), 500);
    if (!*claimed) {
      folders.unlock();
      d.SessionManager->Remove(r, kOrderNumberKey);
      if (auto now = LeftOf(*reg, cart->Number); now != CartLeft::No) return AnswerCartLeft(*t, w, r, now);
      return http::Redirect(w, r, "/gallery", 302);
    }
    services::CreateOrderFolder(cart->Number, *reg, GalleryRoot());
    folders.unlock();
    d.SessionManager->Remove(r, kOrderNumberKey);
    StatusPoke();
    EndFlow(w, r, "/gallery?success=true");
  }

  void Page(http::ResponseWriter& w, http::Request& r) const {
    w.Header().Set("HX-Trigger", "{\"navbar-update\": {\"path\": \"/cart\"}}");
    auto settings = Settings();
    auto ev = ActiveEvent();
    auto tiers = services::resolvePrices(ev ? ev->PricingTableID : 0, d.DB);
    std::string asked = r.QueryValue("number");
    std::string number;
    // Another site's page (an image, a frame) names no number: it is neither
    // taken nor counted against the browser's address.
    if (!asked.empty() && !server::IsCrossSite(r)) {
      // Only a number this session started or recalled: numbers are a name
      // and a time, easily guessed. Any other shows no cart and counts as a
      // failed guess of this address (never of every address: it opens
      // nothing); past the address's limit the page is refused.
      if (OwnCart(d, r, asked)) {
        d.SessionManager->Put(r, std::string(kOrderNumberKey), asked);
        number = asked;
      } else if (!opt.Guesses->NumberMissed(server::RemoteHost(r.remote_addr))) {
        return http::Error(w, "Too many tries, please wait a minute and try again", 429);
      }
    } else {
      // The session's own cart that left the tablet meanwhile is told, not shown as if open.
      auto [cart, left] = CheckCart(d, *reg, r);
      if (left != CartLeft::No) return RenderLeft(w, r, left, ev, settings);
      if (cart) number = cart->Number;
    }
    OrderData o;
    o.OrderPrice = "0.00";
    int count = 0;
    if (!number.empty()) {
      if (auto row = reg->Orders->GetOrder(number)) {
        o = std::move(*row);
        count = static_cast<int>(reg->Orders->GetCartItemCount(number));
      }
    }
    tpl::ClientPageProps props;
    props.Title = "Cart";
    props.CurrentPath = "/cart";
    props.ParentPath = "/gallery";
    if (ev) props.Event = tpl::components::NavbarEvent{ev->Search, ev->DisableCart};
    props.CartCount = count;
    props.RefreshTimer = models::RefreshTimer(settings);
    t->RenderPage(w, r, CartPage({std::move(o), std::move(tiers), settings, ev, GalleryRoot()}), props);
  }

  void RenderLeft(http::ResponseWriter& w, http::Request& r, CartLeft left, const std::optional<models::Event>& ev,
                  const std::optional<models::Settings>& settings) const {
    tpl::ClientPageProps props;
    props.Title = "Cart";
    props.CurrentPath = "/cart";
    props.ParentPath = "/gallery";
    if (ev) props.Event = tpl::components::NavbarEvent{ev->Search, ev->DisableCart};
    props.RefreshTimer = models::RefreshTimer(settings);
    t->RenderPage(
        w, r,
        [left](tpl::Html& h) {
          h << c::RecallOrderModal() << CartConfirmationModal() << CartStyles() << CartLeftNotice(left);
        },
        props);
  }

  // Asked by the cart page before it shows a save's code or a completion's
  // question: 204 while the session's cart is open, else what became of it
  // in place of the cart.
  void Check(http::ResponseWriter& w, http::Request& r) const {
    auto [cart, left] = CheckCart(d, *reg, r);
    if (cart) return w.WriteHeader(204);
    if (left != CartLeft::No) return t->RenderTempl(w, r, CartLeftNotice(left));
    auto ev = ActiveEvent();
    OrderData empty;
    empty.OrderPrice = "0.00";
    RenderContent(w, r, std::move(empty), ev);
  }

  void PickerModal(http::ResponseWriter& w, http::Request& r) const {
    auto all = reg->Collages->GetAll();
    if (!all) return http::Error(w, all.error().message(), 500);
    auto settings = Settings();
    std::string symbol = getCurrency(settings);
    t->RenderTempl(w, r,
                   c::CollagePickerModal(std::move(*all), "/cart/collage/pick", std::string(c::kCartCollageAdd),
                                         std::string(c::kCartCollageTarget), symbol));
  }

  void ImagePicker(http::ResponseWriter& w, http::Request& r) const {
    auto collage = reg->Collages->GetByID(str::ParseInt(r.Param("collageID")).value_or(0));
    if (!collage) return http::Error(w, "Collage not found", 404);
    std::vector<OrderItem> candidates;
    std::string number = d.SessionManager->GetString(r, kOrderNumberKey);
    if (!number.empty()) {
      if (auto o = reg->Orders->GetOrder(number))
        for (const auto& it : o->Items)
          // The tablet offers photos only: a whole-session line names a
          // folder, which a customer's collage cannot hold (staff may).
          if (it.Collage.empty() && it.Size != models::kBuyYourRound) candidates.push_back(it);
    }
    auto targets =
        c::ResolveCollagePickerTargets(r.QueryValue("add_url"), r.QueryValue("result_target"),
                                       {std::string(c::kCartCollageAdd), std::string(c::kCartCollageTarget)});
    t->RenderTempl(
        w, r,
        c::CollageImagePickerBody(std::move(*collage), std::move(candidates), targets.AddURL, targets.ResultTarget));
  }

  void CollageAdd(http::ResponseWriter& w, http::Request& r) const {
    if (!r.ParseForm()) return http::Error(w, "Invalid request", 400);
    auto collage = reg->Collages->GetByID(str::ParseInt(r.FormValue("collage_id")).value_or(0));
    if (!collage) return http::Error(w, "Collage not found", 404);
    auto selection = models::ReadCollageSelection(r.FormValue("items_json"));
    if (!selection) return http::Error(w, "Invalid selection", 400);
    const std::vector<std::string>& sources = *selection;
    if (collage->Amount < 1) return http::Error(w, "Invalid selection", 400);
    std::string exact = fmt::format("Select exactly {} images for this collage", collage->Amount);
    if (static_cast<int64_t>(sources.size()) != collage->Amount) return http::Error(w, exact, 400);
    auto [cart, left] = CheckCart(d, *reg, r);
    if (left != CartLeft::No) return AnswerCartLeft(*t, w, r, left);
    if (!cart) return http::Error(w, "Add some images to your cart before building a collage", 400);
    std::string key = fmt::format("collage-{}-{}", collage->ID, NowMillis() * 1000000 + NanoTick());
    double perPhoto = collage->Price / static_cast<double>(collage->Amount);
    auto st = reg->Orders->TagOpenCartCollage(cart->Number, key, collage->ID, collage->Name, perPhoto, sources,
                                              collage->Amount);
    if (!st) {
      if (st.error().Is(ErrKind::Invalid)) return http::Error(w, exact, 400);
      if (IsNotFound(st.error())) {
        // The cart left the tablet between its check and this write.
        d.SessionManager->Remove(r, kOrderNumberKey);
        return AnswerCartLeft(*t, w, r, LeftOf(*reg, cart->Number));
      }
      return http::Error(w, st.error().message(), 500);
    }
    auto o = reg->Orders->GetOrder(cart->Number);
    if (!o) return http::Error(w, o.error().message(), 500);
    auto ev = ActiveEvent();
    services::LogIfRepriceFailed(Reprice(*o, ev), o->Number);
    CartUpdated(w, reg->Orders->GetCartItemCount(cart->Number), ev && ev->DisableCart);
    server::Notify(w, true, "Collage added to cart");
    RenderContent(w, r, std::move(*o), ev);
  }

  // Keeps two keys made in one millisecond apart.
  static int64_t NanoTick() {
    static std::atomic<int64_t> n{0};
    return (n++ % 1000000);
  }

  void CollageRemove(http::ResponseWriter& w, http::Request& r) const {
    auto cart = CartToChange(w, r);
    if (!cart) return;
    // A cart that left the tablet meanwhile is told as such.
    auto redraw = [&] {
      if (auto again = CartToChange(w, r)) RenderContent(w, r, std::move(*again), ActiveEvent());
    };
    if (auto st = reg->Orders->UntagOpenCartCollage(cart->Number, r.Param("groupID")); !st) {
      if (IsNotFound(st.error())) return redraw();
      return http::Error(w, st.error().message(), 500);
    }
    auto o = reg->Orders->GetOrder(cart->Number);
    if (!o) return redraw();
    auto ev = ActiveEvent();
    services::LogIfRepriceFailed(Reprice(*o, ev), o->Number);
    RenderContent(w, r, std::move(*o), ev);
  }
};

}  // namespace

http::Handler CartRoutes(std::shared_ptr<const server::Templates> t, server::Deps d, CustomerOptions opt) {
  auto cart = std::make_shared<Cart>(Cart{std::move(t), d, d.Registry, SharedLimits(std::move(opt))});
  auto on = server::Bind(cart);
  http::Router r;
  r.Get("/", on(&Cart::Page));
  r.Get("/check", on(&Cart::Check));
  r.Post("/add", on(&Cart::Add));
  r.Post("/add-round", on(&Cart::AddRound));
  r.Post("/remove/{index}", on(&Cart::Remove));
  r.Post("/update-size", on(&Cart::UpdateSize));
  r.Post("/cancel", on(&Cart::Cancel));
  r.Post("/complete", on(&Cart::Complete));
  r.Get("/collage/pick", on(&Cart::PickerModal));
  r.Get("/collage/pick/{collageID}", on(&Cart::ImagePicker));
  r.Post("/collage/add", on(&Cart::CollageAdd));
  r.Post("/collage/remove/{groupID}", on(&Cart::CollageRemove));
  return r.AsHandler();
}

}  // namespace brl::customer
