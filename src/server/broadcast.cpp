/*
 * Hands each status to the queues of the registered streams. Broadcast holds the registry's lock
 * while it offers, and every queue takes its own lock inside that, so the order is registry first,
 * then queue. The free functions reach the registry through one process-wide slot.
 */
#include "server/broadcast.h"

#include "common/process_slot.h"

namespace brl::server {

bool StatusQueue::Offer(const models::GlobalSystemStatus& s) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    // A full queue keeps its older statuses and turns the new one away.
    if (closed_ || items_.size() >= cap_) return false;
    items_.push_back(s);
    wake = wake_;
  }
  // Called with mu_ released, so the callback may use this queue, but during a broadcast the
  // registry's lock is still held and adding or removing a client from here would deadlock. As a
  // copy, it can still run just after Close.
  if (wake) wake();
  return true;
}

std::optional<models::GlobalSystemStatus> StatusQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  auto s = std::move(items_.front());
  items_.pop_front();
  return s;
}

void StatusQueue::SetWake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void StatusQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  wake_ = nullptr;
  items_.clear();
}

bool StatusQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t StatusQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

namespace {
ProcessSlot<BroadcastRegistry>& broadcastSlot() { return ProcessSlot<BroadcastRegistry>::Forever(); }
}  // namespace

void BroadcastRegistry::Add(const std::shared_ptr<StatusQueue>& q) {
  // A null entry would be dereferenced by the next broadcast.
  if (!q) return;
  std::lock_guard lock(mu_);
  clients_.insert(q);
}

void BroadcastRegistry::Remove(const std::shared_ptr<StatusQueue>& q) {
  std::lock_guard lock(mu_);
  clients_.erase(q);
}

void BroadcastRegistry::Broadcast(const models::GlobalSystemStatus& s) {
  const models::GlobalSystemStatus copy = s;
  std::lock_guard lock(mu_);
  for (const auto& q : clients_) q->Offer(copy);
}

size_t BroadcastRegistry::Count() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void InstallBroadcastRegistry(std::shared_ptr<BroadcastRegistry> registry) {
  broadcastSlot().Install(std::move(registry));
}

void AddClientBroadcast(const std::shared_ptr<StatusQueue>& q) { broadcastSlot().Get().Add(q); }

void RemoveClientBroadcast(const std::shared_ptr<StatusQueue>& q) { broadcastSlot().Get().Remove(q); }

void BroadcastSystemStatus(const models::GlobalSystemStatus& s) { broadcastSlot().Get().Broadcast(s); }
void StatusPoke() {
  models::GlobalSystemStatus poke;
  poke.WithoutImportFigures = true;
  BroadcastSystemStatus(poke);
}

size_t BroadcastClientCountForTesting() { return broadcastSlot().Get().Count(); }

}  // namespace brl::server
