#include "platform/canberra_sound.h"

#include <canberra.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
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

bool SoundOutputAvailable(const std::string& runtimeDir, const std::string& alsaDevices) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
  if (!runtimeDir.empty()) {
    for (const char* socket : {"/pulse/native", "/pipewire-0"})
      if (fs::exists(runtimeDir + socket, ec)) return true;
  }
  for (fs::directory_iterator it(alsaDevices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') return true;  // a playback device
  }
  return false;
}

void CanberraSound::PlayFile(const std::string& path) {
  if (path.empty() || access(path.c_str(), R_OK) != 0) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!SoundOutputAvailable(runtime ? runtime : "")) return;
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
