#pragma once
// The stored lines of an order read for the sales figures: the fields they
// count, as ParseOrderDetails reads them, without a copy of each line.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/order.h"

namespace brl::models {

// What the sales figures read of a processed order: views into the row
// being read, valid for the call it is handed to.
struct OrderFigures {
  int64_t EventID = 0;
  int64_t OrderPaid = 0;
  int64_t ExcludedFromReport = 0;
  std::string_view OrderPrice;
  std::string_view PaymentMethod;
  timefmt::Time TimeOrderCompleted;
  std::optional<std::string_view> Lines;  // the stored lines; none when NULL
};

// What the sales figures read of one line.
struct LineFigures {
  std::string_view Src, ImgName, Size, Collage, CollageName, OrderBump;
  double Price = 0;

  bool operator==(const LineFigures&) const = default;
};

// Reads stored lines as ParseOrderDetails does: the same lines, the same
// values of these fields. The usual array form, written as the program
// writes it, is read here; any text this reader is not sure of (another form,
// a nested value, a number past its range) goes through ParseOrderDetails.
// The views point into the text or into the reader: valid until its next
// Read and while the text lives.
class LineFiguresReader {
 public:
  const std::vector<LineFigures>& Read(std::string_view text);
  // Read's own reading: the lines of text when it is in the array form the
  // program writes; nullptr for any other text, which Read hands to
  // ParseOrderDetails. The views are Read's, valid as long.
  const std::vector<LineFigures>* ReadWrittenForm(std::string_view text);

 private:
  bool readArray(std::string_view text);
  std::string& scratch();

  std::vector<LineFigures> lines_;
  std::vector<OrderItem> parsed_;    // what the full parse gave
  std::deque<std::string> decoded_;  // texts with escapes; a deque keeps their addresses
  size_t used_ = 0;                  // of decoded_, by this read
};

}  // namespace brl::models
