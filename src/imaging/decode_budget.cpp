#include "imaging/decode_budget.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/process_slot.h"

namespace brl::imaging {

namespace {
thread_local DecodeReservation* current = nullptr;

uint64_t MiB(uint64_t bytes) { return (bytes + (uint64_t{1} << 20) - 1) >> 20; }
}  // namespace

Status DecodeBudget::Acquire(uint64_t bytes) {
  std::unique_lock lk(mu_);
  // Checked again on each wake: the limit may have been lowered meanwhile.
  freed_.wait(lk, [&] { return bytes > limit_ || used_ + bytes <= limit_; });
  if (bytes > limit_)
    return Fail(fmt::format("image too large: decoding it needs {} MB, more than the {} MB that decoding may use",
                            MiB(bytes), MiB(limit_)),
                ErrKind::TooLarge);
  used_ += bytes;
  return Ok();
}

void DecodeBudget::Release(uint64_t bytes) {
  {
    std::lock_guard lk(mu_);
    used_ -= std::min(used_, bytes);
  }
  freed_.notify_all();
}

void DecodeBudget::SetLimit(uint64_t limit) {
  {
    std::lock_guard lk(mu_);
    limit_ = limit;
  }
  freed_.notify_all();
}

uint64_t DecodeBudget::Limit() const {
  std::lock_guard lk(mu_);
  return limit_;
}

uint64_t DecodeBudget::InFlight() const {
  std::lock_guard lk(mu_);
  return used_;
}

DecodeBudget& ProcessDecodeBudget() {
  // One instance for the whole run: SetDecodeBudget changes its limit, so
  // what is in flight stays counted in one place.
  static ProcessSlot<DecodeBudget> slot([] { return std::make_shared<DecodeBudget>(kDefaultDecodeBudget); });
  return slot.Get();
}

void SetDecodeBudget(uint64_t bytes) { ProcessDecodeBudget().SetLimit(bytes); }

DecodeReservation::DecodeReservation(DecodeBudget& budget) : budget_(budget), outer_(current) { current = this; }

DecodeReservation::~DecodeReservation() {
  Release();
  current = outer_;
}

void DecodeReservation::Release() {
  if (held_ == 0) return;
  budget_.Release(held_);
  held_ = 0;
}

void DecodeReservation::NoteRefused() {
  if (current) current->refused_ = true;
}

Status DecodeReservation::Need(uint64_t bytes) {
  DecodeReservation* r = current;
  if (!r || bytes <= r->held_) return Ok();
  // Let go of what is held before waiting for the larger amount: a decode
  // that holds some while it waits for more could wait on another doing the
  // same. The decoders announce a larger picture before they allocate it.
  r->Release();
  if (auto ok = r->budget_.Acquire(bytes); !ok) {
    r->refused_ = true;
    return ok;
  }
  r->held_ = bytes;
  return Ok();
}

}  // namespace brl::imaging
