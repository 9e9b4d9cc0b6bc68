#include "app/time_service_watch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace horalta {
namespace {

constexpr int kTimedatedWaitMs = 3000;

}  // namespace

TimeServiceWatch::TimeServiceWatch(std::string procRoot, QObject* parent)
    : QObject(parent), procRoot_(std::move(procRoot)) {
  connect(&timer_, &QTimer::timeout, this, [this] { LookNow(); });
}

void TimeServiceWatch::Start(int periodMs) {
  timer_.start(periodMs);
  LookNow();
}

void TimeServiceWatch::LookNow() {
  if (asking_) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    Conclude(std::nullopt);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
  call << QStringLiteral("org.freedesktop.timedate1");
  asking_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimedatedWaitMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    asking_ = false;
    const QDBusPendingReply<QVariantMap> reply = *w;
    if (reply.isError()) {
      Conclude(std::nullopt);
      return;
    }
    const QVariantMap properties = reply.value();
    TimedatedAnswer answer;
    answer.ntp = properties.value(QStringLiteral("NTP")).toBool();
    answer.ntpSynchronized = properties.value(QStringLiteral("NTPSynchronized")).toBool();
    Conclude(answer);
  });
}

void TimeServiceWatch::Conclude(const std::optional<TimedatedAnswer>& timedated) {
  const NetworkTimeService found =
      JudgeNetworkTime(RunningTimeDaemons(procRoot_), timedated, KernelClockSynchronized());
  if (found == current_) return;
  current_ = found;
  if (onChange) onChange(current_);
}

}  // namespace horalta
