// A long page is written into the memory the last long page was written in,
// so a second one touches no fresh memory, and comes out as it would in fresh
// memory. Markup drawn before comes out as drawing it there would, in pieces
// no larger than the page's own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "templates/components/script.h"

#include "templates/html.h"

namespace brl::tpl {
namespace {

long ThreadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

TEST(LongPageTest, WrittenIntoTheLastLongPagesMemory) {
  constexpr size_t kBytes = size_t{8} << 20;
  std::string want = "<ul>";
  for (int i = 0; i < 200000; ++i) want += "<li>" + std::to_string(i) + " &amp; more</li>";
  ASSERT_LT(want.size(), kBytes);
  auto draw = [](Html& h) {
    h << "<ul>"_h;
    h.Reserve(kBytes);
    for (int i = 0; i < 200000; ++i)
      h << "<li>"_h << i << " & more"
        << "</li>"_h;
  };
  {
    Html h;
    draw(h);
    EXPECT_EQ(h.str(), want);
  }
  const long before = ThreadFaults();
  Html again;
  draw(again);
  const long faults = ThreadFaults() - before;
  EXPECT_EQ(again.str(), want);
  // Fresh memory would fault once every 4 KiB written: about 1,000 times here.
  EXPECT_LT(faults, 100);
}

// What a page streamed in pieces of `piece` bytes hands its sink, drawn by draw.
std::vector<std::string> Pieces(size_t piece, const Component& draw) {
  std::vector<std::string> out;
  Html h;
  h.StreamTo([&](std::string_view p) { out.emplace_back(p); }, piece);
  h << draw;
  h.Drain();
  if (!h.str().empty()) out.push_back(h.str());
  return out;
}

TEST(LongPageTest, DrawnMarkupWritesWhatDrawingItThereWrites) {
  const Component cards = [](Html& h) {
    for (int i = 0; i < 5000; ++i) h << "<div"_h << attr("title", "A&B \"" + std::to_string(i) + "\"") << ">"_h << i;
  };
  auto drawn = Drawn::Draw(Html(), cards);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->view(), Render(cards));
  struct Case {
    size_t piece;
    size_t before;  // bytes the page holds ahead of the drawing
  };
  for (const Case c : {Case{64 << 10, 0}, Case{64 << 10, 100}, Case{64 << 10, (64 << 10) - 1}, Case{1000, 999},
                       Case{1 << 20, 10}, Case{1, 3}}) {
    const std::string head(c.before, 'x');
    auto around = [&](bool kept) {
      return [&, kept](Html& h) {
        h << std::string_view(head);
        if (kept) h << *drawn;
        else h << cards;
        h << "<p>after</p>"_h;
      };
    };
    auto want = Pieces(c.piece, around(false));
    auto got = Pieces(c.piece, around(true));
    std::string wantAll, gotAll;
    for (const auto& p : want) wantAll += p;
    for (const auto& p : got) {
      gotAll += p;
      EXPECT_LE(p.size(), std::max<size_t>(c.piece, 1) + 20) << c.piece << " " << c.before;
    }
    EXPECT_EQ(gotAll, wantAll) << c.piece << " " << c.before;
  }
  // Not streamed: the text as it stands.
  Html whole;
  whole << "<b>"_h << *drawn;
  EXPECT_EQ(whole.str(), "<b>" + Render(cards));
}

TEST(LongPageTest, AOncePerPageScriptIsNeverDrawnToKeep) {
  const components::Script s{"__brl_test", "function __brl_test(){}"_h, "__brl_test()"};
  EXPECT_FALSE(Drawn::Draw(Html(), [&](Html& h) { components::WriteScriptOnce(h, s); }));
  EXPECT_TRUE(Drawn::Draw(Html(), [&](Html& h) { h << attr("onclick", s.Call); }));
}

}  // namespace
}  // namespace brl::tpl
