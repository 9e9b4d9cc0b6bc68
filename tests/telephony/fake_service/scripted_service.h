#pragma once
// A scripted Telephony service for the call-control and settings tests:
// every function of the interface, answering from the script below, with a
// record of what the program asked. The test finds the script in the loaded
// library (FakeTelephonyService) and posts the service's messages through
// the host the program handed over, as the real service does.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "horalta/telephony_abi.h"

namespace fake_telephony {

struct Line {
  std::string name = "Fake modem";
  uint32_t nameFormat = STRINGFORMAT_ASCII;
  bool named = true;
  uint32_t lowVersion = HORALTA_TAPI_VERSION_1_4;
  uint32_t highVersion = HORALTA_TAPI_VERSION_1_4;
  uint32_t bearerModes = LINEBEARERMODE_VOICE;
  uint32_t mediaModes = LINEMEDIAMODE_DATAMODEM;
  uint32_t lineFeatures = LINEFEATURE_MAKECALL;
  uint32_t devCapFlags =
      LINEDEVCAPFLAGS_DIALBILLING | LINEDEVCAPFLAGS_DIALQUIET | LINEDEVCAPFLAGS_DIALDIALTONE;
  uint32_t capsNeeded = 0;  // more than the fixed part: the caps record asks for it
  int32_t openResult = 0;
  uint32_t addressFeatures = LINEADDRFEATURE_MAKECALL;
  uint32_t addrCapFlags = LINEADDRCAPFLAGS_PARTIALDIAL;
  int32_t lineIdResult = 0;  // lineGetID of the line
  std::string provider;      // the modem and its device; empty: none given
  int32_t iconResult = 0;
  std::vector<uint8_t> config{1, 2, 3};
};

struct Location {
  uint32_t id;
  std::string name;
  uint32_t countryId;
  std::string cityCode;
  uint32_t cardId;
};

struct Card {
  uint32_t id;
  std::string name;
};

struct Country {
  uint32_t id;
  uint32_t code;
  std::string name;
};

struct Service {
  // lineInitialize answers these in turn, then 0.
  std::deque<int32_t> initializeResults;
  int32_t shutdownResult = 0;
  std::vector<Line> lines{Line{}};

  // lineMakeCall, lineDial and lineDrop answer a new request identifier, or
  // the next of these when one is queued; the reply posted is the next of
  // replies (0 when none is queued). autoReply off posts no reply at all.
  std::deque<int32_t> requestResults;
  std::deque<int32_t> replies;
  bool autoReply = true;
  bool dropGoesIdle = true;  // lineDrop's reply is followed by the idle state
  uint32_t callState = 0;
  uint32_t callFeatures = LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP;
  int callFd = -1;  // a copy is handed out by lineGetID of the call
  uint32_t callIdNeeded = 0;
  int32_t callStatusResult = 0;

  int32_t translateResult = 0;
  std::string dialable;  // empty: the number as given
  std::string displayable;
  uint32_t translateNeeded = 0;

  std::vector<Location> locations;
  uint32_t currentLocation = 0;
  std::vector<Card> cards;
  uint32_t translateCapsNeeded = 0;
  std::vector<Country> countries;

  std::vector<uint8_t> editedConfig{9, 8, 7, 6};
  uint32_t editNeededOnce = 0;  // the first edit asks for this much room

  // What the program asked, one text per call: "lineMakeCall 123;".
  std::vector<std::string> calls;
  // The total size of each record the program offered: "lineGetDevCaps 1264".
  std::vector<std::string> offered;
  std::vector<uint8_t> setConfig;
  uint32_t setConfigDevice = 0xFFFFFFFF;
  std::vector<std::string> translated;  // the numbers given to lineTranslateAddress

  uint32_t app = 0;
  HoraltaLineHost host{};
  HoraltaLineCallback callback = nullptr;
  uint32_t call = 0;
  uint32_t nextHandle = 100;
  int32_t nextRequest = 1;
  // Runs at the end of each function, with its name (to post what follows).
  std::function<void(const std::string&)> after;

  // Queues a message for the program's callback on its main loop.
  void Post(uint32_t device, uint32_t message, uintptr_t first, uintptr_t second = 0,
            uintptr_t third = 0);
  void PostCallState(uint32_t state, uint32_t mode = 0) {
    callState = state;
    Post(call, LINE_CALLSTATE, state, mode, 0);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

struct Message {
  HoraltaLineCallback callback;
  uint32_t device, message;
  uintptr_t first, second, third;
};

inline void Deliver(void* arg) {
  const Message* m = static_cast<Message*>(arg);
  m->callback(m->device, m->message, 0, m->first, m->second, m->third);
  delete m;
}

inline void Service::Post(uint32_t device, uint32_t message, uintptr_t first, uintptr_t second,
                          uintptr_t third) {
  if (!host.post || !callback) return;
  host.post(host.context, Deliver, new Message{callback, device, message, first, second, third});
}

}  // namespace fake_telephony

extern "C" fake_telephony::Service* FakeTelephonyService();
