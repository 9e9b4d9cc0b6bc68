/*
 * Forwards a run's requests to the Telephony functions for the main window and keeps the per-run
 * state. The constructor publishes state and link in the Core, so both must outlive this object.
 */
#include "telephony/run_link.h"

#include "sync/core.h"
#include "telephony/telephony.h"

namespace horalta {

TelephonyRunLink::TelephonyRunLink(Core& core, TelephonyState& state) : core_(core), state_(state) {
  core_.telephony = &state_;
  core_.telephonyLink = this;
}

TelephonyRunLink::~TelephonyRunLink() {
  // A pointer that meanwhile names another link or state is left alone.
  if (core_.telephonyLink == this) core_.telephonyLink = nullptr;
  if (core_.telephony == &state_) core_.telephony = nullptr;
}

bool TelephonyRunLink::Open() { return OpenTelephony(core_, state_.MainWindow) != 0; }

bool TelephonyRunLink::PlaceRunCall() { return PlaceCall(core_, state_.MainWindow, 1) != 0; }

int TelephonyRunLink::EndCall() { return horalta::EndCall(core_); }

void TelephonyRunLink::RunArmed() {
  state_.RunBoxes.clear();
  state_.InRun = true;
}

void TelephonyRunLink::RunOver() { state_.InRun = false; }

}  // namespace horalta
