/*
 * Keeps drawn cards in a list ordered by last use and lets one request at a time draw a given key.
 * Get looks through the kept drawings, then those in progress, then the keys asked for once, and
 * draws with the mutex released. Storing a result drops entries from the back until both bounds
 * hold.
 */
#include "customer/gallery_cards.h"

#include <algorithm>

namespace brl::customer {

namespace {

size_t ChargeOf(const GalleryCards::Key& k, const GalleryCards::Drawing& d) {
  return sizeof(GalleryCards::Key) + sizeof d + k.Watermark.size() + k.DefaultLogo.size() + d.Grid.size() +
         d.Data.size();
}

}  // namespace

GalleryCards::GalleryCards() : GalleryCards(Limits{}) {}
GalleryCards::GalleryCards(Limits limits) : limits_(limits) {}

std::shared_ptr<const GalleryCards::Drawing> GalleryCards::Get(const Key& key, const Drawer& draw) {
  if (key.Listing == 0) return nullptr;
  {
    std::unique_lock lock(mu_);
    // Call only with the lock held. splice moves the node without copying it, so hit stays valid
    // afterwards.
    auto kept = [&]() -> std::shared_ptr<const Drawing> {
      auto hit = std::find_if(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.key == key; });
      if (hit == kept_.end()) return nullptr;
      kept_.splice(kept_.begin(), kept_, hit);
      ++hits_;
      return hit->drawing;
    };
    if (auto d = kept()) return d;
    auto drawing = [&] { return std::find(drawing_.begin(), drawing_.end(), key) != drawing_.end(); };
    if (drawing()) {
      // Many tablets open a session at once: one draws, the others copy.
      ++waiting_;
      drawn_.wait_for(lock, kWaitForDrawing, [&] { return !drawing(); });
      --waiting_;
      // Still null if the wait ran out or the drawing was not kept.
      return kept();
    }
    auto once = std::find(asked_.begin(), asked_.end(), key);
    if (once == asked_.end()) {
      if (limits_.Asked == 0) return nullptr;
      if (asked_.size() >= limits_.Asked) asked_.pop_front();
      asked_.push_back(key);
      return nullptr;
    }
    // Forgotten once drawn: after eviction the key needs two requests again.
    asked_.erase(once);
    drawing_.push_back(key);
  }
  // Drawn outside the lock: the other sessions' pages go on meanwhile.
  std::optional<Drawing> drawn;
  try {
    drawn = draw();
  } catch (...) {
    std::lock_guard lock(mu_);
    // Left in, the key would make later requests wait for nobody.
    drawing_.remove(key);
    drawn_.notify_all();
    throw;
  }
  std::lock_guard lock(mu_);
  drawing_.remove(key);
  drawn_.notify_all();
  if (!drawn) return nullptr;
  auto drawing = std::make_shared<const Drawing>(std::move(*drawn));
  const size_t charge = ChargeOf(key, *drawing);
  // Storing it could empty the whole list and still not fit.
  if (charge > limits_.Bytes || limits_.Entries == 0) return drawing;  // this page's alone
  while (!kept_.empty() && (kept_.size() >= limits_.Entries || bytes_ + charge > limits_.Bytes)) {
    bytes_ -= kept_.back().charge;
    kept_.pop_back();
  }
  kept_.push_front({key, drawing, charge});
  bytes_ += charge;
  return drawing;
}

GalleryCards::Counts GalleryCards::CountsForTesting() const {
  std::lock_guard lock(mu_);
  return {kept_.size(), bytes_, hits_, waiting_};
}

}  // namespace brl::customer
