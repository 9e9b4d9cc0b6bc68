#pragma once
// The Telephony service seen from a program: a host whose post function
// queues tasks that the test runs on its own thread when it pumps, a
// callback that records each message and the thread it ran on, and a
// settings directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "horalta/telephony_abi.h"
#include "support/test_env.h"

namespace horalta::test {

// A record of total bytes with its total size set.
inline std::vector<uint8_t> SizedRecord(uint32_t total) {
  std::vector<uint8_t> bytes(std::max<size_t>(total, sizeof(uint32_t)));
  std::memcpy(bytes.data(), &total, sizeof total);
  return bytes;
}

// The string of size bytes (its NUL counted) at offset in a record.
inline std::string StringAt(const std::vector<uint8_t>& record, uint32_t offset, uint32_t size) {
  if (size == 0) return {};
  return std::string(reinterpret_cast<const char*>(record.data()) + offset, size - 1);
}

struct LineMessage {
  uint32_t device, message;
  uintptr_t instance, first, second, third;
  bool onMainThread;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_ = this;
    mainThread_ = std::this_thread::get_id();
    home_ = MakeTempDir("telephony-service");
    ::setenv("HORALTA_HOME", home_.c_str(), 1);
    // Never this machine's own serial ports; a test points COM1 at its modem.
    for (int n = 1; n <= 4; ++n) {
      const std::string name = "HORALTA_COM" + std::to_string(n);
      ::setenv(name.c_str(), ("/nonexistent/horalta-com" + std::to_string(n)).c_str(), 1);
    }
    // The machine's serial ports are a recording of the test's own (none
    // until it writes one), never this machine's udev.
    ::setenv("HORALTA_SERIAL_DEVICES", RecordingPath().c_str(), 1);
    host_.size = sizeof host_;
    host_.post = &ServiceTest::PostTask;
    host_.context = this;
  }
  void TearDown() override {
    if (app_ != 0) lineShutdown(app_);
    RunQueued();
    current_ = nullptr;
    RemoveTree(home_);
  }

  // lineInitialize; the device count.
  uint32_t Initialize() {
    uint32_t count = 0;
    EXPECT_EQ(lineInitialize(&app_, &host_, &ServiceTest::Callback, "Linevox", &count), 0);
    return count;
  }
  std::string RecordingPath() const { return home_ + "/serial-devices"; }
  // Replaces the recorded serial devices at once, as udev sees a device
  // come or go.
  void RecordDevices(const std::string& text) const {
    const std::string next = RecordingPath() + ".new";
    FILE* f = std::fopen(next.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::rename(next.c_str(), RecordingPath().c_str());
  }
  void WriteLines(const std::string& text) const {
    FILE* f = std::fopen((home_ + "/lines.ini").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  uint32_t Open(uint32_t device, int32_t* result = nullptr) {
    uint32_t line = 0;
    const int32_t r = lineOpen(app_, device, &line, HORALTA_TAPI_VERSION_1_4, 0, 77,
                               LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, nullptr);
    if (result)
      *result = r;
    else
      EXPECT_EQ(r, 0);
    if (r == 0) lineSetStatusMessages(line, 0x00BFFFFF, 0x1FF);
    return line;
  }

  // Runs the tasks posted so far, on this thread.
  void RunQueued() {
    for (;;) {
      std::pair<void (*)(void*), void*> task;
      {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) return;
        task = queue_.front();
        queue_.pop_front();
      }
      task.first(task.second);
    }
  }
  size_t Queued() {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
  }
  // Pumps until cond holds; false after the (generous) time-out.
  bool PumpUntil(const std::function<bool()>& cond,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      RunQueued();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::optional<int32_t> WaitReply(int32_t request,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<int32_t> result;
    PumpUntil(
        [&] {
          for (const LineMessage& m : messages_)
            if (m.message == LINE_REPLY && m.first == uintptr_t(request))
              result = int32_t(uint32_t(m.second));
          return result.has_value();
        },
        timeout);
    return result;
  }
  // The call states reported for a call, in order.
  std::vector<uint32_t> States(uint32_t call) const {
    std::vector<uint32_t> states;
    for (const LineMessage& m : messages_)
      if (m.message == LINE_CALLSTATE && m.device == call) states.push_back(uint32_t(m.first));
    return states;
  }
  const LineMessage* LastState(uint32_t call) const {
    const LineMessage* last = nullptr;
    for (const LineMessage& m : messages_)
      if (m.message == LINE_CALLSTATE && m.device == call) last = &m;
    return last;
  }
  bool WaitState(uint32_t call, uint32_t state,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return PumpUntil(
        [&] {
          const LineMessage* m = LastState(call);
          return m && m->first == state;
        },
        timeout);
  }
  bool SawDeviceState(uint32_t line, uint32_t state) const {
    for (const LineMessage& m : messages_)
      if (m.message == LINE_LINEDEVSTATE && m.device == line && m.first == state) return true;
    return false;
  }
  HoraltaLineCallStatus CallStatus(uint32_t call) {
    HoraltaLineCallStatus status{};
    status.totalSize = sizeof status;
    EXPECT_EQ(lineGetCallStatus(call, &status), 0);
    return status;
  }
  // Drops a call and waits for it to go idle; then deallocates it.
  void DropAndFree(uint32_t call) {
    const int32_t drop = lineDrop(call, nullptr, 0);
    ASSERT_GT(drop, 0);
    EXPECT_EQ(WaitReply(drop), 0);
    EXPECT_TRUE(WaitState(call, LINECALLSTATE_IDLE));
    EXPECT_EQ(lineDeallocateCall(call), 0);
  }

  std::string home_;
  uint32_t app_ = 0;
  HoraltaLineHost host_{};
  std::vector<LineMessage> messages_;

 private:
  static void PostTask(void* context, void (*task)(void*), void* arg) {
    auto* self = static_cast<ServiceTest*>(context);
    std::lock_guard lock(self->queueMutex_);
    self->queue_.emplace_back(task, arg);
  }
  static void Callback(uint32_t device, uint32_t message, uintptr_t instance, uintptr_t first,
                       uintptr_t second, uintptr_t third) {
    ServiceTest* self = current_;
    self->messages_.push_back({device, message, instance, first, second, third,
                               std::this_thread::get_id() == self->mainThread_});
  }

  static inline ServiceTest* current_ = nullptr;
  std::thread::id mainThread_;
  std::mutex queueMutex_;
  std::deque<std::pair<void (*)(void*), void*>> queue_;
};

}  // namespace horalta::test
