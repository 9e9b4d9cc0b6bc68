#pragma once
// A scripted Desktop for component tests: records every call (from any
// thread) and answers message boxes from a queue, IDOK when it is empty.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace horalta::test {

struct BoxCall {
  std::string caption;
  std::string text;
  BoxIcon icon;
  BoxButtons buttons;
  bool systemModal;
  void* owner;  // the window that owns it; none: the main window
};

class FakeDesktop : public Desktop {
 public:
  void EnableCommand(int command, bool enabled) override;
  void CheckCommand(int command, bool checked) override;
  int MessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                 BoxButtons buttons, bool systemModal) override;
  int OwnedMessageBox(void* owner, const std::string& caption, const std::string& text,
                      BoxIcon icon, BoxButtons buttons) override;
  void Beep() override;
  void SetTitle(const std::string& title) override;
  bool IsMinimized() override;
  void Repaint() override;
  void RefreshDisplay(bool animate) override;
  void ShowStatus() override;
  void BringToFront() override;
  void PostCommand(int command, int param) override;
  // Tasks wait in a queue that WaitForEvents (or RunPendingTasks) runs.
  void PostTask(std::function<void()> task) override;
  // Runs the first queued task; with none, waits up to maxMs for one.
  void WaitForEvents(int maxMs) override;
  bool StartWindowTimer(int periodMs) override;
  void KillWindowTimer() override;
  void MoveToTray() override;
  void Trace(const std::string& line) override;

  // Script: answers for the next boxes, in order; whether timers can be made.
  void QueueAnswer(int answer);
  void SetTimerFails(bool fails);
  void SetMinimized(bool minimized);
  // Called while a box is "on screen" (to test what happens meanwhile).
  std::function<void(const BoxCall&)> onBox;
  // Called at each WaitForEvents before it looks at the queue (to post
  // what would arrive meanwhile).
  std::function<void()> onWait;
  // Runs the queued tasks, and those they queue, until none is left; the
  // number run.
  int RunPendingTasks();
  size_t PendingTasks() const;
  int Waits() const;

  // Records.
  std::vector<BoxCall> Boxes() const;
  std::vector<std::pair<int, int>> PostedCommands() const;
  // Takes the posted commands recorded so far and forgets them.
  std::vector<std::pair<int, int>> TakePostedCommands();
  int Beeps() const;
  int Repaints() const;
  int Refreshes() const;
  int StatusShows() const;
  int TimerPeriod() const;  // 0 when no window timer runs
  int TimerStarts() const;
  bool Enabled(int command) const;  // true unless disabled
  bool Checked(int command) const;
  std::string Title() const;
  int TrayMoves() const;
  std::vector<std::string> Traces() const;

 private:
  int Box(const BoxCall& call);

  mutable std::mutex mu_;
  std::deque<int> answers_;
  std::vector<BoxCall> boxes_;
  std::vector<std::pair<int, int>> posted_;
  std::map<int, bool> enabled_, checked_;
  std::vector<std::string> traces_;
  std::deque<std::function<void()>> tasks_;
  std::condition_variable taskPosted_;
  int waits_ = 0;
  std::string title_;
  int beeps_ = 0, repaints_ = 0, refreshes_ = 0, statusShows_ = 0, timerPeriod_ = 0,
      timerStarts_ = 0, trayMoves_ = 0;
  bool timerFails_ = false, minimized_ = false;
};

}  // namespace horalta::test
