/*
 * Turns the command line into one Options value, or into a single error text, and builds the help
 * text. ParseOptions walks argv once from left to right and hands each value to a small strict
 * parser that returns a success flag or an empty optional. The first bad argument ends the walk,
 * so a caller sees either a complete Options or none. Number rules are reduced to bare digits by
 * DigitsOf before they are stored, for the default rows and the command line alike. Apart from
 * errno there is no shared state, and the functions can be called in any order.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "civil_time.h"

namespace modemsim {

namespace {

// Accepts a decimal number only if the whole text is used up and the value lies in lo..hi, both
// ends included. With 0..999, "45" gives 45, while "45ms" stops at 'm' and "1000" is over the
// limit, so both fail. On failure out keeps its old value.
bool ParseInt(const std::string& text, long long lo, long long hi, long long& out) {
  // Without this test an empty text would pass as 0: strtoll converts nothing, returns 0 and
  // leaves end on the terminator.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < lo || value > hi) return false;
  out = value;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" (a trailing Z allowed), read as UTC.
bool ParseUtc(const std::string& text, int64_t& out) {
  int y, mo, d, h, mi, s;
  char tail = 0;
  const int n =
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  // sscanf returns how many fields it filled: 6 for a time with no suffix, 7 when one more
  // character follows, which must then be Z. Text that breaks off early gives fewer than 6.
  if (n < 6 || (n == 7 && tail != 'Z')) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  // Whole days become seconds and the time of day is added: 01:02:03 contributes 3600 + 120 + 3 =
  // 3723. A seconds field of 60 was refused above, so a leap second cannot be named.
  out = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

// Matches the kind exactly, in lower case. Only drop carries a number, and dropSeconds is written
// for that kind alone; the other kinds leave the caller's value as it was.
std::optional<FaultKind> ParseFault(const std::string& text, int& dropSeconds) {
  if (text == "busy") return FaultKind::Busy;
  if (text == "noanswer") return FaultKind::NoAnswer;
  if (text == "nodialtone") return FaultKind::NoDialTone;
  if (text == "nocarrier") return FaultKind::NoCarrier;
  if (text == "garbage") return FaultKind::Garbage;
  if (text == "invalid") return FaultKind::Invalid;
  if (text == "midline") return FaultKind::Midline;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // "drop:5" passes "5" on, "drop:0" is allowed, and "drop:" alone fails because ParseInt refuses
  // an empty text.
  if (text.rfind("drop:", 0) == 0) {
    long long n;
    if (!ParseInt(text.substr(5), 0, 86400, n)) return std::nullopt;
    dropSeconds = static_cast<int>(n);
    return FaultKind::Drop;
  }
  return std::nullopt;
}

}  // namespace

// Keeps the digits in their order and drops everything else, so "0,55-12" becomes "05512". A text
// without digits gives an empty result, which callers have to handle.
std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // The cast matters where char is signed: isdigit is undefined for negative values other than
    // EOF.
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  return digits;
}

// Scalar options overwrite, so the last of several wins, while --service and --fault add a rule
// each time they appear.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
  for (int row = 0; row < kServiceCount; ++row) {
    options.services.push_back({DigitsOf(ServiceRowOf(row).number), row});
  }
  // Fetches the argument after the current one and moves i onto it, so the loop's own ++i then
  // steps past it. The next argument is taken whatever it looks like: "--link --log" sets the link
  // path to "--log". On nullptr the error is already set, and callers just return.
  auto value = [&](int& i, const char* name) -> const char* {
    if (i + 1 >= argc) {
      error = std::string(name) + " needs a value";
      return nullptr;
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad argument later in the line still yields an error
      // instead of the help.
      options.help = true;
    } else if (arg == "--link" || arg == "--log") {
      const char* v = value(i, arg.c_str());
      if (!v) return std::nullopt;
      (arg == "--link" ? options.linkPath : options.logPath) = v;
    } else if (arg == "--for") {
      const char* v = value(i, "--for");
      if (!v) return std::nullopt;
      char* end = nullptr;
      options.forSeconds = std::strtod(v, &end);
      // Written as a negated comparison so that "nan", which strtod accepts, is refused too. Zero
      // is refused because forSeconds uses it for no time limit. Fractions such as 2.5 are fine.
      if (*end != '\0' || !(options.forSeconds > 0)) {
        error = "--for needs a positive number of seconds";
        return std::nullopt;
      }
    } else if (arg == "--advance" || arg == "--delay" || arg == "--up-delay") {
      const char* v = value(i, arg.c_str());
      if (!v) return std::nullopt;
      // The three delays share one range. They are stored as optionals, so an explicit 0 stays
      // distinct from an option that was not given.
      if (!ParseInt(v, 0, 999, n)) {
        error = arg + " needs milliseconds from 0 to 999";
        return std::nullopt;
      }
      (arg == "--advance" ? options.advanceMs
       : arg == "--delay" ? options.delayMs
                          : options.upDelayMs) = static_cast<int>(n);
    } else if (arg == "--season") {
      const char* v = value(i, "--season");
      if (!v) return std::nullopt;
      const std::string s = v;
      if (s == "summer") {
        options.season = Season::Summer;
      } else if (s == "winter") {
        options.season = Season::Winter;
      } else if (s == "auto") {
        options.season = Season::Auto;
      } else {
        error = "--season is summer, winter or auto";
        return std::nullopt;
      }
    } else if (arg == "--speed") {
      const char* v = value(i, "--speed");
      if (!v) return std::nullopt;
      // Any whole number in the range is taken, not just the usual modem rates. The lower bound
      // also keeps out 0, which in Options means each row's own rate.
      if (!ParseInt(v, 300, 115200, n)) {
        error = "--speed needs a line rate from 300 to 115200";
        return std::nullopt;
      }
      options.speed = static_cast<int>(n);
    } else if (arg == "--shift") {
      const char* v = value(i, "--shift");
      if (!v) return std::nullopt;
      // The limits exceed what 32 bits hold (about 2.1 billion), so the value must stay 64 bits
      // wide all the way into shiftSeconds. Negative shifts are allowed.
      if (!ParseInt(v, -4000000000LL, 4000000000LL, n)) {
        error = "--shift needs whole seconds";
        return std::nullopt;
      }
      options.shiftSeconds = n;
    } else if (arg == "--modem") {
      const char* v = value(i, "--modem");
      if (!v) return std::nullopt;
      const std::string s = v;
      if (s == "silent") {
        options.modem = ModemKind::Silent;
      } else if (s == "error") {
        options.modem = ModemKind::Error;
      } else if (s == "normal") {
        options.modem = ModemKind::Normal;
      } else {
        error = "--modem is normal, silent or error";
        return std::nullopt;
      }
    } else if (arg == "--service" || arg == "--fault") {
      const char* v = value(i, arg.c_str());
      if (!v) return std::nullopt;
      const std::string s = v;
      const size_t eq = s.rfind('=');
      // Splits at the last '='. A missing '=' and a left side without digits both end up as empty
      // digits and share one error. Such a rule must not be stored: every dialed string ends with
      // the empty string, so it would match them all. Past this check eq is a real position, and
      // eq + 1 can be used below.
      const std::string digits = eq == std::string::npos ? "" : DigitsOf(s.substr(0, eq));
      if (digits.empty()) {
        error = arg + " needs NUMBER=" + (arg == "--service" ? "ROW" : "KIND");
        return std::nullopt;
      }
      // Only the digits are set here; row starts at -1 and fault at None. Each branch fills in its
      // own half, so a service rule keeps fault None and a fault rule keeps row -1.
      NumberRule rule{digits};
      if (arg == "--service") {
        const auto row = ParseRow(s.substr(eq + 1));
        if (!row) {
          error = "--service row must be 0 to 4";
          return std::nullopt;
        }
        rule.row = *row;
        options.services.push_back(rule);
      } else {
        const auto fault = ParseFault(s.substr(eq + 1), rule.dropSeconds);
        if (!fault) {
          error = "unknown fault '" + s.substr(eq + 1) + "'";
          return std::nullopt;
        }
        rule.fault = *fault;
        options.faults.push_back(rule);
      }
    } else if (arg == "--print-line") {
      // This option takes two values, so it checks for both itself instead of using the helper.
      // With the option at index 1, argc must be at least 4.
      if (i + 2 >= argc) {
        error = "--print-line needs ROW and a UTC time";
        return std::nullopt;
      }
      const auto row = ParseRow(argv[i + 1]);
      if (!row || !ParseUtc(argv[i + 2], options.printSecond)) {
        error = "--print-line needs a row 0 to 4 and YYYY-MM-DDTHH:MM:SSZ";
        return std::nullopt;
      }
      // Set only once both values have parsed, since main takes a present printRow as the request
      // to print a line.
      options.printRow = *row;
      i += 2;
    } else {
      // There are no positional arguments, and the joined form "--link=PATH" lands here as well.
      error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
  }
  return options;
}

std::string HelpText() {
  std::string text =
      "Usage: horalta-modemsim [OPTION]...\n"
      "A Hayes modem with the dial-up time services behind it, on a pseudo-terminal.\n"
      "The first line of standard output is the device path; open it as the modem's\n"
      "serial port. Runs until killed (SIGTERM, SIGINT, SIGHUP) or for --for seconds.\n"
      "\n"
      "Options:\n"
      "  --link PATH          also make PATH a symbolic link to the device (removed at exit)\n"
      "  --log FILE           write a transcript: every byte received and sent, with the\n"
      "                       real time to the microsecond and the modem state\n"
      "  --for SECONDS        stop after SECONDS\n"
      "  --advance MS         how early the services send the on-time mark until the\n"
      "                       caller's echo has measured the line (default: each\n"
      "                       service's own, 45 for NIST, 50 European)\n"
      "  --delay MS           line and modem delay added to every byte a service sends\n"
      "                       (default: equal to the advance, so marks arrive on the second)\n"
      "  --up-delay MS        the same delay for the bytes the caller sends during a call:\n"
      "                       they reach the service that much after the simulator reads\n"
      "                       them (default: equal to --delay)\n"
      "  --season S           summer, winter or auto (default: by the date in the\n"
      "                       service's zone)\n"
      "  --speed RATE         line rate of every service: CONNECT RATE and the pacing of\n"
      "                       the characters (default: 9600 NIST, 1200 the European rows)\n"
      "  --shift SECONDS      the services send the machine's time plus SECONDS (to try a\n"
      "                       midnight or a summer-time change); marks stay on the second\n"
      "  --service NUMBER=ROW dialing NUMBER reaches service ROW (0 to 4), as do:\n";
  // These lines are built from the service table and follow it when a number or country changes.
  // The surrounding text is literal, including "0 to 4", the defaults and the fault kinds, and has
  // to be kept in step with the parser by hand.
  for (int row = 0; row < kServiceCount; ++row) {
    text += "                         " + std::to_string(row) + "  " + ServiceRowOf(row).number +
            "  " + ServiceRowOf(row).country + "\n";
  }
  text +=
      "                       A dialed string reaches a number when its digits end with\n"
      "                       the number's digits, so any prefix (outside line, country\n"
      "                       code) still reaches it. Other numbers give NO CARRIER.\n"
      "  --fault NUMBER=KIND  make dialing NUMBER misbehave; KIND is one of\n"
      "                         busy        BUSY (NO CARRIER below X3)\n"
      "                         noanswer    NO ANSWER after S7 seconds of ringing\n"
      "                         nodialtone  NO DIALTONE after S6 seconds (X2 and X4)\n"
      "                         nocarrier   answered, but NO CARRIER after S7 seconds\n"
      "                         drop:N      connect, send N seconds of codes, NO CARRIER\n"
      "                         garbage     connect, then lines of random printable bytes\n"
      "                         invalid     connect, then well-formed lines without a code\n"
      "                         midline     connect in the middle of a line\n"
      "  --modem KIND         normal (default), silent (never answers anything) or error\n"
      "                       (answers every command with ERROR)\n"
      "  --print-line ROW UTC print the line service ROW sends for the second UTC\n"
      "                       (YYYY-MM-DDTHH:MM:SSZ) and exit\n"
      "  --help               show this text\n"
      "\n"
      "The modem: E, V, Q, X0-X4, Z (about 1 s of reset), &F, &W, H, O, I, S registers\n"
      "(Sn=v, Sn?), A/, D with T P W , @ ! ; modifiers, the +++ escape with the S12\n"
      "guard time before and after it, and any character during dialing aborting the\n"
      "call with NO CARRIER. NIST hangs up after 40 s of connection; the European\n"
      "services send until the caller hangs up.\n"
      "\n"
      "The echo: a caller that sends a line's mark character (NIST's OTM, column 78\n"
      "of the European code) back within 0.5 s of its arrival lets the service time\n"
      "the round trip: the delay down, the caller's turn-around and the delay up.\n"
      "Once three marks have been echoed, the lines that follow end in # instead of *\n"
      "and are sent half the round trip early (the median of the latest three), as\n"
      "the services do; a caller that does not echo keeps * and the fixed advance.\n"
      "The transcript logs every echo and round trip. Other text sent while\n"
      "connected is ignored.\n"
      "\n"
      "DTR cannot be signalled on a pseudo-terminal: its modem-control ioctls fail\n"
      "with ENOTTY. Closing the device stands in for dropping DTR: the call is hung\n"
      "up, as a serial port that lowers DTR on close does with &D2. The simulator\n"
      "keeps the device open itself, so the other side may close and reopen it\n"
      "between calls; at each close it also clears an exclusive-use flag (TIOCEXCL)\n"
      "and drops unread input, as the last close of a serial port would.\n";
  return text;
}

}  // namespace modemsim
