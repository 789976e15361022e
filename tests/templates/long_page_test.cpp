// A long page is written into the memory the last long page was written in,
// so a second one touches no fresh memory, and comes out as it would in fresh
// memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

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

}  // namespace
}  // namespace brl::tpl
