#pragma once
// Keeps an eye on the machine's network time service: it looks at start
// and once a minute (the running daemons, the kernel's flag, and
// systemd-timedated over the system bus, asked without waiting for it) and
// says when what it finds changes. Without a system bus, or without
// timedated, the rest is judged alone, quietly.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "platform/time_service.h"

namespace horalta {

class TimeServiceWatch : public QObject {
  Q_OBJECT

 public:
  explicit TimeServiceWatch(std::string procRoot = "/proc", QObject* parent = nullptr);

  // Looks now, then every periodMs.
  void Start(int periodMs = 60000);
  // One look: the processes and the kernel now, timedated when it answers.
  void LookNow();
  const NetworkTimeService& Current() const { return current_; }
  // Whether a look is waiting for timedated's answer.
  bool Asking() const { return asking_; }

  // Told when Current() changes (on the main thread).
  std::function<void(const NetworkTimeService&)> onChange;

 private:
  void Conclude(const std::optional<TimedatedAnswer>& timedated);

  std::string procRoot_;
  QTimer timer_;
  NetworkTimeService current_;
  bool asking_ = false;
};

}  // namespace horalta
