#pragma once
// The desktop's program for text files, as GIO resolves it (the user's and
// the system's mimeapps lists and desktop files, as the desktop itself
// reads them). Kept apart from the Qt sources: GLib's headers and Qt's
// keywords do not mix.
#include <string>

namespace horalta {

// Opens path with the default program for text/plain; false when there is
// none or it cannot be started. program names it (its executable) either way.
bool OpenWithTextProgram(const std::string& path, std::string& program);

}  // namespace horalta
