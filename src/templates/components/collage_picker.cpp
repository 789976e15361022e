/*
 * Renders the collage dialog in two steps and carries the browser code behind it.
 * CollagePickerModal shows the products; choosing one loads CollageImagePickerBody into the same
 * overlay, with the add address and result target passed along in the request. From there the
 * state lives in window.collagePicker: initCollagePicker resets it, ticking a box changes it, and
 * confirming posts it. ResolveCollagePickerTargets checks the address and target that come back
 * from the browser against the known pairs.
 */
#include "templates/components/collage_picker.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/uri_escape.h"
#include "templates/page_helpers.h"

namespace brl::tpl::components {

namespace {

// Returns the text with its quotes and escapes, so /cart becomes "/cart" and can be placed
// straight into a JSON object or a script call.
std::string JsonText(std::string_view s) { return js::json(std::string(s)).dump(); }

// Two structures move together: selections maps a src to its data, and order lists the same srcs
// in the sequence they were ticked, which is also the sequence posted in items_json. With an
// amount of 3, a fourth tick is undone at once and the counter stays at 3. hasOwnProperty keeps a
// src that happens to match a built-in object property from counting as already chosen. Confirming
// checks the count again, and the dialog closes whether the request succeeds or fails.
constexpr Raw kPickerScript =
    "function closeCollagePickerModal(){var m=document.getElementById('collage-picker-modal');if(m)m.remove();}"
    "function updateCollagePickerCounter(){var p=window.collagePicker;if(!p)return;"
    "var n=p.order.length;var c=document.getElementById('collage-picker-counter');"
    "if(c)c.textContent=n+' of '+p.amount+' selected';"
    "var b=document.getElementById('collage-picker-confirm');if(b)b.disabled=(n!==p.amount);}"
    "function toggleCollageSelect(box){var p=window.collagePicker;if(!p)return;var src=box.dataset.src;"
    "if(box.checked){if(p.order.length>=p.amount){box.checked=false;return;}"
    "if(!Object.prototype.hasOwnProperty.call(p.selections,src))p.order.push(src);"
    "p.selections[src]={src:src,name:box.dataset.name,'class':box.dataset['class']};}"
    "else{if(Object.prototype.hasOwnProperty.call(p.selections,src)){delete p.selections[src];"
    "p.order=p.order.filter(function(s){return s!==src;});}}"
    "updateCollagePickerCounter();}"
    "function confirmCollageSelection(){var p=window.collagePicker;if(!p||p.order.length!==p.amount)return;"
    "var list=p.order.map(function(s){return p.selections[s];});"
    "var done=function(){closeCollagePickerModal();};"
    "var r=htmx.ajax('POST',p.addURL,{target:p.resultTarget,swap:'outerHTML',"
    "values:{collage_id:String(p.collageId),items_json:JSON.stringify(list)}});"
    "if(r&&r.then)r.then(done,done);else done();}"_h;

// Replaces the whole state, so ticks from an earlier product never carry over. It ends by calling
// updateCollagePickerCounter, so kPickerScript must have been written before this function is
// called.
constexpr Raw kInitScript =
    "function initCollagePicker(id,amount,addURL,target){window.collagePicker={collageId:id,amount:amount,"
    "addURL:addURL,resultTarget:target,selections:{},order:[]};updateCollagePickerCounter();}"_h;

// One path segment of an order number as it appears in an address.
bool IsNumberSegment(std::string_view s) {
  // Without this, the bare prefix with nothing after it would pass as an order address.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' ||
        c == '>')
      return false;
  return true;
}

}  // namespace

// Address and target are matched as a pair: the cart's address with the order page's target falls
// through to own. After the order prefix, 1024 is accepted, while 10/24 and 1024?x=1 are refused
// because they would reach beyond one path segment. The own pair is returned unchecked, so the
// caller must pass a valid one.
CollagePickerTargets ResolveCollagePickerTargets(std::string_view addURL, std::string_view resultTarget,
                                                 CollagePickerTargets own) {
  if (addURL == kCartCollageAdd && resultTarget == kCartCollageTarget)
    return {std::string(addURL), std::string(resultTarget)};
  if (resultTarget == kOrderCollageTarget && addURL.starts_with(kOrderCollageAddPrefix) &&
      IsNumberSegment(addURL.substr(kOrderCollageAddPrefix.size())))
    return {std::string(addURL), std::string(resultTarget)};
  return own;
}

Component CollagePickerStyles() {
  return [](Html& h) {
    // Keeps the sheet to one copy when several components on a page ask for it.
    if (!h.Once("style:collage-picker")) return;
    h << "<style>"
         ".cp-overlay{position:fixed;inset:0;z-index:3000;display:flex;align-items:center;justify-content:center;"
         "background:rgba(0,0,0,0.5);pointer-events:auto;}"
         ".cp-box{background:#fff;border-radius:12px;box-shadow:0 20px 50px rgba(0,0,0,0.3);width:90%;max-width:520px;"
         "max-height:80vh;overflow-y:auto;padding:20px;box-sizing:border-box;}"
         ".cp-header{display:flex;justify-content:space-between;align-items:center;margin-bottom:12px;}"
         ".cp-title{font-size:1.25rem;font-weight:700;margin:0;}"
         ".cp-close{background:none;border:none;font-size:1.75rem;line-height:1;cursor:pointer;color:#555;}"
         ".cp-list{display:flex;flex-direction:column;gap:10px;}"
         ".cp-list-item{display:flex;justify-content:space-between;align-items:center;border:1px solid #ddd;"
         "border-radius:8px;padding:12px;}"
         ".cp-list-item-name{font-weight:600;}"
         ".cp-list-item-meta{color:#666;font-size:0.9rem;}"
         ".cp-btn{background:#2563eb;color:#fff;border:none;border-radius:6px;padding:10px 18px;font-size:16px;"
         "font-weight:600;cursor:pointer;}"
         ".cp-btn:hover{background:#1d4ed8;}"
         ".cp-btn:disabled{opacity:0.5;cursor:not-allowed;}"
         ".cp-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(90px,1fr));gap:8px;width:100%;"
         "max-height:45vh;overflow-y:auto;margin:12px 0;}"
         ".cp-grid-item{position:relative;display:block;aspect-ratio:1/1;background:#eee;border-radius:6px;"
         "overflow:hidden;cursor:pointer;}"
         ".cp-grid-item img{width:100%;height:100%;object-fit:cover;}"
         ".cp-grid-item input{position:absolute;top:6px;right:6px;width:20px;height:20px;}"
         ".cp-footer{display:flex;justify-content:space-between;align-items:center;margin-top:12px;}"
         "</style>"_h;
  };
}

// The component runs after this call has returned, so the lambda captures copies of its arguments.
// Each Select button replaces the content of #collage-picker-body, which CollagePickerModal
// provides, so the list needs that element around it.
Component CollagePickerList(std::vector<models::Collage> collages, std::string pickURL, std::string addURL,
                            std::string resultTarget, std::string currency) {
  return [=](Html& h) {
    if (collages.empty()) {
      h << "<p>No collages have been set up yet.</p>"_h;
      return;
    }
    // The doubled braces are fmt's escape for literal ones. The cart's values give {"add_url":
    // "/cart/collage/add", "result_target": "#cart-container"}, which htmx sends as two request
    // parameters. The text is the same for every product, so it is built once before the loop.
    std::string vals =
        fmt::format("{{\"add_url\": {}, \"result_target\": {}}}", JsonText(addURL), JsonText(resultTarget));
    h << "<div class=\"cp-list\">"_h;
    for (const auto& c : collages) {
      // A price of 12.5 prints as 12.50 after the currency, and product 7 is requested from
      // pickURL followed by /7.
      h << "<div class=\"cp-list-item\"><div><div class=\"cp-list-item-name\">"_h << c.Name
        << "</div><div class=\"cp-list-item-meta\">"_h << static_cast<long long>(c.Amount) << " images &middot; "_h
        << currency << fmt::format("{:.2f}", c.Price) << "</div></div><button type=\"button\" class=\"cp-btn\""_h
        << attr("hx-get", fmt::format("{}/{}", pickURL, c.ID)) << attr("hx-vals", vals)
        << " hx-target=\"#collage-picker-body\" hx-swap=\"innerHTML\">Select</button></div>"_h;
    }
    h << "</div>"_h;
  };
}

// Both ids are fixed points for other code: closeCollagePickerModal removes collage-picker-modal,
// and the Select buttons fill collage-picker-body. The styles are written here and not again in
// step two, whose cp- classes rely on this sheet still being in the page.
Component CollagePickerModal(std::vector<models::Collage> collages, std::string pickURL, std::string addURL,
                             std::string resultTarget, std::string currency) {
  return [=](Html& h) {
    h << CollagePickerStyles();
    h << "<div id=\"collage-picker-modal\" class=\"cp-overlay\"><div class=\"cp-box\"><div class=\"cp-header\">"
         "<h2 class=\"cp-title\">Choose a Collage</h2>"
         "<button type=\"button\" class=\"cp-close\" onclick=\"closeCollagePickerModal()\">&times;</button></div>"
         "<div id=\"collage-picker-body\">"_h
      << CollagePickerList(collages, pickURL, addURL, resultTarget, currency) << "</div></div></div>"_h;
  };
}

// The numbers go into the call bare and the two texts as JSON strings, so a quote inside an
// address cannot end the argument early.
Script initCollagePicker(int64_t collageID, int64_t amount, std::string_view addURL, std::string_view resultTarget) {
  std::string id = std::to_string(collageID), n = std::to_string(amount);
  return Script{"initCollagePicker", kInitScript,
                ScriptCall("initCollagePicker", {id, n, JsonText(addURL), JsonText(resultTarget)})};
}

// Definitions come first and the call last, because the closing inline script runs as soon as it
// is inserted and needs both the functions and the counter. Number() there matters: data
// attributes arrive as strings, and the counter compares with !==, so an amount of "3" would keep
// the button disabled forever.
Component CollageImagePickerBody(models::Collage collage, std::vector<models::OrderItem> candidates, std::string addURL,
                                 std::string resultTarget) {
  return [=](Html& h) {
    Script init = initCollagePicker(collage.ID, collage.Amount, addURL, resultTarget);
    h << CollagePickerScripts();
    // Only the function definition is wanted from init; the call that runs is the fixed one at the
    // end of this markup.
    WriteScriptOnce(h, init);
    h << "<p>Select exactly <strong>"_h << static_cast<long long>(collage.Amount) << "</strong> images for &quot;"_h
      << collage.Name << "&quot;.</p>"_h;
    // An empty candidate list replaces only the grid. The footer is still written, so the closing
    // script finds its elements.
    if (candidates.empty()) {
      h << "<p>No images in the cart yet to build a collage from. Add some images first.</p>"_h;
    } else {
      h << "<div class=\"cp-grid\">"_h;
      for (const auto& c : candidates) {
        // The picture address gets an escaped Src, while data-src keeps the original, since that
        // is the value the script uses as key and posts. The line's Event travels as data-class
        // and is posted under the name class.
        h << "<label class=\"cp-grid-item\"><img"_h << attr("src", url("/additional_static/" + uri::PathEscape(c.Src)))
          << attr("alt", c.ImgName) << " loading=\"lazy\"><input type=\"checkbox\""_h << attr("data-src", c.Src)
          << attr("data-name", c.ImgName) << attr("data-class", c.Event)
          << " onchange=\"toggleCollageSelect(this)\"></label>"_h;
      }
      h << "</div>"_h;
    }
    // The starting text and the disabled button match an empty selection, so nothing jumps when
    // the script runs its first update.
    h << "<div class=\"cp-footer\"><span id=\"collage-picker-counter\">0 of "_h
      << static_cast<long long>(collage.Amount)
      << " selected</span><button type=\"button\" id=\"collage-picker-confirm\" class=\"cp-btn\" disabled "
         "onclick=\"confirmCollageSelection()\">Add to Cart</button></div>"_h;
    // After the counter and button exist; the values travel as data
    // attributes, so the script that runs at once is fixed text.
    h << "<div id=\"collage-picker-init\" hidden"_h << attr("data-collage-id", std::to_string(collage.ID))
      << attr("data-amount", std::to_string(collage.Amount)) << attr("data-add-url", addURL)
      << attr("data-result-target", resultTarget)
      << "></div><script>(function(){var d=document.getElementById('collage-picker-init').dataset;"
         "initCollagePicker(Number(d.collageId),Number(d.amount),d.addUrl,d.resultTarget);})();</script>"_h;
  };
}

// The call part is empty because these functions are run by the dialog's own handlers;
// WriteScriptOnce keeps repeated use to one copy.
Component CollagePickerScripts() {
  return [](Html& h) { WriteScriptOnce(h, Script{"collagePickerScripts", kPickerScript, ""}); };
}

}  // namespace brl::tpl::components
