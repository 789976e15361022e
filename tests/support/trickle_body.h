#pragma once
// A request body that hands out at most step bytes per read, as a slow
// client's body arrives: parsers must cope with any split.
#include <algorithm>
#include <cstring>
#include <string>

#include "http/body.h"

namespace brl::testing {

class TrickleBody : public http::BodyReader {
 public:
  TrickleBody(std::string d, size_t step) : d_(std::move(d)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, d_.size() - pos_});
    std::memcpy(buf, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string d_;
  size_t step_, pos_ = 0;
};

}  // namespace brl::testing
