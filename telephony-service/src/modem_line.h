#pragma once
// The modem of a line device while the device has an open line: its serial
// device and the thread that drives it. The program's requests (make a
// call, dial more, drop) queue here and the thread carries them out with AT
// commands, one at a time, moving the call through its states and posting
// a LINE_CALLSTATE for each, and a LINE_REPLY when a request is done:
//
//   ATZ (twice at most), the init string, then ATD, T unless the number
//   says T or P, and the number. A number ending in ';' leaves the modem in
//   command state, off hook, for the next part.
//   DIALTONE while the modem is made ready, DIALING with the ATD, PROCEEDING
//   once the whole number is out, then by the modem's result:
//     CONNECT      CONNECTED
//     BUSY         BUSY
//     NO ANSWER    DISCONNECTED, LINEDISCONNECTMODE_NOANSWER
//     NO DIALTONE  DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE
//     NO CARRIER   IDLE (the carrier never came or was lost)
//     ERROR        DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN
//   A modem that does not answer the reset or the init string fails the
//   request with LINEERR_OPERATIONFAILED; the call is then idle.
//   Drop: a dial is aborted by a character, a connected modem is escaped
//   with +++ between guard times; then ATH0, and the call goes IDLE.
//
// The thread reads the device byte by byte and only while it waits for a
// modem's answer, and stops at the carriage return of the CONNECT line: what
// follows belongs to the program, which reads the device through the
// descriptor lineGetID hands over. Otherwise the thread only watches the
// device, without reading, for a hang-up (a USB modem unplugged, the
// simulator gone): the call goes DISCONNECTED, every open line hears
// LINEDEVSTATE_DISCONNECTED, and the device is closed, to be opened again
// by the next call. On a real serial line it also watches the carrier of a
// connected call, whose loss ends the call (DISCONNECTED, NORMAL).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "line_file.h"
#include "line_registry.h"
#include "modem_port.h"

namespace horalta::service {

// A call, shared by the registry, which hands out its handle, and the
// modem's thread, which moves it on. Guarded by ServiceMutex.
struct CallRecord {
  uint32_t handle = 0;
  uint32_t app = 0;
  uint32_t line = 0;  // the line handle that made it
  uint32_t device = 0;
  uintptr_t instance = 0;  // that line's callback instance
  uint32_t state = LINECALLSTATE_DIALTONE;
  uint32_t mode = 0;
  bool canDial = false;  // the modem waits, off hook, for the next part
  char dialMode = 0;     // 'T' or 'P', from the first part; later parts keep it
  bool busy = false;     // a request of the call is under way
};

class ModemLine {
 public:
  explicit ModemLine(uint32_t device);
  // Starts the thread; false when it cannot be had.
  bool Start();
  // Stops the thread, which hangs up a call quickly, and closes the device.
  // Call without ServiceMutex held once started.
  ~ModemLine();
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  // The rest only with ServiceMutex held.
  ModemPort::OpenStatus OpenDevice(const LineSettings& settings);
  bool HasDevice() const { return port_ != nullptr; }
  std::string DevicePath() const { return port_ ? port_->Path() : std::string(); }
  // A duplicate of the device's descriptor (close-on-exec), or -1.
  int DuplicateDevice() const;
  // The call that is not idle, if any.
  std::shared_ptr<CallRecord> ActiveCall() const;

  void MakeCall(uint32_t request, std::shared_ptr<CallRecord> call, std::string number,
                LineSettings settings);
  void Dial(uint32_t request, std::shared_ptr<CallRecord> call, std::string number);
  void Drop(uint32_t request, std::shared_ptr<CallRecord> call);

 private:
  enum class Kind { MakeCall, Dial, Drop, Stop };
  struct Request {
    Kind kind;
    uint32_t id = 0;
    std::shared_ptr<CallRecord> call;
    std::string number;
    LineSettings settings;
  };
  enum class Got { Line, Timeout, Gone, Abort };
  enum class Result { None, Ok, Connect, Ring, NoCarrier, Error, NoDialTone, Busy, NoAnswer };
  // What ends a wait besides its answer: a drop or close, or only a close.
  enum class AbortOn { DropOrStop, Stop };
  using Deadline = ModemPort::Deadline;

  void Submit(Request request);
  void Run();
  bool Next(Request& request);
  void WaitIdle();
  void RunMakeCall(Request& request);
  void RunDial(Request& request);
  void RunDrop(Request& request);
  void HangUpForClose();

  Got ReadLine(std::string& line, Deadline deadline, AbortOn abort);
  Got Pause(std::chrono::milliseconds time, AbortOn abort);
  Got Command(const std::string& command, Result& result, std::chrono::milliseconds timeout,
              AbortOn abort);
  static Result Classify(const std::string& line);
  bool Aborted(AbortOn abort);
  void DrainWake();
  void Vanished(std::shared_ptr<CallRecord> call, uint32_t pendingRequest);

  // Each with the lock held; messages collected for posting.
  void SetState(CallRecord& call, uint32_t state, uint32_t mode, Messages& out);
  void Reply(const CallRecord& call, uint32_t request, int32_t result, Messages& out);

  const uint32_t device_;
  std::unique_ptr<ModemPort> port_;  // set by the main thread, cleared by ours
  std::deque<Request> queue_;
  std::shared_ptr<CallRecord> call_;  // the call of the last MakeCall
  int wakeFd_ = -1;
  // The thread's own: the modem's conversation.
  bool offHook_ = false;
  bool online_ = false;
  bool watchCarrier_ = false;
  std::string partial_;  // an answer line not yet complete
  std::thread thread_;
};

}  // namespace horalta::service
