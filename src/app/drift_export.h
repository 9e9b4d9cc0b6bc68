#pragma once
// horalta --drift-csv: the drift view's data on standard output, read from
// the files alone, so that it runs beside a running Horalta without a
// window or the single-instance lock.

namespace horalta {

// The exit status: 0, or 1 when the output could not be written.
int PrintDriftCsv();

}  // namespace horalta
