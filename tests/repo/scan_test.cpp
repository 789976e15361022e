// Reading columns: a price stored as text reads only when it is a finite
// decimal, the same rule as a form's number.
#include "repo/scan.h"

#include <gtest/gtest.h>

#include <optional>

#include "fixture.h"

namespace brl::testing {
namespace {

class ScanTest : public DBTest {};

TEST_F(ScanTest, AStoredFloatReadsOnlyWhenFiniteDecimal) {
  // An empty want means that the read must fail.
  struct Case {
    const char* stored;
    std::optional<double> want;
  };
  // A leading plus sign is accepted, but a trailing space is not. "1e400" is well-formed yet too
  // large for a double, so it counts as non-finite.
  for (auto c : std::initializer_list<Case>{{"2.5", 2.5},
                                            {"+1.25", 1.25},
                                            {"-3", -3.0},
                                            {"inf", std::nullopt},
                                            {"-inf", std::nullopt},
                                            {"nan", std::nullopt},
                                            {"infinity", std::nullopt},
                                            {"1e400", std::nullopt},
                                            {"", std::nullopt},
                                            {"12 ", std::nullopt}}) {
    std::optional<double> got;
    // The cast makes SQLite hand the value over as text, which is the case under test.
    auto st = db_->QueryRow("SELECT CAST(? AS TEXT)", {std::string(c.stored)}, [&](const db::Row& r) -> Status {
      auto v = repo::scan::Float(r, 0);
      // A failed read leaves got empty while the callback still returns success. That way st
      // reports on the query alone, and the comparison below judges the conversion.
      if (v) got = *v;
      return Ok();
    });
    BRL_EXPECT_OK(st);
    EXPECT_EQ(got, c.want) << '"' << c.stored << '"';
  }
}

TEST_F(ScanTest, AWholeRealReadsAsAnIntegerAndInfinityDoesNot) {
  // "7.0" has a fraction part written out but is a whole number, so it converts. Infinity has no
  // integer value.
  for (auto [stored, ok] : std::initializer_list<std::pair<const char*, bool>>{{"7.0", true}, {"inf", false}}) {
    bool read = false;
    auto st = db_->QueryRow("SELECT CAST(? AS TEXT)", {std::string(stored)}, [&](const db::Row& r) -> Status {
      // Just the success of the read is recorded, not the number it gave.
      read = repo::scan::Int(r, 0).has_value();
      return Ok();
    });
    BRL_EXPECT_OK(st);
    EXPECT_EQ(read, ok) << stored;
  }
}

}  // namespace
}  // namespace brl::testing
