#include "app/drift_export.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "app/settings_file.h"
#include "correction/drift_data.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "sync/core.h"
#include "sync/run_history.h"

namespace horalta {

int PrintDriftCsv() {
  // The date order of the log's lines and the aberration limit come from
  // the settings; nothing is written back.
  Core core;
  core.settingsPath = SettingsFilePath();
  core.programDir = ProgramDirectory();
  LoadSettings(core, {});
  const std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
  const DriftData data =
      BuildDriftData(ReadDriftSources(core), std::numeric_limits<int64_t>::min(), clock->NowNs());
  const std::string csv = DriftCsv(data);
  if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
    std::perror("horalta: standard output");
    return 1;
  }
  return 0;
}

}  // namespace horalta
