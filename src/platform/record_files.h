#pragma once
// The logs the program writes in its own directories: opened for one write
// and never through a link planted in their place. The files it replaces
// whole (settings, history, journal) are written as whole_files.h says.
#include <string>

#include "horalta/common/whole_files.h"

namespace horalta {

// Append and ReadAppend add at the end (ReadAppend can also read what is
// there); Truncate empties the file first.
enum class RecordOpen { Append, ReadAppend, Truncate };

// Opens a log for writing, creating it when missing. A symbolic link at
// path is refused (not followed), and so is anything but a regular file (a
// FIFO there must not hang the program). -1 with `refusal` saying why.
int OpenRecordFile(const std::string& path, RecordOpen how, std::string& refusal);

}  // namespace horalta
