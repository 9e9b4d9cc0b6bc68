// Placeholders for the commands whose windows are not built yet: each does
// nothing, so choosing the entry is harmless. The configuration, log, help
// and About topics replace these definitions with their own.
#include "app/command_hooks.h"

namespace horalta {

void RunConfigurationDialog(Core&, QWidget*) {}
int OpenLogFile(Core&, QWidget*, const std::string&) { return 0; }
void ShowHelpIndex(Core&, QWidget*) {}
void CloseHelp(Core&) {}
void ShowAboutBox(Core&, QWidget*) {}

}  // namespace horalta
