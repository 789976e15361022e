#include "admin/users_routes.h"

#include "admin/form_values.h"
#include "admin/users_page.h"
#include "db/password.h"
#include "http/router.h"
#include "repo/registry.h"
#include "repo/user_repo.h"
#include "server/auth.h"
#include "server/bind.h"
#include "templates/layout.h"

namespace brl::admin {

namespace {

constexpr const char* kUsersPath = "/users";
constexpr size_t kMinPasswordChars = 8;
constexpr std::string_view kPasswordTooShort = "The password must be at least 8 characters";

// Characters, not bytes: "é" is one, as the person typing it counts.
size_t Characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The hash of a new password; none after answering 400 with the reason,
// also as a notice on the page (an htmx form shows no error answer itself).
std::optional<std::string> NewPasswordHash(http::ResponseWriter& w, std::string_view password) {
  if (Characters(password) < kMinPasswordChars) {
    server::Notify(w, false, kPasswordTooShort);
    http::Error(w, kPasswordTooShort, 400);
    return std::nullopt;
  }
  auto hash = db::HashPassword(password);
  if (!hash) {
    server::Notify(w, false, hash.error().message());
    http::Error(w, hash.error().message(), 400);
    return std::nullopt;
  }
  return std::move(*hash);
}

struct UsersHandlers {
  std::shared_ptr<const server::Templates> T;
  server::Deps D;
  std::shared_ptr<repo::UserRepo> Users;

  using W = http::ResponseWriter;
  using R = http::Request;

  // The account of the path's id; none after answering 404 "User not found".
  std::optional<models::User> Find(W& w, R& r) const {
    auto u = Users->GetByID(ParamInt(r, "id"));
    if (!u || !*u) {
      http::Error(w, "User not found", 404);
      return std::nullopt;
    }
    return std::move(**u);
  }

  void List(W& w, R& r) const {
    auto users = Users->GetAll();
    if (!users) return http::Error(w, users.error().message(), 500);
    T->RenderTempl(w, r, tpl::AdminLayout("View Users", UsersPage(std::move(*users))));
  }

  void CreateUserModal(W& w, R& r) const { T->RenderTempl(w, r, UserModal({})); }

  void HandleCreateUser(W& w, R& r) const {
    if (!FormOk(w, r)) return;
    models::User u;
    u.Name = r.FormValue("name");
    u.Username = r.FormValue("username");
    u.Role = r.FormValue("role");
    // An empty password is refused too: it would make an account anyone can open.
    auto hash = NewPasswordHash(w, r.FormValue("password"));
    if (!hash) return;
    u.PasswordHash = std::move(*hash);
    if (auto st = Users->Create(u); !st) return http::Error(w, st.error().message(), 500);
    HxRedirect(w, kUsersPath);
  }

  void EditUserModal(W& w, R& r) const {
    if (auto u = Find(w, r)) T->RenderTempl(w, r, UserModal(std::move(*u)));
  }

  void HandleEditUser(W& w, R& r) const {
    if (!FormOk(w, r)) return;
    auto u = Find(w, r);
    if (!u) return;
    const std::string password = r.FormValue("password");
    std::optional<std::string> hash;
    if (!password.empty()) {
      hash = NewPasswordHash(w, password);
      if (!hash) return;
    }
    u->Name = r.FormValue("name");
    u->Username = r.FormValue("username");
    u->Role = r.FormValue("role");
    if (auto st = Users->Update(*u); !st) return http::Error(w, st.error().message(), 500);
    if (hash) {
      if (auto st = Users->UpdatePassword(u->ID, *hash); !st) return http::Error(w, st.error().message(), 500);
      // The change ends the account's other sessions; the one that made it,
      // when it is the account's own, takes the new version and stays.
      const int64_t self = D.SessionManager ? D.SessionManager->GetInt(r, "userID").value_or(0) : 0;
      if (self == u->ID) {
        auto changed = Users->GetByID(u->ID);
        if (changed && *changed) D.SessionManager->Put(r, server::kPasswordVersionKey, (*changed)->PasswordVersion);
      }
    }
    HxRedirect(w, kUsersPath);
  }

  void ConfirmDeleteUser(W& w, R& r) const {
    if (auto u = Find(w, r)) T->RenderTempl(w, r, DeleteUserModal(std::move(*u)));
  }

  void HandleDeleteUser(W& w, R& r) const {
    const int64_t id = ParamInt(r, "id");
    const int64_t self = D.SessionManager ? D.SessionManager->GetInt(r, "userID").value_or(0) : 0;
    if (id == self) return http::Error(w, "Cannot delete yourself", 400);
    // An id without an account (one a stale page shows) deletes nothing and is no error.
    if (auto st = Users->Delete(id); !st) return http::Error(w, st.error().message(), 500);
    HxRedirect(w, kUsersPath);
  }
};

// The gate already refuses the group to others; this keeps the group closed
// wherever it is mounted.
http::Middleware AdminsOnly() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (!r.ctx.Bool("is_admin")) return http::Error(w, "Access denied", 403);
      next(w, r);
    };
  };
}

}  // namespace

http::Handler UsersRoutes(std::shared_ptr<const server::Templates> t, server::Deps d) {
  auto h = std::make_shared<UsersHandlers>();
  h->T = std::move(t);
  h->Users = d.Registry->Users;
  h->D = std::move(d);

  auto on = server::Bind(h);
  using U = UsersHandlers;
  http::Router g;
  g.Use(AdminsOnly());
  g.Get("/", on(&U::List));
  g.Get("/create", on(&U::CreateUserModal));
  g.Post("/create", on(&U::HandleCreateUser));
  g.Get("/edit/{id}", on(&U::EditUserModal));
  g.Post("/edit/{id}", on(&U::HandleEditUser));
  g.Get("/delete/{id}", on(&U::ConfirmDeleteUser));
  g.Post("/delete/{id}", on(&U::HandleDeleteUser));
  return g.AsHandler();
}

}  // namespace brl::admin
