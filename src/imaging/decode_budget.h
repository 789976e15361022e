#pragma once
// The memory that decoded pictures may take at once, shared by every decode
// of the process: a decode that would pass it waits until others are done,
// and a picture that needs more than the whole of it fails as too large.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/error.h"

namespace brl::imaging {

inline constexpr uint64_t kDefaultDecodeBudget = uint64_t{1536} << 20;  // 1.5 GiB
// What one decoded pixel is counted as: the widest picture a decoder makes (RGBA).
inline constexpr uint64_t kBudgetBytesPerPixel = 4;

class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t limit) : limit_(limit) {}
  // Waits until bytes fit beside those in flight and takes them; an Invalid
  // error, at once, when bytes alone are more than the whole budget.
  Status Acquire(uint64_t bytes);
  // Takes bytes only when they fit now.
  bool TryAcquire(uint64_t bytes);
  void Release(uint64_t bytes);
  void SetLimit(uint64_t limit);
  uint64_t Limit() const;
  uint64_t InFlight() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  uint64_t limit_;
  uint64_t used_ = 0;
};

// The process's budget (kDefaultDecodeBudget until set).
DecodeBudget& ProcessDecodeBudget();
void SetDecodeBudget(uint64_t bytes);

// Holds, for the decode that runs on this thread while it lives, the bytes
// of the source file it reads (HoldSource) and, beside them, those of the
// largest picture the decoders announced (CheckDecodeSize) until it is
// released or destroyed: open it before reading and release it once the
// decoded picture is gone. Decodes outside one count nowhere.
class DecodeReservation {
 public:
  explicit DecodeReservation(DecodeBudget& budget = ProcessDecodeBudget());
  ~DecodeReservation();
  DecodeReservation(const DecodeReservation&) = delete;
  DecodeReservation& operator=(const DecodeReservation&) = delete;
  void Release();
  // Lets go of the picture's bytes and keeps the source's.
  void ReleasePicture();
  uint64_t Held() const { return held_; }
  // The source's bytes are counted from here, beside the picture's; waits
  // for them, and fails (Refused) when they alone are more than the budget.
  // Call before the file is read.
  Status HoldSource(uint64_t bytes);
  // With giveWay, a picture announced when the budget has no room for it now
  // fails at once and leaves Short() set to all the bytes the decode needs,
  // instead of waiting while the source is held: the caller lets go of its
  // memory, calls WaitForShort and decodes again. Without (the default), the
  // reservation lets go of what it holds and waits for the whole amount.
  void GiveWayWhenShort(bool giveWay) { giveWay_ = giveWay; }
  uint64_t Short() const { return short_; }
  // Releases what is held, waits for Short() bytes and holds them.
  Status WaitForShort();
  // A decode under it was refused as too large (more pixels than allowed,
  // or more bytes than the whole budget): a picture, not damaged data.
  bool Refused() const { return refused_; }
  // Marks the reservation of this thread, if any, as Refused.
  static void NoteRefused();

  // Called by CheckDecodeSize: makes the reservation of this thread, if any,
  // hold at least bytes.
  static Status Need(uint64_t bytes);

 private:
  Status take(uint64_t total);

  DecodeBudget& budget_;
  DecodeReservation* outer_;
  uint64_t held_ = 0;    // taken from the budget
  uint64_t source_ = 0;  // of held_, the source file's
  uint64_t short_ = 0;
  bool giveWay_ = false;
  bool refused_ = false;
};

}  // namespace brl::imaging
