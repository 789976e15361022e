/*
 * Draws the sign-in page: an optional start-up notice, then a card with the form and a hint that
 * CSS reveals on hover. The message and the notice are held by the returned component and written
 * as escaped text when it is drawn. The form is posted by htmx, and the field and button settings
 * are built afresh in each drawing.
 */
#include "templates/login.h"

#include "templates/components/buttons.h"
#include "templates/components/text_box.h"

namespace brl::tpl {

using namespace components;

Component LoginPage(std::string message, std::optional<LoginNotice> notice) {
  return [message = std::move(message), notice = std::move(notice)](Html& h) {
    h << "<div class=\"h-full flex flex-col items-center justify-center p-6 bg-gray-50\">"_h;
    // Independent of message: notice and error box can appear together, alone or not at all. The
    // block opens and closes its own div, so the nesting after it is the same either way. A notice
    // without paragraphs still shows its title.
    if (notice) {
      h << "<div id=\"start-notice\" class=\"w-full max-w-2xl mb-6 p-4 rounded-xl bg-red-50 border border-red-200 text-red-900\"><h3 class=\"font-bold\">"_h
        << notice->Title << "</h3>"_h;
      for (const auto& para : notice->Text) h << "<p class=\"text-sm mt-1 break-words\">"_h << para << "</p>"_h;
      h << "</div>"_h;
    }
    // The form's own hx-target overrides the one Layout puts on the body element, so the reply
    // replaces everything in the body, including what lies outside the swap area.
    h << "<div class=\"w-full max-w-[400px] m-auto\">"_h
         "<div class=\"bg-white p-10 rounded-xl border border-gray-200 shadow-sm\">"_h
         "<div class=\"mb-10 flex justify-center\"><img src=\"/static/images/logo.png\" alt=\"Brindlow\" class=\"h-40 object-contain\"></div>"_h
         "<form hx-post=\"/login\" hx-target=\"body\" class=\"space-y-6\">"_h;
    // The error box goes inside the form, above the fields. Only an empty message leaves it out;
    // one made of spaces would still draw the box.
    if (!message.empty()) {
      h << "<div class=\"p-3 rounded-lg bg-red-50 border border-red-100 text-red-600 text-sm flex items-center gap-2\">"_h
           "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\" fill=\"currentColor\" class=\"h-4 w-4\">"_h
           "<path fill-rule=\"evenodd\" clip-rule=\"evenodd\" d=\"M10 1.75a8.25 8.25 0 1 0 0 16.5 8.25 8.25 0 0 0 0-16.5zM9 5.5h2v6H9zm0 8h2v2H9z\"/></svg> "_h
        << message << "</div>"_h;
    }
    // The two IDs must match the "for" values of the labels written below, or a click on a label
    // no longer focuses its field.
    TextBoxProps user;
    user.ID = "username";
    user.Name = "username";
    user.Base.Placeholder = "Username";
    user.Base.Variant = "default";
    TextBoxProps pass;
    pass.ID = "password";
    pass.Name = "password";
    pass.Type = "password";
    pass.Base.Placeholder = "Password";
    pass.Base.Variant = "default";
    // A submit button, so a click on it or Enter in a field raises the form's submit event, which
    // htmx turns into the post.
    ButtonProps signIn;
    signIn.Base.Text = "Sign In";
    signIn.Base.Variant = "primary";
    signIn.Base.Class = "w-full";
    signIn.Type = "submit";
    signIn.Name = "sign_in";
    // The settings can be moved from because they are locals of this drawing; the captured message
    // and notice are const here and stay intact for another one.
    h << "<div class=\"space-y-1.5\"><label for=\"username\" class=\"text-sm font-bold text-gray-700\">Username</label>"_h
      << TextBox(std::move(user)) << "</div>"_h
      << "<div class=\"space-y-1.5\"><label for=\"password\" class=\"text-sm font-bold text-gray-700\">Password</label>"_h
      << TextBox(std::move(pass)) << "</div>"_h << Button(std::move(signIn)) << "</form>"_h;
    // The hint names the default user but never a password: the initial one
    // is whatever the installation configured.
    h << "<div class=\"mt-6 flex justify-center\"><div class=\"relative group inline-block\">"_h
         "<button type=\"button\" class=\"flex items-center gap-1.5 text-xs text-gray-500 hover:text-gray-700 transition-colors\">"_h
         "<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" stroke-width=\"1.5\" stroke=\"currentColor\" stroke-linecap=\"round\" stroke-linejoin=\"round\" class=\"h-4 w-4\">"_h
         "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 11v5.5\"/><path d=\"M12 7.75h.01\"/></svg>"_h
         "<span class=\"underline\">First time logging in?</span></button>"_h
         "<div class=\"absolute bottom-full left-1/2 -translate-x-1/2 mb-2 w-64 p-3 bg-gray-900 text-white rounded-lg shadow-xl text-xs opacity-0 invisible group-hover:opacity-100 group-hover:visible transition-all duration-200 pointer-events-none z-50\">"_h
         "<p class=\"font-bold mb-1\">Default Credentials</p>"_h
         "<p>Username: <span class=\"font-mono font-semibold text-white bg-gray-800 px-1.5 py-0.5 rounded\">admin</span></p>"_h
         "<p class=\"mt-1\">Password: the one the first start wrote to the file &quot;initial-admin-password&quot; in Brindlow&#39;s application folder, unless this installation was given its own.</p>"_h
         "<div class=\"absolute top-full left-1/2 -translate-x-1/2 w-0 h-0 border-l-4 border-r-4 border-t-4 border-l-transparent border-r-transparent border-t-gray-900\"></div>"_h
         "</div></div></div>"_h
         "</div></div></div>"_h;
  };
}

}  // namespace brl::tpl
