#pragma once
// What the dialing-properties dialog shares with the exported functions.
namespace horalta::service {

// Tells every initialised application that the dialing data changed
// (LINE_LINEDEVSTATE, LINEDEVSTATE_TRANSLATECHANGE, device 0).
void AnnounceTranslateChange();

}  // namespace horalta::service
