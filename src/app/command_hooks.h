#pragma once
// The commands whose windows come with the configuration dialog, the log
// viewer, the help window and the About box. The command table calls these;
// they live in config_dialog.cpp, open_log_file.cpp, help_window.cpp and
// about_dialog.cpp.
#include <string>

class QWidget;

namespace horalta {

struct Core;

// Command 259's dialog, modal; Configured becomes 1 when it is left with OK.
void RunConfigurationDialog(Core& core, QWidget* parent);
// Commands 268 and 269: open ProgramDir + name in a viewer. 0 opened,
// 1 the file does not exist, 2 no viewer could open it.
int OpenLogFile(Core& core, QWidget* parent, const std::string& name);
// Command 266: the help window at its index page.
void ShowHelpIndex(Core& core, QWidget* parent);
// The help window at one of its pages; false when the pages cannot be found.
bool ShowHelpPage(QWidget* parent, const std::string& page);
// The end of the program closes the help window.
void CloseHelp(Core& core);
// Command 260: the About box, modal.
void ShowAboutBox(Core& core, QWidget* parent);

}  // namespace horalta
