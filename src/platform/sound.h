#pragma once
// Playing a sound file synchronously; a missing file plays nothing.
#include <string>

namespace horalta {

class Sound {
 public:
  virtual ~Sound() = default;
  virtual void PlayFile(const std::string& path) = 0;
};

}  // namespace horalta
