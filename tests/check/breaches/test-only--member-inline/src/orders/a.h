// A breach the checker must refuse; never built.
#pragma once
class Box {
 public:
  int Size() const { return n_; }
  void Put() { ++n_; }

 private:
  int n_ = 0;
};
