#include "logging/fold.h"

#include <chrono>

#include "common/timefmt.h"

namespace brl::logging {

Folder::Folder(std::shared_ptr<Logger> to, std::function<int64_t()> nowNanos)
    : to_(std::move(to)), now_(std::move(nowNanos)) {}

Folder::~Folder() { Flush(); }

int64_t Folder::Minute() const {
  const int64_t ns =
      now_ ? now_()
           : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return ns / 60'000'000'000;
}

void Folder::Log(Level lvl, std::string_view address, std::string_view msg, const Attrs& attrs,
                 std::source_location loc) {
  std::shared_ptr<Logger> to = to_ ? to_ : Current();
  if (!to->Enabled(lvl)) return;
  {
    std::lock_guard lk(mu_);
    const int64_t minute = Minute();
    // A new minute, or another logger installed (a test's own): the counts begin anew.
    if (minute != minute_ || to != target_) {
      FlushLocked();
      minute_ = minute;
      target_ = to;
    }
    auto it = held_.find(std::string(address));
    if (it == held_.end() && held_.size() >= kSummedAddresses) {
      // Past the addresses summed one by one: whole lines still while the
      // minute's allowance lasts, counted together after.
      if (whole_ < kWholePerMinute) {
        whole_++;
      } else {
        others_.folded++;
        others_.by_msg[std::string(msg)]++;
        return;
      }
    } else {
      Held& h = it != held_.end() ? it->second : held_[std::string(address)];
      if (h.whole < kWholePerAddress && whole_ < kWholePerMinute) {
        h.whole++;
        whole_++;
      } else {
        h.folded++;
        h.by_msg[std::string(msg)]++;
        return;
      }
    }
  }
  to->Log(lvl, msg, attrs, loc);
}

void Folder::Flush() {
  std::lock_guard lk(mu_);
  FlushLocked();
}

void Folder::FlushLocked() {
  if (minute_ < 0 || !target_) return;
  const std::string minute = timefmt::FormatRFC3339(timefmt::Time::Unix(minute_ * 60));
  auto summary = [&](const Held& h) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::object();
    for (const auto& [m, n] : h.by_msg) lines[m] = n;
    return lines;
  };
  for (const auto& [address, h] : held_) {
    if (h.folded == 0) continue;
    target_->Warn("repeated lines from one address left out",
                  {{"remote", address}, {"minute", minute}, {"count", h.folded}, {"lines", summary(h)}});
  }
  if (others_.folded > 0)
    target_->Warn("repeated lines from more addresses left out",
                  {{"minute", minute}, {"count", others_.folded}, {"lines", summary(others_)}});
  held_.clear();
  others_ = Held{};
  whole_ = 0;
}

Folder& Folded() {
  // Never destroyed: a thread may log while the process ends, and the
  // application logger may be gone by then.
  static Folder* f = new Folder();
  return *f;
}

}  // namespace brl::logging
