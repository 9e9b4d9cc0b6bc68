#pragma once
// What a run asks of the Telephony binding: it dials a run's call through
// it and tells it when a run is armed and when it is over. The binding
// (telephony/run_link.h) installs one in the Core; without one a run has no
// Telephony.

namespace horalta {

class TelephonyLink {
 public:
  virtual ~TelephonyLink() = default;
  // Starts Telephony for the main window; false on failure.
  virtual bool Open() = 0;
  // Places the run's call: true while its number is being dialed.
  virtual bool PlaceRunCall() = 0;
  // Ends the call and closes the line; 1, or 0 when the call's status could
  // not be read.
  virtual int EndCall() = 0;
  // A run was armed: each box of its attempts is shown once. And the run
  // is back in the idle mode.
  virtual void RunArmed() = 0;
  virtual void RunOver() = 0;
};

}  // namespace horalta
