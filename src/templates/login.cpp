#include "templates/login.h"

#include "templates/components/buttons.h"
#include "templates/components/text_box.h"

namespace brl::tpl {

using namespace components;

Component LoginPage(std::string message) {
  return [message = std::move(message)](Html& h) {
    h << "<div class=\"h-full flex flex-col items-center justify-center p-6 bg-gray-50\">"_h
         "<div class=\"w-full max-w-[400px] m-auto\">"_h
         "<div class=\"bg-white p-10 rounded-xl border border-gray-200 shadow-sm\">"_h
         "<div class=\"mb-10 flex justify-center\"><img src=\"/static/images/logo.png\" alt=\"Brindlow\" class=\"h-40 object-contain\"></div>"_h
         "<form hx-post=\"/login\" hx-target=\"body\" class=\"space-y-6\">"_h;
    if (!message.empty()) {
      h << "<div class=\"p-3 rounded-lg bg-red-50 border border-red-100 text-red-600 text-sm flex items-center gap-2\">"_h
           "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\" fill=\"currentColor\" class=\"h-4 w-4\">"_h
           "<path fill-rule=\"evenodd\" d=\"M18 10a8 8 0 11-16 0 8 8 0 0116 0zm-7 4a1 1 0 11-2 0 1 1 0 012 0zm-1-9a1 1 0 00-1 1v4a1 1 0 102 0V6a1 1 0 00-1-1z\" clip-rule=\"evenodd\"/></svg> "_h
        << message << "</div>"_h;
    }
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
    ButtonProps signIn;
    signIn.Base.Text = "Sign In";
    signIn.Base.Variant = "primary";
    signIn.Base.Class = "w-full";
    signIn.Type = "submit";
    signIn.Name = "sign_in";
    h << "<div class=\"space-y-1.5\"><label for=\"username\" class=\"text-sm font-bold text-gray-700\">Username</label>"_h
      << TextBox(std::move(user)) << "</div>"_h
      << "<div class=\"space-y-1.5\"><label for=\"password\" class=\"text-sm font-bold text-gray-700\">Password</label>"_h
      << TextBox(std::move(pass)) << "</div>"_h << Button(std::move(signIn)) << "</form>"_h;
    // The hint names the default user but never a password: the initial one
    // is whatever the installation configured.
    h << "<div class=\"mt-6 flex justify-center\"><div class=\"relative group inline-block\">"_h
         "<button type=\"button\" class=\"flex items-center gap-1.5 text-xs text-gray-500 hover:text-gray-700 transition-colors\">"_h
         "<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" stroke-width=\"1.5\" stroke=\"currentColor\" class=\"h-4 w-4\">"_h
         "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"m11.25 11.25.041-.02a.75.75 0 0 1 1.063.852l-.708 2.836a.75.75 0 0 0 1.063.853l.041-.021M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0Zm-9-3.75h.008v.008H12V8.25Z\"/></svg>"_h
         "<span class=\"underline\">First time logging in?</span></button>"_h
         "<div class=\"absolute bottom-full left-1/2 -translate-x-1/2 mb-2 w-64 p-3 bg-gray-900 text-white rounded-lg shadow-xl text-xs opacity-0 invisible group-hover:opacity-100 group-hover:visible transition-all duration-200 pointer-events-none z-50\">"_h
         "<p class=\"font-bold mb-1\">Default Credentials</p>"_h
         "<p>Username: <span class=\"font-mono font-semibold text-white bg-gray-800 px-1.5 py-0.5 rounded\">admin</span></p>"_h
         "<p class=\"mt-1\">Password: the initial password set up for this installation (ask whoever installed it).</p>"_h
         "<div class=\"absolute top-full left-1/2 -translate-x-1/2 w-0 h-0 border-l-4 border-r-4 border-t-4 border-l-transparent border-r-transparent border-t-gray-900\"></div>"_h
         "</div></div></div>"_h
         "</div></div></div>"_h;
  };
}

Component ViewLogs(std::string logText) {
  return [logText = std::move(logText)](Html& h) {
    ButtonProps copy;
    copy.Base.Text = "Copy";
    copy.Base.Variant = "outline";
    copy.Base.Icon = "clipboard-check";
    copy.Action = "navigator.clipboard.writeText(document.getElementById('log-content').innerText); loading = false";
    ButtonBase download;
    download.Text = "Download";
    download.Variant = "outline";
    download.Icon = "save";
    h << "<div class=\"space-y-6 pb-3\"><div class=\"flex items-center justify-between\"><div>"_h
         "<h2 class=\"text-2xl font-bold text-gray-900\">Application Logs</h2>"_h
         "<p class=\"text-sm text-gray-500 mt-1\">If you experience an error plase, copy these logs and send them to <span class=\"font-bold text-gray-700\">"_h
      << kSupportEmail << "</span></p></div>"_h
      << "<div class=\"flex items-center gap-3\">"_h << Button(std::move(copy))
      << LinkButton(std::move(download), "/logs/download") << "</div></div>"_h
      << "<div class=\"bg-white rounded-3xl shadow-xl border border-gray-100 p-6\">"_h
         "<pre id=\"log-content\" class=\"bg-gray-900 text-gray-100 text-xs font-mono p-6 rounded-xl overflow-y-auto max-h-[70vh] whitespace-pre-wrap break-words\">"_h
      << logText << "</pre></div></div>"_h;
  };
}

}  // namespace brl::tpl
