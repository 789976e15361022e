#pragma once
// How a client takes what a connection sends, judged from samples of the
// bytes it has taken (written less what the kernel still holds), taken on a
// timer while a send waits. Writability says little: with the unsent limit
// a socket turns writable only once half of it has drained, which a slow
// reader that reads all along may take longer than the idle limit to do.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace brl::http {

class SendPace {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Ok, Idle, Slow };
  struct Limits {
    std::chrono::milliseconds idle;   // no byte taken for this long: idle
    uint64_t min_rate = 0;            // bytes a second an answer's reader must keep; 0: none
    std::chrono::milliseconds grace;  // the rate is judged only this long after the answer's first byte was taken
  };

  // A send begins to wait after the queue was empty: idle counts from now.
  void Begin(Clock::time_point now, uint64_t taken) {
    seen_ = taken;
    progress_at_ = now;
    NoteStart(now, taken);
  }
  // From now on the bytes past from are an answer whose reader must keep the
  // rate. Its window opens at the first of them taken, not when the answer
  // was handed over: first segments lost on a busy link are sent again only
  // after seconds of back-off, and a reader is not to blame for that.
  void RateFrom(uint64_t from) {
    rated_ = true;
    from_ = from;
    started_ = false;
  }
  void NoRate() { rated_ = false; }

  Verdict Sample(Clock::time_point now, uint64_t taken, const Limits& l) {
    if (taken > seen_) {
      seen_ = taken;
      progress_at_ = now;
    }
    if (rated_ && l.min_rate > 0) {
      NoteStart(now, taken);
      const auto over = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_at_);
      if (started_ && over >= l.grace && AnswerTaken(taken) * 1000 < l.min_rate * static_cast<uint64_t>(over.count()))
        return Verdict::Slow;
    }
    if (now - progress_at_ >= l.idle) return Verdict::Idle;
    return Verdict::Ok;
  }

  uint64_t AnswerTaken(uint64_t taken) const { return taken > from_ ? taken - from_ : 0; }
  bool Rated() const { return rated_; }

  // How often a waiting send is sampled: often enough that a limit is met
  // within a quarter of itself, at most once a second.
  static std::chrono::milliseconds Tick(const Limits& l, bool rated) {
    auto t = l.idle / 4;
    if (rated && l.min_rate > 0) t = std::min(t, l.grace / 4);
    return std::clamp(t, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  }

 private:
  void NoteStart(Clock::time_point now, uint64_t taken) {
    if (rated_ && !started_ && taken > from_) {
      started_ = true;
      started_at_ = now;
    }
  }
  uint64_t seen_ = 0;
  Clock::time_point progress_at_{};
  bool rated_ = false;
  uint64_t from_ = 0;
  bool started_ = false;
  Clock::time_point started_at_{};
};

}  // namespace brl::http
