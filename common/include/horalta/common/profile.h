#pragma once
// Our INI profile: the reader and writer of ZEB.INI and of the Telephony
// service's own files. Sections and keys are matched
// without regard to case; a missing key gives the caller's default, a key
// present with an empty value reads as empty text; values are cut to the
// caller's buffer; integers are an optional sign and the leading digits. A
// write replaces the value in place or appends the key (creating the section),
// and keeps every other line of the file (other sections and keys, comments,
// blank lines) as it was.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horalta {

class Profile {
 public:
  // Reads the whole file. A file that is missing, unreadable or a directory
  // reads as an empty profile, so every key takes its default.
  static Profile Load(const std::string& path);
  // The same, but nullopt for a file that is missing or cannot be read,
  // for a caller that tells those apart from an empty file.
  static std::optional<Profile> Read(const std::string& path);
  // Parses profile text (LF or CRLF line ends, as its first line has them).
  static Profile FromText(std::string_view text);

  // The raw value of the first key of that name in the section, trimmed of
  // surrounding blanks and cut at a NUL byte; nullopt when there is none.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The sections, in file order, each once: a name given again (in any
  // case) is the first one's section, spelled as there.
  std::vector<std::string> Sections() const;
  // The keys of the section and their values (as Find gives them), in file
  // order, each key once: the first of a key given twice counts.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
  // The value cut to bufferSize - 1 bytes (and trimmed again), or fallback
  // (cut the same way) when the key is missing.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        size_t bufferSize) const;
  // An optional sign and the leading decimal digits, held to the int range;
  // no digits read as 0; a missing key or an empty value gives fallback.
  int GetInt(std::string_view section, std::string_view key, int fallback) const;

  // Replaces the value of the first key of that name, or appends the key to
  // the section, creating the section at the end when it is missing. A line
  // break in the value ends it there, so a value cannot add lines; the value
  // is written trimmed, as it reads back.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // The file's text, with the line ends the file was read with (LF for a
  // new file).
  std::string Text() const;
  // Writes the whole text to a temporary file beside the file and renames it
  // over the file, so the old file stays whole until the new one is
  // complete. A symbolic link at path is kept: the file it leads to is
  // written (run as root, only a link of root's to a file of root's; any
  // other fails). A file without a write bit for us is left alone (root
  // too), and an existing file keeps its mode. False (and the old file
  // untouched) when that fails.
  bool Save(const std::string& path) const;

 private:
  struct Line {
    std::string text;  // without its line end
  };
  // Index of the first line after the header of each section of that name.
  std::vector<size_t> SectionStarts(std::string_view section) const;
  // End (exclusive) of the section whose body starts at start.
  size_t SectionEnd(size_t start) const;
  // The line of the first such key, or npos.
  size_t FindKeyLine(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
  bool crlf_ = false;
};

// Parses an integer the way the profile reads one: optional leading blanks,
// an optional sign, the leading digits; saturates at the int range.
int ParseProfileInt(std::string_view text);

// One value read straight from a file (a fresh read each call).
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t bufferSize);
int ReadProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int fallback);
// One value written into a file (read, changed, saved whole).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// The device path of COM port n (1 to 4): HORALTA_COMn from the environment,
// else COMn of the [Ports] section of the settings file, else /dev/ttyS(n-1).
// The environment wins so that a test or script that points the ports
// elsewhere is never overridden by a user's file. Empty for n outside 1..4.
// The [Ports] section is only read, never written.
std::string PortPath(const std::string& settingsPath, int n);

}  // namespace horalta
