#pragma once
// The binding's side of the run's link: made beside a Core with the
// Telephony state it serves, it installs both in the Core for as long as it
// lives. The run's call goes to the main window's line (TelephonyState::
// MainWindow).
#include "sync/telephony_link.h"

namespace horalta {

struct Core;
struct TelephonyState;

class TelephonyRunLink final : public TelephonyLink {
 public:
  TelephonyRunLink(Core& core, TelephonyState& state);
  ~TelephonyRunLink() override;
  TelephonyRunLink(const TelephonyRunLink&) = delete;
  TelephonyRunLink& operator=(const TelephonyRunLink&) = delete;

  bool Open() override;
  bool PlaceRunCall() override;
  int EndCall() override;
  void RunArmed() override;
  void RunOver() override;

 private:
  Core& core_;
  TelephonyState& state_;
};

}  // namespace horalta
