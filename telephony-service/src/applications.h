#pragma once
// The programs that have called lineInitialize: their handle, callback and
// the host's post function, and the delivery of messages to them. A
// message is posted to the program's main loop and delivered there only if
// the application is still initialised when it runs, so a message queued
// just before lineShutdown never reaches a callback that has gone away.
#include <cstdint>

#include "horalta/telephony_abi.h"

namespace horalta::service {

// A new application handle, or 0 when the host is unusable.
uint32_t RegisterApplication(const HoraltaLineHost& host, HoraltaLineCallback callback);
// false when the handle is not (or no longer) initialised.
bool UnregisterApplication(uint32_t app);
bool ApplicationValid(uint32_t app);
// Queues the message for the application's callback on its main loop; safe
// from any thread. Dropped when the application has shut down meanwhile.
void PostMessage(uint32_t app, uint32_t device, uint32_t message, uintptr_t instance,
                 uintptr_t first, uintptr_t second, uintptr_t third);
// Queues task(arg) on the application's main loop, for work that must run
// there (the service's dialogs). false when the application is unknown.
bool PostTask(uint32_t app, void (*task)(void*), void* arg);
// Each initialised application, for messages to all (LINE_CREATE,
// LINEDEVSTATE_TRANSLATECHANGE).
template <typename F>
void ForEachApplication(F&& f);
uint32_t ApplicationCount();
uint32_t ApplicationAt(uint32_t index);  // 0 past the end

template <typename F>
void ForEachApplication(F&& f) {
  for (uint32_t i = 0;; ++i) {
    uint32_t app = ApplicationAt(i);
    if (app == 0) break;
    f(app);
  }
}

}  // namespace horalta::service
