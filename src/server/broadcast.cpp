#include "server/broadcast.h"

#include <unordered_set>

namespace brl::server {

bool StatusQueue::Offer(const models::GlobalSystemStatus& s) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= cap_) return false;
    items_.push_back(s);
    wake = wake_;
  }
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
std::mutex clientsMu;  // guards clients
// Process-wide and never destroyed: publishers may run while the process ends.
auto& clients = *new std::unordered_set<std::shared_ptr<StatusQueue>>();
}  // namespace

void AddClientBroadcast(const std::shared_ptr<StatusQueue>& q) {
  if (!q) return;
  std::lock_guard lock(clientsMu);
  clients.insert(q);
}

void RemoveClientBroadcast(const std::shared_ptr<StatusQueue>& q) {
  std::lock_guard lock(clientsMu);
  clients.erase(q);
}

void BroadcastSystemStatus(const models::GlobalSystemStatus& s) {
  const models::GlobalSystemStatus copy = s;
  std::lock_guard lock(clientsMu);
  for (const auto& q : clients) q->Offer(copy);
}

size_t BroadcastClientCount() {
  std::lock_guard lock(clientsMu);
  return clients.size();
}

}  // namespace brl::server
