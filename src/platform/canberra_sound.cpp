#include "platform/canberra_sound.h"

#include <canberra.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace horalta {

namespace {

struct Completion {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
};

void OnFinished(ca_context*, uint32_t, int, void* userdata) {
  auto* completion = static_cast<Completion*>(userdata);
  std::lock_guard<std::mutex> lock(completion->mu);
  completion->finished = true;
  completion->done.notify_all();
}

}  // namespace

void CanberraSound::PlayFile(const std::string& path) {
  if (path.empty() || access(path.c_str(), R_OK) != 0) return;
  ca_context* context = nullptr;
  if (ca_context_create(&context) != CA_SUCCESS) return;
  ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Horalta", CA_PROP_APPLICATION_ID,
                          "horalta", nullptr);
  // Completion outlives the context: destroying the context below runs any
  // callback still owed before it returns.
  Completion completion;
  if (ca_context_open(context) == CA_SUCCESS) {
    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) == CA_SUCCESS) {
      ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path.c_str());
      ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Clock set");
      ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
      if (ca_context_play_full(context, 1, props, OnFinished, &completion) == CA_SUCCESS) {
        std::unique_lock<std::mutex> lock(completion.mu);
        completion.done.wait_for(lock, std::chrono::milliseconds(maxPlayMs_),
                                 [&] { return completion.finished; });
      }
      ca_proplist_destroy(props);
    }
  }
  ca_context_destroy(context);
}

}  // namespace horalta
