/*
 * Keeps a mutex-guarded table of applications by handle and carries messages to their callbacks.
 * PostMessage packs its arguments into a heap Message and passes it through PostTask to the host's
 * post function; Deliver later looks the handle up again, calls the callback and frees the
 * Message. Host and callback are both copied out under the lock and called after it is released.
 */
#include "applications.h"

#include <map>
#include <mutex>

namespace horalta::service {

namespace {

struct Application {
  HoraltaLineHost host;
  HoraltaLineCallback callback;
};

struct Registry {
  std::mutex mutex;
  std::map<uint32_t, Application> apps;
  uint32_t next = 1;
};

Registry& Apps() {
  static Registry registry;
  return registry;
}

struct Message {
  uint32_t app, device, message;
  uintptr_t instance, first, second, third;
};

void Deliver(void* arg) {
  Message* m = static_cast<Message*>(arg);
  // Stays null when the handle has been unregistered since posting; the message is then freed
  // without a call.
  HoraltaLineCallback callback = nullptr;
  {
    Registry& r = Apps();
    std::lock_guard lock(r.mutex);
    auto it = r.apps.find(m->app);
    if (it != r.apps.end()) callback = it->second.callback;
  }
  // Called without the lock: the callback may call back into the service.
  if (callback) callback(m->device, m->message, m->instance, m->first, m->second, m->third);
  delete m;
}

}  // namespace

uint32_t RegisterApplication(const HoraltaLineHost& host, HoraltaLineCallback callback) {
  if (host.size < sizeof(HoraltaLineHost) || host.post == nullptr) return 0;
  Registry& r = Apps();
  std::lock_guard lock(r.mutex);
  const uint32_t app = r.next++;
  // On wrap-around 0 is skipped, because it is the failure value here and the end mark in
  // ApplicationAt.
  if (r.next == 0) r.next = 1;
  r.apps[app] = Application{host, callback};
  return app;
}

bool UnregisterApplication(uint32_t app) {
  Registry& r = Apps();
  std::lock_guard lock(r.mutex);
  return r.apps.erase(app) == 1;
}

bool ApplicationValid(uint32_t app) {
  Registry& r = Apps();
  std::lock_guard lock(r.mutex);
  return r.apps.count(app) == 1;
}

bool PostTask(uint32_t app, void (*task)(void*), void* arg) {
  // Copied so that post runs without the lock. The mutex is not recursive, so a post that called
  // back into this registry while it was held would deadlock.
  HoraltaLineHost host{};
  {
    Registry& r = Apps();
    std::lock_guard lock(r.mutex);
    auto it = r.apps.find(app);
    if (it == r.apps.end()) return false;
    host = it->second.host;
  }
  host.post(host.context, task, arg);
  return true;
}

void PostMessage(uint32_t app, uint32_t device, uint32_t message, uintptr_t instance,
                 uintptr_t first, uintptr_t second, uintptr_t third) {
  auto* m = new Message{app, device, message, instance, first, second, third};
  // Once posted, the Message belongs to Deliver; if the application is unknown, it is freed here.
  if (!PostTask(app, &Deliver, m)) delete m;
}

uint32_t ApplicationCount() {
  Registry& r = Apps();
  std::lock_guard lock(r.mutex);
  return static_cast<uint32_t>(r.apps.size());
}

uint32_t ApplicationAt(uint32_t index) {
  Registry& r = Apps();
  std::lock_guard lock(r.mutex);
  if (index >= r.apps.size()) return 0;
  auto it = r.apps.begin();
  // Handles come in ascending order, and an index is only a position: it shifts when an earlier
  // application is removed.
  std::advance(it, index);
  return it->first;
}

}  // namespace horalta::service
