/*
 * Checks how the lines of an order are written as JSON text, read back and counted, and how prices
 * and collage selections are read. EncodeOrderItems writes an array; ParseOrderDetails reads that
 * form strictly and an older object form, keyed by number, more loosely, and answers with no lines
 * when it cannot read the text. CountOrderLines has to agree with the size of that result, so the
 * full read serves as its reference over a long list of texts and many small changes to one.
 * ReadCollageSelection, by contrast, reports unreadable text as an error.
 */
#include "models/order.h"
#include "models/line_fields.h"
#include "support/status_matchers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace brl;
using namespace brl::models;

TEST(OrderItems, EncodesAllElevenKeysInOrder) {
  OrderItem it;
  it.Number = "Ann-1";
  it.Src = "Session 1/a.jpg";
  it.Event = "photo";
  it.ImgName = "a.jpg";
  it.Size = "6x4";
  it.Price = 3;
  auto text = EncodeOrderItems({it});
  BRL_ASSERT_OK(text);
  // Event is written as class_name and ImgName as alt, so the keys cannot be derived from the
  // field names. A whole price is written as 3, without a fraction.
  EXPECT_EQ(*text,
            R"([{"id":0,"number":"Ann-1","src":"Session 1/a.jpg","class_name":"photo","alt":"a.jpg","size":"6x4",)"
            R"("collage":"","collage_id":0,"collage_name":"","bump":"","price":3}])");
  EXPECT_EQ(*EncodeOrderItems({}), "[]");
  it.Price = 2.5;
  it.ImgName = "<b>&";
  EXPECT_NE(EncodeOrderItems({it})->find(R"("alt":"\u003cb\u003e\u0026")"), std::string::npos);
}

// JSON has no way to write NaN or infinity, so the whole encoding fails rather than changing the
// price.
TEST(OrderItems, NonFinitePriceFailsToEncode) {
  OrderItem it;
  it.Price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(EncodeOrderItems({it}));
  it.Price = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EncodeOrderItems({it}));
}

TEST(OrderItems, RoundTrip) {
  // The values are given by position, so a field added to OrderItem or moved within it shifts the
  // ones after it. 1.25 is exact in binary, which lets the items be compared with plain equality.
  OrderItem a{0, "N-1", "s/a.jpg", "c", "a.jpg", "8x10", "g1", 4, "Trio", "", 1.25};
  OrderItem b{0, "N-1", "s/b.jpg", "c", "b.jpg", "", "", 0, "", "", 0};
  auto text = EncodeOrderItems({a, b});
  BRL_ASSERT_OK(text);
  auto back = ParseOrderDetails(*text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], a);
  EXPECT_EQ(back[1], b);
}

// Unreadable text, other kinds of JSON and entries that are not objects all give the same answer
// as an order without lines; the caller gets no error to tell them apart.
TEST(ParseOrderDetails, EmptyFormsReadAsNoLines) {
  for (const char* t : {"{}", "null", "[]", "", "not json", "[1,2]", "\"text\"", "42", "{\"0\": 5}"})
    EXPECT_TRUE(ParseOrderDetails(t).empty()) << t;
}

TEST(ParseOrderDetails, LegacyKeyedObject) {
  // The entries come back by number, not in the order of the text. This form also takes a price
  // given as a string, which the array form refuses.
  auto lines = ParseOrderDetails(R"({"1": {"src": "a.jpg", "price": "2.50"},
                                     "0": {"src": "b.jpg", "class": "x", "size": "6x4", "price": 3}})");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Src, "b.jpg");
  EXPECT_EQ(lines[0].Event, "x");
  EXPECT_EQ(lines[0].Size, "6x4");
  EXPECT_EQ(lines[0].Price, 3);
  EXPECT_EQ(lines[1].Src, "a.jpg");
  EXPECT_EQ(lines[1].Event, "");
  EXPECT_EQ(lines[1].ImgName, "");
  EXPECT_EQ(lines[1].Size, "");
  EXPECT_EQ(lines[1].Price, 2.5);
}

TEST(ParseOrderDetails, LegacyKeysAndClassFallback) {
  // "class" null falls back to "class_name"; keys read by their leading number;
  // an entry missing under the plain decimal text reads empty.
  auto lines = ParseOrderDetails(R"({"10": {"src": "ten"}, "2x": {"src": "two", "class": null, "class_name": "cn"},
                                     " 3": {"src": "three"}, "abc": {"src": "zero", "price": true}})");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Src, "");  // "abc" counts 0, nothing is stored under "0"
  EXPECT_EQ(lines[1].Src, "");  // "2x" counts 2, nothing under "2"
  EXPECT_EQ(lines[2].Src, "");  // " 3" counts 3, nothing under "3"
  EXPECT_EQ(lines[3].Src, "ten");
  // A price without a number reads as 0 here, and a number where text belongs is turned into text.
  auto more = ParseOrderDetails(R"({"0": {"src": "z", "class": null, "class_name": "cn", "price": "abc", "alt": 7}})");
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].Event, "cn");
  EXPECT_EQ(more[0].Price, 0);
  EXPECT_EQ(more[0].ImgName, "7");
}

// One value of the wrong type makes the entire array read as no lines, not just the entry or field
// that holds it.
TEST(ParseOrderDetails, WrongTypeFailsTheArrayForm) {
  EXPECT_TRUE(ParseOrderDetails(R"([{"src": "a.jpg", "price": "2.50"}])").empty());
  EXPECT_TRUE(ParseOrderDetails(R"([{"src": "a.jpg", "id": 1.5}])").empty());
  EXPECT_TRUE(ParseOrderDetails(R"([{"src": 3}])").empty());
  // Unknown keys are ignored, null leaves a field empty.
  auto lines = ParseOrderDetails(R"([{"src": "a.jpg", "extra": [1], "size": null, "price": 2}])");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Src, "a.jpg");
  EXPECT_EQ(lines[0].Price, 2);
}

// The usual array form is read without a document; these are the cases
// where that reading must still answer as the document does.
TEST(ParseOrderDetails, TheArrayFormReadsAsItsDocument) {
  struct Case {
    const char* text;
    std::vector<OrderItem> want;
  };
  OrderItem full{7, "N-2", "s/c.jpg", "Gala", "c.jpg", "A4", "g2", 3, "Duo", "Frame", 2.5};
  OrderItem none{};
  OrderItem src{};
  src.Src = "b.jpg";
  OrderItem big{};
  // The nearest double is 18446744073709551616, and the reader has to arrive at the same one. The
  // same digits are refused as an id, whose largest value is 9223372036854775807.
  big.Price = 18446744073709551615.0;
  const Case cases[] = {
      {R"([{"id":7,"number":"N-2","src":"s/c.jpg","class_name":"Gala","alt":"c.jpg","size":"A4","collage":"g2",)"
       R"("collage_id":3,"collage_name":"Duo","bump":"Frame","price":2.5}])",
       {full}},
      {R"([null, {"src": "b.jpg"}])", {none, src}},
      {R"([{"src": "a.jpg", "src": "b.jpg"}])", {src}},              // a key given twice keeps its last value
      {R"([{"src": "b.jpg", "size": "A4", "size": null}])", {src}},  // a null last empties it
      {R"([{"src": "b.jpg", "other": true, "n": 1.5, "m": -3, "k": "x", "z": null}])", {src}},
      {R"([{"price": 18446744073709551615}])", {big}},
      {R"([{"id": 18446744073709551615}])", {}},  // past a signed id: the array form fails
      {R"([{"src": "b.jpg", "price": "1"}])", {}},
      {R"([{"src": "b.jpg", "nested": {"a": 1}}])", {src}},
      {R"([{"src": "b.jpg"}] trailing)", {}},
      {R"([{"src": "b.jpg"})", {}},
      {R"([{"src": "b\u00e9.jpg"}, "x"])", {}},
      {R"([[{"src": "b.jpg"}]])", {}},
      {R"({"0": {"src": "b.jpg"}})", {src}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOrderDetails(c.text), c.want) << c.text;
  EXPECT_EQ(ParseOrderDetails(R"([{"src": "b\u00e9.jpg", "alt": "\ud83d\udcf7"}])")[0].Src, "b\xC3\xA9.jpg");
  EXPECT_EQ(ParseOrderDetails(R"([{"alt": "\ud83d\udcf7"}])")[0].ImgName, "\xF0\x9F\x93\xB7");
}

// The list pages count the lines without reading them; every text counts
// as many as the full read gives, and so does each text one byte away from
// the usual form's.
// The readers of stored lines look for the keys in the order a line is written.
TEST(LineFields, AreTheKeysALineIsWrittenWithInTheirOrder) {
  OrderItem it{7, "N-2", "s/c.jpg", "Gala", "c.jpg", "A4", "g2", 3, "Duo", "Frame", 2.5};
  const auto written = ToJson(it);
  size_t i = 0;
  for (const auto& [key, value] : written.items()) {
    // Stops before the table is read past its end, in case a line is written with more keys than
    // the table has.
    ASSERT_LT(i, kLineFieldCount) << key;
    EXPECT_EQ(key, kLineFields[i].first);
    EXPECT_EQ(value.is_string(), IsTextField(kLineFields[i].second)) << key;
    EXPECT_EQ(LineFieldOf(key), kLineFields[i].second);
    ++i;
  }
  // Catches the opposite case, a table entry that is never written.
  EXPECT_EQ(i, kLineFieldCount);
  // "class" belongs to the older object form only, so it is not a field of a written line.
  EXPECT_EQ(LineFieldOf("class"), LineField::None);
}

// Expected counts are not listed; they come from ParseOrderDetails, so a change to what that
// accepts has to be matched in the counter. For example, [{"id": 1.5}] is well-formed JSON but
// must count 0, because the full read refuses the type.
TEST(CountOrderLines, CountsWhatTheFullReadGives) {
  OrderItem full{7, "N-2", "s/c.jpg", "Gala", "c.jpg", "A4", "g2", 3, "Duo", "Frame", 2.5};
  OrderItem uni{};
  // The name mixes UTF-8 sequences of two, three and four bytes, so the changes made below also
  // strike in the middle of each length.
  uni.Src = "S/Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x93\xB7.jpg";
  uni.ImgName = "\xE6\x97\xA5\xE6\x9C\xAC.jpg";
  uni.Price = 1e300;
  auto encoded = [](std::vector<OrderItem> items) { return *EncodeOrderItems(items); };
  // The malformed UTF-8 covers cut-off sequences, overlong forms, surrogates and values past
  // U+10FFFF, next to the last valid values on either side of those limits. The text with a zero
  // byte is built with a length, since a plain C string would end at that byte. Further down,
  // texts[1] is used by index, so new texts must not be put before it.
  const std::vector<std::string> texts = {
      // normal
      encoded({full}), encoded({full, OrderItem{}, full, uni}), encoded({uni}),
      R"( [ null , { "src" : "a.jpg" } , {} ] )", "\n\t\r[{\"src\": \"a.jpg\"}]\r\n",
      R"([{"src": "a.jpg", "src": "b.jpg", "size": null, "id": -0, "collage_id": 123456789012345678}])",
      R"([{"price": 5}, {"price": -2.25}, {"price": 0.0}, {"price": null}])",
      R"([{"src": "b.jpg", "other": true, "n": 1.5, "m": -3, "k": "x", "z": null, "f": false}])",
      R"([{"alt": "a\"b\\c\/d\b\f\n\r\t"}])",
      // empty
      "", "[]", " [ ] ", "[null]", "{}", "null", "[{}]",
      // malformed
      "not json", "[", "]", "[,]", "[null,]", "[{},]", R"([{"src"}])", R"([{"src": }])", R"([{"src" "a"}])",
      R"([{"src": "a.jpg",}])", R"([{"src": "a.jpg"}] trailing)", R"([{"src": "a.jpg"})", R"([{"src": "a.jpg)",
      R"([{src: "a.jpg"}])", R"([{"id": 01}])", R"([{"id": -}])", R"([{"price": 1.}])", R"([{"price": .5}])",
      R"([{"price": 1e2}])", R"([{"price": 1E400}])", R"([{"id": 1e2}])", R"([{"id": 1234567890123456789}])",
      R"([{"id": 18446744073709551615}])", R"([{"id": -9223372036854775808}])", R"([{"id": 1.5}])", R"([{"src": 3}])",
      R"([{"src": true}])", R"([{"price": "2.50"}])", R"([{"price": true}])", R"([{"alt": "a\qb"}])",
      "[{\"alt\": \"a\tb\"}]", std::string("[{\"alt\": \"a\0b\"}]", 17), "[nul]", "[{\"id\": nulls}]", "[truex]",
      R"([{"k": tru}])", "\xEF\xBB\xBF[{\"src\": \"a.jpg\"}]",
      // nested
      R"([{"src": "b.jpg", "nested": {"a": 1}}])", R"([{"src": "b.jpg", "extra": [1, {"x": 2}]}])",
      R"([[{"src": "b.jpg"}]])", R"([{"src": "a.jpg"}, 5])", R"([{"src": "a.jpg"}, "b.jpg", null])",
      R"({"1": {"src": "b.jpg", "class": "x"}, "0": {"src": "a.jpg"}})", R"({"0": 5})", "\r\n {\"0\": {}}",
      // unicode and escapes
      R"([{"src": "b\u00e9.jpg"}])", R"([{"alt": "\ud83d\udcf7"}])", R"([{"alt": "\ud83d"}])", R"([{"\u0069d": 1.5}])",
      R"([{"\u0073rc": 3}])", "[{\"alt\": \"\xC3\xA9\"}]", "[{\"alt\": \"\xC3\"}]", "[{\"alt\": \"\xC0\xAF\"}]",
      "[{\"alt\": \"\xE0\x80\xAF\"}]", "[{\"alt\": \"\xED\xA0\x80\"}]", "[{\"alt\": \"\xED\x9F\xBF\"}]",
      "[{\"alt\": \"\xF4\x8F\xBF\xBF\"}]", "[{\"alt\": \"\xF4\x90\x80\x80\"}]", "[{\"alt\": \"\xF0\x8F\xBF\xBF\"}]",
      "[{\"alt\": \"\xFF\"}]", "[{\"alt\": \"\x80\"}]", "[{\"\xC3\xA9\": 1}]", "[{\"alt\xC3\": 1}]"};
  for (const auto& t : texts) EXPECT_EQ(CountOrderLines(t), ParseOrderDetails(t).size()) << t;
  // A fixed number, because the comparison above would also hold if both functions always answered
  // 0.
  EXPECT_EQ(CountOrderLines(texts[1]), 4u);
  // Each byte of an order's text changed, or the text cut there.
  // A long plain name puts each change at every place of a word the counter tests whole.
  OrderItem plain{};
  plain.ImgName = "a-long-plain-file-name_0123.jpg";
  const std::string base = encoded({full, uni, plain});
  const std::string_view swaps[] = {"\"", "\\", ",", ":",    "{",    "}",    "[",    "]",    "0",    "-",    ".", "e",
                                    "x",  " ",  "n", "\x01", "\x1F", "\x7F", "\xC3", "\xA9", "\xFF", "\x80", ""};
  // Some changes leave the text readable, such as the id 7 becoming 0, and the count stays at 3.
  // Others break it, such as the same 7 becoming a lone minus sign, and both functions must then
  // answer 0.
  for (size_t i = 0; i < base.size(); ++i) {
    for (std::string_view c : swaps) {
      // At the last byte, i + 1 equals the size, for which substr gives an empty string and does
      // not throw.
      const std::string t = base.substr(0, i) + std::string(c) + base.substr(i + 1);
      EXPECT_EQ(CountOrderLines(t), ParseOrderDetails(t).size()) << t;
    }
    // Keeps the first i bytes, so the text ends once at each place inside a key, a number, an
    // escape or a character.
    const std::string cut = base.substr(0, i);
    EXPECT_EQ(CountOrderLines(cut), ParseOrderDetails(cut).size()) << cut;
  }
}

TEST(ParseOrderPrice, Table) {
  struct Case {
    const char* text;
    double want;
  };
  // A currency sign in front and words behind are passed over, and text without a number gives 0,
  // the same as a real "0.00". The pound and euro signs are literals of their own because a hex
  // escape takes in all hex digits that follow: joined up, \xA3 would swallow the 12 of 12.50.
  for (auto c : std::initializer_list<Case>{{"12.50", 12.5},
                                            {"$12.50", 12.5},
                                            {"-5.00", -5},
                                            {".50", 0.5},
                                            {"+3", 3},
                                            {"", 0},
                                            {"abc", 0},
                                            {"\xC2\xA3"
                                             "12.50",
                                             12.5},
                                            {"\xE2\x82\xAC"
                                             "9",
                                             9},
                                            {"12.50 paid", 12.5},
                                            {"0.00", 0},
                                            {"$ 7", 7},
                                            {"3", 3},
                                            {"$-2.5", -2.5},
                                            {"1e2", 100}})
    EXPECT_EQ(ParseOrderPrice(c.text), c.want) << c.text;
}

namespace brl {
namespace {

// An object whose src is absent or null still holds its place with an empty string, so the result
// is as long as the array. A wrong type anywhere fails the whole text: null by itself is an empty
// selection, but null as an entry is an error.
TEST(ReadCollageSelection, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::vector<std::string> want;
  } cases[] = {
      {R"([{"src":"S1/a.jpg","name":"a","class":"S1"},{"src":"S1/b.jpg"}])", true, {"S1/a.jpg", "S1/b.jpg"}},
      {"null", true, {}},
      {"[]", true, {}},
      {R"([{"name":"no src"},{"src":null}])", true, {"", ""}},
      {"", false, {}},
      {"not json", false, {}},
      {"{}", false, {}},
      {R"("S1/a.jpg")", false, {}},
      {R"([{"src":1}])", false, {}},
      {R"(["S1/a.jpg"])", false, {}},
      {"[null]", false, {}},
  };
  for (const auto& c : cases) {
    auto got = models::ReadCollageSelection(c.in);
    // Has to stop the test on a mismatch, because the branches below read the value or the error
    // that ok promises.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      EXPECT_TRUE(got.error().Is(ErrKind::Invalid)) << c.in;
    }
  }
}

}  // namespace
}  // namespace brl
