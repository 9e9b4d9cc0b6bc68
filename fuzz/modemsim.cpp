// The simulator's command line and its modem: any arguments, and any bytes
// from the caller at any pace, with the calls they dial run on for a while.
//
// Input: the arguments, one a line, up to a zero byte; then steps of one
// byte of time (the milliseconds to move on are its square; 255 is the
// caller closing the port), one byte of length and that many bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hayes_modem.h"
#include "options.h"
#include "services.h"

using namespace modemsim;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kStart = 1797588000LL * 1000000000LL;  // 2026-12-18 10:00 UTC
constexpr size_t kMostArguments = 32;
constexpr size_t kMostOutput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  std::string_view args = input.substr(0, zero);
  std::string_view steps = zero == std::string_view::npos ? "" : input.substr(zero + 1);

  std::vector<std::string> words = {"horalta-modemsim"};
  while (!args.empty() && words.size() < kMostArguments) {
    const size_t nl = args.find('\n');
    words.emplace_back(args.substr(0, nl));
    args = nl == std::string_view::npos ? "" : args.substr(nl + 1);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::string error;
  const std::optional<Options> options = ParseOptions(int(words.size()), argv.data(), error);
  if (!options) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  if (options->printRow) {
    const int row = *options->printRow;
    if (row < 0 || row > 4) std::abort();
    const int advance = options->advanceMs.value_or(ServiceRowOf(row).advanceMs);
    for (char mark : {'*', '#'}) {
      if (TimeCodeLine(row, options->printSecond, options->season, advance, mark).empty())
        std::abort();
    }
    return 0;
  }

  size_t written = 0;
  HayesModem modem(
      *options, [&](std::string_view bytes, int64_t) { written += bytes.size(); }, nullptr);
  int64_t now = kStart;
  while (steps.size() >= 2 && written < kMostOutput) {
    const uint8_t pace = uint8_t(steps[0]);
    const size_t length = std::min<size_t>(uint8_t(steps[1]), steps.size() - 2);
    const std::string_view bytes = steps.substr(2, length);
    steps.remove_prefix(2 + length);
    if (pace == 255) {
      modem.CallerClosed(now);
      continue;
    }
    now += int64_t(pace) * pace * kNsPerMs;
    modem.Advance(now);
    modem.Receive(bytes, now);
    modem.StateName();
  }
  // What was dialed runs on for a minute of its time.
  const int64_t end = now + 60 * 1000 * kNsPerMs;
  for (int i = 0; i < 4000 && written < kMostOutput; ++i) {
    const int64_t next = modem.NextDeadline();
    if (next > end) break;
    now = std::max(now, next);
    modem.Advance(now);
  }
  return 0;
}
