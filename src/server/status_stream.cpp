#include "server/status_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/process_slot.h"
#include "server/auth.h"
#include "server/broadcast.h"
#include "server/status.h"

namespace brl::server {

namespace {
std::string Message(const models::GlobalSystemStatus& s) { return "data: " + models::StatusJSONText(s) + "\n\n"; }
}  // namespace

// Sends queued statuses to their streams on one thread of its own, so
// publishers never wait and no request thread is held by an open stream.
class StreamPump {
 public:
  struct Sub {
    Deps deps;
    std::string token;  // the session that opened the stream
    std::shared_ptr<StatusQueue> queue;
    std::shared_ptr<http::EventStream> stream;
  };

  StreamPump() : thread_([this] { Run(); }) { thread_.detach(); }

  void Add(const std::shared_ptr<Sub>& sub) {
    std::lock_guard lock(mu_);
    subs_[sub.get()] = sub;
  }
  void Remove(Sub* sub) {
    std::lock_guard lock(mu_);
    subs_.erase(sub);
  }
  void Wake(Sub* sub) {
    {
      std::lock_guard lock(mu_);
      ready_.push_back(sub);
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (ready_.empty()) {
        if (waiting_.empty()) {
          cv_.wait(lock);
        } else {
          // Streams whose client has not yet taken the last message are looked at again shortly.
          cv_.wait_for(lock, std::chrono::milliseconds(20));
          for (Sub* s : waiting_) ready_.push_back(s);
          waiting_.clear();
        }
        continue;
      }
      Sub* raw = ready_.front();
      ready_.pop_front();
      auto it = subs_.find(raw);
      if (it == subs_.end()) continue;
      std::shared_ptr<Sub> sub = it->second;
      lock.unlock();
      bool blocked = Drain(*sub);
      lock.lock();
      if (blocked && subs_.count(raw)) waiting_.push_back(raw);
    }
  }

  // True when statuses are left because the client is behind.
  bool Drain(Sub& sub) {
    while (!sub.stream->Closed()) {
      // At most the queue's statuses wait per stream: while the client is
      // behind they stay in the bounded queue, which drops the overflow.
      if (sub.stream->Pending() > 0) return sub.queue->Size() > 0;
      auto st = sub.queue->TryPop();
      if (!st) return false;
      // A stream opened by a session since signed out, expired, or ended by
      // a password change or the account's removal sends nothing more.
      if (!StillSignedIn(sub.deps, sub.token)) {
        sub.stream->Close();
        return false;
      }
      if (!sub.stream->Send(Message(StreamStatusFrom(sub.deps, *st)))) return false;
    }
    return false;
  }

  std::mutex mu_;  // guards subs_, ready_ and waiting_
  std::condition_variable cv_;
  std::unordered_map<Sub*, std::shared_ptr<Sub>> subs_;
  std::deque<Sub*> ready_;
  std::vector<Sub*> waiting_;
  std::thread thread_;
};

namespace {

// Streams may end while the process exits: the pumps stay.
ProcessSlot<StreamPump>& streamPumpSlot() { return ProcessSlot<StreamPump>::Forever(); }

}  // namespace

std::shared_ptr<StreamPump> NewStreamPump() { return std::make_shared<StreamPump>(); }

void InstallStreamPump(std::shared_ptr<StreamPump> pump) { streamPumpSlot().Install(std::move(pump)); }

http::Handler SystemStatusStream(Deps d) {
  return [d = std::move(d)](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Cache-Control", "no-cache");
    w.Header().Set("Connection", "keep-alive");
    auto sub = std::make_shared<StreamPump::Sub>();
    sub->deps = d;
    sub->token = d.SessionManager ? d.SessionManager->Token(r) : "";
    sub->queue = std::make_shared<StatusQueue>(16);
    StreamPump::Sub* key = sub.get();
    StreamPump* pump = &streamPumpSlot().Get();  // this stream's pump, whatever is installed later
    sub->queue->SetWake([pump, key] { pump->Wake(key); });
    sub->stream = w.StartStream();
    if (!sub->stream) return;
    AddClientBroadcast(sub->queue);
    // The first message: the status as "/system-status" gives it. A failed
    // send is noticed through the stream's end.
    (void)sub->stream->Send(Message(CurrentSystemStatus(d)));
    // Only now may the pump send: statuses published meanwhile wait in the
    // queue and follow the first message, never precede it.
    pump->Add(sub);
    pump->Wake(key);
    std::weak_ptr<StatusQueue> wq = sub->queue;
    sub->stream->OnClose([wq, pump, key] {
      if (auto q = wq.lock()) {
        RemoveClientBroadcast(q);  // unregistered before closed: no publisher offers to a closed queue
        q->Close();
      }
      pump->Remove(key);
    });
  };
}

}  // namespace brl::server
