#pragma once
// Sound over libcanberra, the desktop's event-sound library. It plays
// through whatever the desktop offers (PulseAudio, PipeWire, ALSA); on a
// machine without sound it gives up within milliseconds, and a missing file
// plays nothing.
#include <string>

#include "platform/sound.h"

namespace horalta {

// Whether anything can play a sound: a sound server's socket in the
// user's runtime directory ($PULSE_SERVER, PulseAudio's or PipeWire's), or
// an ALSA playback device. Without one, libcanberra's ALSA backend would
// only fill the terminal with its errors.
bool SoundOutputAvailable(const std::string& runtimeDir,
                          const std::string& alsaDevices = "/dev/snd");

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
