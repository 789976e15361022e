/*
 * Renders the log viewer with a line that contains markup and checks the escaped text, the support
 * address, the download link and the copy script.
 */
#include <gtest/gtest.h>

#include "pages_test_util.h"
#include "templates/logs.h"

namespace brl::tpl {
namespace {

TEST(ViewLogs, EscapesLogText) {
  std::string html = Render(ViewLogs("line <script>alert(1)</script> & more"));
  EXPECT_NE(
      html.find(
          "<pre id=\"log-content\" class=\"bg-gray-900 text-gray-100 text-xs font-mono p-6 rounded-xl "
          "overflow-y-auto max-h-[70vh] whitespace-pre-wrap break-words\">line &lt;script&gt;alert(1)&lt;/script&gt; &amp; more</pre>"),
      std::string::npos);
  EXPECT_NE(html.find("Application Logs"), std::string::npos);
  EXPECT_NE(html.find(std::string("<span class=\"font-bold text-gray-700\">") + kSupportEmail + "</span>"),
            std::string::npos);
  EXPECT_NE(html.find("href=\"/logs/download\""), std::string::npos);
  // The script's quotes stand as &#39; in the attribute; the browser decodes them, so the id
  // matches the pre element.
  EXPECT_NE(
      html.find(
          "navigator.clipboard.writeText(document.getElementById(&#39;log-content&#39;).innerText); loading = false"),
      std::string::npos);
}

}  // namespace
}  // namespace brl::tpl
