#pragma once
// Sound over libcanberra, the desktop's event-sound library. It plays
// through whatever the desktop offers (PulseAudio, PipeWire, ALSA); on a
// machine without sound it gives up within milliseconds, and a missing file
// plays nothing.
#include "platform/sound.h"

namespace horalta {

class CanberraSound : public Sound {
 public:
  // Returns when the file has played, could not be played, or after
  // maxPlayMs, whichever comes first.
  explicit CanberraSound(int maxPlayMs = 30000) : maxPlayMs_(maxPlayMs) {}
  void PlayFile(const std::string& path) override;

 private:
  int maxPlayMs_;
};

}  // namespace horalta
