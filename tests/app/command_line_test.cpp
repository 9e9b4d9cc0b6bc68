/*
 * Runs a table of argument lists through ParseCommandLine and compares the action it settles on
 * with the one wanted. The other fields of the result are compared only under the action that uses
 * them, so a row's remaining columns are plain fillers.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace horalta {
namespace {

TEST(CommandLine, ReadsEachForm) {
  using A = CommandLine::Action;
  struct Case {
    std::vector<std::string> args;
    A action;
    int command;
    bool minimized;
  } cases[] = {
      {{}, A::Run, 0, false},
      {{"--minimized"}, A::Run, 0, true},
      {{"--sync"}, A::HandOff, 256, false},
      {{"--correct"}, A::HandOff, 257, false},
      {{"--quit"}, A::HandOff, 258, false},
      {{"--quit", "--quit"}, A::HandOff, 258, false},
      {{"--status"}, A::Status, 0, false},
      {{"--status", "--status"}, A::Status, 0, false},
      {{"--status", "--sync"}, A::Error, 0, false},
      {{"--quit", "--status"}, A::Error, 0, false},
      {{"--start", "--status"}, A::Error, 0, false},
      {{"--help"}, A::Help, 0, false},
      {{"-h"}, A::Help, 0, false},
      {{"--version"}, A::Version, 0, false},
      {{"--sync", "--quit"}, A::Error, 0, false},
      {{"--bogus"}, A::Error, 0, false},
      {{"sync"}, A::Error, 0, false},
      {{"--start", "--sync"}, A::HandOff, 256, false},
      {{"--correct", "--start"}, A::HandOff, 257, false},
      {{"--start"}, A::Error, 0, false},
      {{"--start", "--quit"}, A::Error, 0, false},
      // Qt's own options are left to Qt, with their values.
      {{"-platform", "offscreen", "--minimized"}, A::Run, 0, true},
      {{"--platform=offscreen"}, A::Run, 0, false},
      {{"-style", "fusion", "--sync"}, A::HandOff, 256, false},
      {{"-reverse"}, A::Run, 0, false},
      {{"-platform"}, A::Error, 0, false},
      {{"-reverse=1"}, A::Error, 0, false},
      {{"-platformx", "offscreen"}, A::Error, 0, false},
      // The drift CSV goes alone (Qt's options aside).
      {{"--drift-csv"}, A::DriftCsv, 0, false},
      {{"-platform", "offscreen", "--drift-csv"}, A::DriftCsv, 0, false},
      {{"--drift-csv", "--sync"}, A::Error, 0, false},
      {{"--minimized", "--drift-csv"}, A::Error, 0, false},
      {{"--drift-csv", "--start"}, A::Error, 0, false},
      {{"--drift-csv", "--bogus"}, A::Error, 0, false},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    // The rows share the same checks below, so a failure is told apart only by the argument list
    // this adds to its message.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(line.action, c.action);
    if (c.action == A::HandOff) {
      EXPECT_EQ(line.command, c.command);
      // The table has no column for this flag; it is read off the row, which must have "--start"
      // first or last. {"--correct", "--start"} gives true through back(), {"--sync"} gives false.
      // Hand-off rows have at least one argument, so args[0] exists.
      EXPECT_EQ(line.startWhenNoneRuns, c.args[0] == "--start" || c.args.back() == "--start");
    }
    if (c.action == A::Run) {
      EXPECT_EQ(line.minimized, c.minimized);
    }
    // The wording is left open, but a refusal must say something.
    if (c.action == A::Error) {
      EXPECT_FALSE(line.error.empty());
    }
  }
}

}  // namespace
}  // namespace horalta
