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

bool DecodeBudget::TryAcquire(uint64_t bytes) {
  std::lock_guard lk(mu_);
  if (used_ + bytes > limit_) return false;
  used_ += bytes;
  return true;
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
  if (held_ > 0) budget_.Release(held_);
  held_ = 0;
  source_ = 0;
}

void DecodeReservation::ReleasePicture() {
  if (held_ > source_) budget_.Release(held_ - source_);
  held_ = source_;
}

void DecodeReservation::NoteRefused() {
  if (current) current->refused_ = true;
}

// Lets go of what is held before waiting for the whole amount: a decode that
// holds some while it waits for more could wait on another doing the same.
Status DecodeReservation::take(uint64_t total) {
  const uint64_t source = source_;
  Release();
  if (auto ok = budget_.Acquire(total); !ok) {
    refused_ = true;
    return ok;
  }
  held_ = total;
  source_ = source;
  return Ok();
}

// Called before a try decodes: what is held beyond the source (waited for
// by WaitForShort) is the room for the picture the try announces.
Status DecodeReservation::HoldSource(uint64_t bytes) {
  source_ = bytes;
  if (bytes <= held_) return Ok();
  return take(bytes);
}

Status DecodeReservation::WaitForShort() {
  const uint64_t total = short_;
  short_ = 0;
  if (total <= held_) return Ok();
  return take(total);
}

Status DecodeReservation::Need(uint64_t bytes) {
  DecodeReservation* r = current;
  if (!r) return Ok();
  const uint64_t total = r->source_ + bytes;
  if (total <= r->held_) return Ok();
  // The decoders announce a larger picture before they allocate it.
  if (r->giveWay_ && total <= r->budget_.Limit()) {
    if (r->budget_.TryAcquire(total - r->held_)) {
      r->held_ = total;
      return Ok();
    }
    r->short_ = total;
    return Fail("the decode budget has no room for this picture now", ErrKind::Busy);
  }
  return r->take(total);
}

}  // namespace brl::imaging
