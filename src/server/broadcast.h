#pragma once
// The status broadcaster: every published status is offered to each open
// status stream's queue without waiting; a full queue misses that status.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "models/status.h"

namespace brl::server {

// A bounded first-in-first-out queue of statuses, one per open stream.
class StatusQueue {
 public:
  explicit StatusQueue(size_t capacity = 16) : cap_(capacity) {}

  // Puts a copy in when there is room; false when full or closed. Never waits.
  bool Offer(const models::GlobalSystemStatus& s);
  std::optional<models::GlobalSystemStatus> TryPop();
  // Called after each successful offer (under the broadcaster's lock): must
  // return at once, e.g. by waking the stream's sender.
  void SetWake(std::function<void()> wake);
  void Close();
  bool Closed() const;
  size_t Size() const;

 private:
  mutable std::mutex mu_;  // guards items_, wake_ and closed_
  size_t cap_;
  std::deque<models::GlobalSystemStatus> items_;
  std::function<void()> wake_;
  bool closed_ = false;
};

void AddClientBroadcast(const std::shared_ptr<StatusQueue>& q);
// Nothing happens when the queue is not registered.
void RemoveClientBroadcast(const std::shared_ptr<StatusQueue>& q);
// Offers a copy to every registered queue and returns at once.
void BroadcastSystemStatus(const models::GlobalSystemStatus& s);
size_t BroadcastClientCountForTesting();
// The status poke: a status without import figures, so every open status
// stream sends fresh counts of active orders, open carts and favourites
// beside the import tracker's current figures.
void StatusPoke();

// The instance behind the four functions above; the App makes and installs it.
class BroadcastRegistry {
 public:
  void Add(const std::shared_ptr<StatusQueue>& q);
  void Remove(const std::shared_ptr<StatusQueue>& q);
  void Broadcast(const models::GlobalSystemStatus& s);
  size_t Count() const;

 private:
  mutable std::mutex mu_;  // guards clients_
  std::unordered_set<std::shared_ptr<StatusQueue>> clients_;
};
void InstallBroadcastRegistry(std::shared_ptr<BroadcastRegistry> registry);

}  // namespace brl::server
