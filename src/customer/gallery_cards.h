#pragma once
// The drawn photo cards of the sessions the tablets look at, so a session of
// thousands of photos is not drawn anew for every tablet. A drawing is kept
// only from the second request for it on (one visit keeps nothing), within a
// bound of entries and of bytes, each entry charged its text and its key. The
// key holds everything the cards are drawn from: any change to it misses.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "templates/html.h"

namespace brl::customer {

class GalleryCards {
 public:
  struct Key {
    uint64_t Listing = 0;     // models::GalleryListing::Serial; 0 is never kept
    std::string Watermark;    // the image laid over each photo; "" when none
    std::string DefaultLogo;  // what a folder without photos shows
    bool operator==(const Key&) const = default;
  };
  struct Drawing {
    tpl::Drawn Grid;  // the cards, inside the grid's element
    tpl::Drawn Data;  // the listing's JSON, escaped as an attribute's value
  };
  struct Limits {
    size_t Entries = 32;
    size_t Bytes = size_t{48} << 20;
    size_t Asked = 64;  // keys asked for once, remembered for their second request
  };
  using Drawer = std::function<std::optional<Drawing>()>;
  // Far longer than a drawing takes, even of tens of thousands of photos; a
  // request waits for another's drawing no longer than this, then draws its own.
  static constexpr std::chrono::seconds kWaitForDrawing{2};

  GalleryCards();
  explicit GalleryCards(Limits limits);

  // The drawing kept for key. Else, when key was asked for before, draw()'s,
  // kept; while another request draws it, that one's once drawn (a wait of
  // at most kWaitForDrawing). Else nullptr, and the caller draws the cards
  // into its own page.
  std::shared_ptr<const Drawing> Get(const Key& key, const Drawer& draw);

  struct Counts {
    size_t Entries = 0;
    size_t Bytes = 0;
    uint64_t Hits = 0;   // answers from a kept drawing
    size_t Waiting = 0;  // requests asleep until another's drawing ends
  };
  Counts CountsForTesting() const;

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const Drawing> drawing;
    size_t charge = 0;
  };

  const Limits limits_;
  mutable std::mutex mu_;  // guards everything below
  std::list<Entry> kept_;  // the last asked for first
  size_t bytes_ = 0;
  std::deque<Key> asked_;          // asked for once, the oldest first
  std::list<Key> drawing_;         // being drawn by a request now
  std::condition_variable drawn_;  // a drawing of drawing_ ended
  uint64_t hits_ = 0;
  size_t waiting_ = 0;
};

}  // namespace brl::customer
