/*
 * Builds the HTML of the account list and of the dialogs that create, edit and delete an account.
 * Each builder returns a component that owns its copy of the data and writes its markup only when
 * it is rendered. The buttons of the list fetch a dialog from the server and append it to the
 * body, above the table. The dialog then posts its form to the matching address under /users, or
 * is removed in the browser without a request. Both dialogs share the element id "modal", so one
 * script closes either of them.
 */
#include "admin/users_page.h"

#include <fmt/format.h>

#include "templates/components/buttons.h"
#include "templates/components/icons.h"
#include "templates/components/text_box.h"
#include "templates/page_names.h"

namespace brl::admin {

using namespace tpl::page_names;

namespace {

// Runs in the browser for the close and Cancel buttons. It finds the dialog by the id "modal", so
// the outermost element of each dialog must keep that id.
constexpr const char* kRemoveModal = "document.getElementById('modal').remove()";

// The answer is added as the last child of the body instead of replacing anything, so the list
// stays in place behind the dialog that arrives.
Component FetchToBody(std::string icon, std::string url) {
  return c::HxButton({.Base = {.Variant = "icon", .Icon = std::move(icon)},
                      .Method = "GET",
                      .URL = std::move(url),
                      .Target = "body",
                      .Swap = "beforeend"});
}

// Writes straight into h instead of returning a component, so the order of the calls is the order
// of the fields in the form.
void Field(Html& h, std::string_view label, Component input) {
  h << R"~(<div><label class="block text-sm font-bold text-gray-700 mb-1">)~"_h << label << "</label>"_h << input
    << "</div>"_h;
}

}  // namespace

// The zero time is tested first, since formatting it would show a date on which nothing happened.
// The list passes "Never" for the last login and "N/A" for the last logout.
std::string AccountTime(const timefmt::Time& t, std::string_view ifZero) {
  if (t.IsZero()) return std::string(ifZero);
  return timefmt::Strftime(t, "%d-%m-%Y - %H:%M");
}

// The list is moved into the lambda because rendering can happen after this function has returned,
// when a reference to the parameter would dangle.
Component UsersPage(std::vector<models::User> users) {
  return [users = std::move(users)](Html& h) {
    h << R"~(<div id="users-page" class="space-y-6"><div class="flex items-start justify-between gap-4"><div><h1 class="text-3xl font-black text-gray-900 tracking-tight">User Accounts</h1><p class="text-gray-500">Manage system administrators and their access levels.</p></div>)~"_h
      << c::HxButton({.Base = {.Text = "Add New", .Variant = "primary", .Icon = "plus"},
                      .Method = "GET",
                      .URL = "/users/create",
                      .Target = "body",
                      .Swap = "beforeend"})
      << R"~(</div><div class="bg-white border border-gray-200 rounded-2xl overflow-x-auto"><table class="w-full text-sm text-left">)~"_h
      << R"~(<thead class="bg-gray-50 text-xs font-bold text-gray-500 uppercase tracking-wider"><tr><th class="px-4 py-3">User ID</th><th class="px-4 py-3">Name</th><th class="px-4 py-3">Username</th><th class="px-4 py-3">Role</th><th class="px-4 py-3">Last Logged In</th><th class="px-4 py-3">Last Logged Out</th><th class="px-4 py-3">Edit</th><th class="px-4 py-3">Delete</th></tr></thead><tbody class="divide-y divide-gray-100">)~"_h;
    // With no users the loop writes nothing, and the table shows just its header row.
    for (const auto& u : users) {
      // Chooses the badge colour and nothing else: blue for the admin role, gray for whatever
      // other value is stored. The text in the badge is the stored role itself.
      const bool admin = u.Role == models::kRoleAdmin;
      h << "<tr"_h << attr("id", fmt::format("user-{}", u.ID))
        << R"~( class="hover:bg-gray-50"><td class="px-4 py-3">)~"_h << fmt::format("{}", u.ID)
        << R"~(</td><td class="px-4 py-3 font-bold text-gray-900">)~"_h << u.Name
        << R"~(</td><td class="px-4 py-3 font-mono">)~"_h << u.Username << R"~(</td><td class="px-4 py-3">)~"_h;
      // Both branches open a span that the next statement closes after the role, so a branch added
      // here must open exactly one as well.
      if (admin)
        h << R"~(<span class="px-2.5 py-0.5 rounded-full border text-xs font-bold bg-blue-100 text-blue-700 border-blue-200">)~"_h;
      else
        h << R"~(<span class="px-2.5 py-0.5 rounded-full border text-xs font-bold bg-gray-100 text-gray-700 border-gray-200">)~"_h;
      h << u.Role << R"~(</span></td><td class="last-in px-4 py-3">)~"_h << AccountTime(u.LastLoggedIn, "Never")
        << R"~(</td><td class="last-out px-4 py-3">)~"_h << AccountTime(u.LastLoggedOut, "N/A")
        << R"~(</td><td class="px-4 py-3">)~"_h << FetchToBody("edit", fmt::format("/users/edit/{}", u.ID))
        << R"~(</td><td class="px-4 py-3">)~"_h << FetchToBody("trash", fmt::format("/users/delete/{}", u.ID))
        << "</td></tr>"_h;
    }
    h << "</tbody></table></div></div>"_h;
  };
}

Component UserModal(models::User u) {
  return [u = std::move(u)](Html& h) {
    // This one test decides the title, the address posted to, whether a password is required and
    // the text of the submit button. ID 7 posts to /users/edit/7 under "Save Changes"; ID 0 posts
    // to /users/create under "Create User".
    const bool edit = u.ID != 0;
    // A new account starts as a plain user; admin is chosen on purpose.
    const std::string role = edit ? u.Role : std::string(models::kRoleUser);
    h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200"><div class="bg-white rounded-2xl shadow-2xl w-full max-w-lg overflow-hidden animate-in zoom-in-95 duration-200">)~"_h
      << R"~(<div class="flex items-center justify-between px-6 py-4 border-b border-gray-100"><h2 class="text-xl font-bold text-gray-900 tracking-tight">)~"_h;
    if (edit) h << "Edit User: "_h << u.Username;
    else h << "Add New User"_h;
    h << "</h2>"_h
      << c::Button({.Base = {.Variant = "icon", .Icon = "close"}, .Type = "button", .Action = kRemoveModal})
      << "</div><form"_h << attr("hx-post", edit ? fmt::format("/users/edit/{}", u.ID) : std::string("/users/create"))
      << R"~( hx-target="body"><div class="p-6 space-y-4">)~"_h;
    // The field names of this form (name, username, password, role) are the keys the create and
    // edit handlers read with FormValue, so a rename must be made in both places.
    Field(h, "Full Name",
          c::TextBox({.Base = {.Placeholder = "Admin User", .Variant = "default"},
                      .Name = "name",
                      .Value = u.Name,
                      .Required = true}));
    Field(h, "Username",
          c::TextBox({.Base = {.Placeholder = "Admin User", .Variant = "default"},
                      .Name = "username",
                      .Value = u.Username,
                      .Required = true}));
    // No value is filled in, so nothing about the stored password reaches the browser. When
    // editing, a blank field is allowed and the handler then leaves the password hash alone. For a
    // new account the browser insists on some input, while the minimum of 8 characters is checked
    // by the server.
    Field(h, edit ? "New Password (leave blank to keep current)" : "Password",
          c::TextBox({.Base = {.Placeholder = "••••••••", .Variant = "default"},
                      .Name = "password",
                      .Type = "password",
                      .Required = !edit}));
    // The option values, not the labels, are what is posted, and the handlers store them as the
    // role unchanged.
    h << R"~(<div><label class="block text-sm font-bold text-gray-700 mb-1">Role</label><select name="role" class="w-full px-3 py-2 border border-gray-300 rounded-lg text-sm">)~"_h
      << R"~(<option value="admin")~"_h << flag("selected", role == models::kRoleAdmin) << ">Admin</option>"_h
      << R"~(<option value="user")~"_h << flag("selected", role == models::kRoleUser) << ">User</option>"_h
      << R"~(</select></div></div><div class="px-6 py-4 border-t border-gray-100">)~"_h
      << c::Button({.Base = {.Text = edit ? "Save Changes" : "Create User",
                             .Variant = "primary",
                             .Icon = "save",
                             .FullWidth = true},
                    .Type = "submit"})
      << "</div></form></div></div>"_h;
  };
}

// Opening this dialog deletes nothing; that takes the POST its form sends. It opens for one's own
// account too, and the refusal to delete that one comes from the POST handler. Cancel sits inside
// the form, so it needs the type "button": a submit button there would send the deletion.
Component DeleteUserModal(models::User u) {
  return [u = std::move(u)](Html& h) {
    h << R"~(<div id="modal" class="fixed inset-0 z-[999] flex items-center justify-center p-4 bg-black/50 backdrop-blur-sm animate-in fade-in duration-200"><div class="bg-white rounded-2xl shadow-2xl w-full max-w-md overflow-hidden animate-in zoom-in-95 duration-200"><div class="p-10 space-y-5 text-center">)~"_h
      << R"~(<div class="w-16 h-16 bg-red-50 rounded-full flex items-center justify-center text-red-500 mx-auto border-4 border-white shadow-lg shadow-red-200/50">)~"_h
      << c::GetIcon("close")
      << R"~(</div><h2 class="text-2xl font-black text-gray-800 tracking-tight">Delete User?</h2><p class="text-gray-500 font-medium">Are you sure you want to delete <b>)~"_h
      << u.Username << "</b>? This action cannot be undone.</p><form"_h
      << attr("hx-post", fmt::format("/users/delete/{}", u.ID))
      << R"~( hx-target="body"><div class="flex items-center justify-center gap-3 pt-4 border-t border-gray-100">)~"_h
      << c::Button({.Base = {.Text = "Cancel", .Variant = "secondary", .FullWidth = true},
                    .Type = "button",
                    .Action = kRemoveModal})
      << c::Button({.Base = {.Text = "Confirm Delete", .Variant = "destructive", .Icon = "trash", .FullWidth = true},
                    .Type = "submit"})
      << "</div></form></div></div></div>"_h;
  };
}

}  // namespace brl::admin
