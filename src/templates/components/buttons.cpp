/*
 * Builds the buttons of the pages in three kinds: one that sends an htmx request, one that runs a
 * script or Alpine action, and a link that looks like a button. All three take their classes from
 * getButtonClasses. The first two share an Alpine loading state: loadingAttrs declares it on the
 * button, and loadingFaceStart writes the two faces it switches between.
 */
#include "templates/components/buttons.h"

#include "templates/components/icons.h"

namespace brl::tpl::components {

namespace {

const char* variantClasses(const std::string& v) {
  if (v == "primary") return "bg-blue-600 text-white hover:bg-blue-700 focus:ring-blue-500";
  if (v == "secondary") return "bg-gray-600 text-white hover:bg-gray-700 focus:ring-gray-500";
  if (v == "destructive") return "bg-red-600 text-white hover:bg-red-700 focus:ring-red-500";
  if (v == "outline") return "border border-gray-300 bg-transparent hover:bg-gray-50 text-gray-700";
  if (v == "icon") return "bg-transparent hover:bg-gray-50 text-gray-700";
  // An unknown or empty variant gets the primary colours without their hover and focus ring
  // classes.
  return "bg-blue-600 text-white";
}

// A request counts as the button's own when its element is the button, lies
// inside it, or is the form around it.
constexpr const char* kOwnRequest =
    "if ($event.detail.elt === $el || $el.contains($event.detail.elt) || $event.detail.elt === $el.closest('form'))";

// The listeners sit on the window, so a button hears the requests of the whole page and needs the
// condition to pick out its own. A stop-loading event has no such test and resets all of these
// buttons at once.
void loadingAttrs(Html& h, bool loading) {
  h << attr("x-data", loading ? "{ loading: true }" : "{ loading: false }")
    << attr("@htmx:before-request.window", std::string(kOwnRequest) + " loading = true")
    << attr("@htmx:after-request.window", std::string(kOwnRequest) + " loading = false")
    << attr("@stop-loading.window", "loading = false");
}

// Spinner and loading label; the caller writes the idle face's content.
void loadingFaceStart(Html& h, const std::string& loadingText) {
  // Leaves the last span open; the caller must close it after the icon and text.
  h << "<span x-show=\"loading\" x-cloak class=\"animate-spin inline-block w-4 h-4 border-2 border-current border-t-transparent rounded-full\"></span> "_h
    << "<span x-show=\"loading\" x-cloak>"_h << loadingText << "</span> "_h
    << "<span x-show=\"!loading\" class=\"inline-flex items-center gap-2\">"_h;
}

const char* requestAttr(const std::string& method) {
  if (method == "GET") return "hx-get";
  if (method == "POST") return "hx-post";
  if (method == "PUT") return "hx-put";
  if (method == "DELETE") return "hx-delete";
  // Methods match in upper case only; for "get" or an empty method the button is written without a
  // request attribute and its URL is dropped.
  return nullptr;
}

}  // namespace

std::string getButtonClasses(const ButtonBase& b) {
  std::string c =
      "inline-flex items-center justify-center gap-2 px-4 py-2 rounded-lg text-sm font-medium transition-all focus:outline-none focus:ring-2 focus:ring-offset-2 disabled:opacity-50 disabled:cursor-not-allowed cursor-pointer";
  if (b.FullWidth) c += " w-full";
  if (b.Loading) c += " pointer-events-none opacity-75";
  c += ' ';
  c += variantClasses(b.Variant);
  // Extra classes come last in the attribute, but which of two conflicting classes wins depends on
  // the stylesheet, not on this order.
  if (!b.Class.empty()) {
    c += ' ';
    c += b.Class;
  }
  return c;
}

Component HxButton(HxButtonProps p) {
  return [p = std::move(p)](Html& h) {
    const ButtonBase& b = p.Base;
    const bool hasLoading = !p.LoadingText.empty();
    // The brackets keep the caller's expression whole: "a ? b : c" becomes "loading || (a ? b :
    // c)", where without them loading would join the condition. With no loading text this button
    // declares no loading state, so its expression stands alone.
    std::string disabled;
    if (!b.DisabledExpr.empty() && hasLoading) disabled = "loading || (" + b.DisabledExpr + ")";
    else if (!b.DisabledExpr.empty()) disabled = b.DisabledExpr;
    else if (hasLoading) disabled = "loading";

    h << "<button"_h << opt("id", b.Id) << attr("class", getButtonClasses(b)) << opt(":disabled", disabled)
      << opt("type", b.Type);
    if (hasLoading) loadingAttrs(h, b.Loading);
    if (const char* ra = requestAttr(p.Method)) h << attr(ra, p.URL);
    h << opt("hx-target", p.Target) << opt("hx-swap", p.Swap) << opt("hx-include", p.Include) << opt("hx-vals", p.Vals)
      << opt("hx-indicator", p.Indicator) << opt("hx-confirm", p.Confirm) << opt("hx-push-url", p.PushURL) << ">"_h;

    const bool iconLeft = !b.Icon.empty() && !b.IconRight;
    const bool iconRight = !b.Icon.empty() && b.IconRight;
    // This branch has one more span to close, the one loadingFaceStart left open.
    if (hasLoading) {
      loadingFaceStart(h, p.LoadingText);
      if (iconLeft) h << GetIcon(b.Icon);
      h << "<span>"_h << b.Text << "</span> "_h;
      if (iconRight) h << GetIcon(b.Icon);
      h << "</span>"_h;
    } else {
      if (iconLeft) h << GetIcon(b.Icon);
      h << " <span>"_h << b.Text << "</span> "_h;
      if (iconRight) h << GetIcon(b.Icon);
    }
    h << "</button>"_h;
  };
}

Component Button(ButtonProps p) {
  return [p = std::move(p)](Html& h) {
    const ButtonBase& b = p.Base;
    // Must come before the button tag is begun, or the script would land among its attributes.
    WriteScriptOnce(h, b.OnClick);
    // Falls back to "button" because HTML treats a button without a type as a submit button, which
    // would send a surrounding form.
    h << "<button"_h << opt("id", b.Id) << attr("type", p.Type.empty() ? std::string("button") : p.Type)
      << opt("name", p.Name) << attr("class", getButtonClasses(b)) << attr("onclick", b.OnClick.Call)
      << opt(":disabled", b.DisabledExpr);
    loadingAttrs(h, b.Loading);
    // Only this exact text is passed on as it is, so a plain toggle skips the loading state. Other
    // actions are wrapped: "await save()" runs inside an async function that sets loading first
    // and clears it in finally, even when the action throws. Work the action does not await is not
    // covered.
    if (p.Action == "open = !open") h << attr("@click", p.Action);
    else if (!p.Action.empty())
      h << attr("@click", "(async () => { loading = true; try { " + p.Action + " } finally { loading = false } })()");
    h << ">"_h;
    loadingFaceStart(h, p.LoadingText);
    if (!b.Icon.empty()) h << GetIcon(b.Icon);
    h << "<span>"_h << b.Text << "</span></span></button>"_h;
  };
}

// Of the base, just the class settings, icon and text reach the link; the icon stands before the
// text whatever IconRight says.
Component LinkButton(ButtonBase b, std::string address) {
  return [b = std::move(b), address = std::move(address)](Html& h) {
    h << "<a"_h << attr("href", url(address)) << attr("class", getButtonClasses(b)) << ">"_h;
    if (!b.Icon.empty()) h << GetIcon(b.Icon);
    h << b.Text << "</a>"_h;
  };
}

}  // namespace brl::tpl::components
