/*
 * Stands in for the desktop by noting calls in counters, lists and maps, and by answering from
 * values the test has set. One mutex guards this state, so calls may come from several threads,
 * and the list getters return copies. Tasks are the exception to mere recording: PostTask queues
 * them, and WaitForEvents or RunPendingTasks runs them on the calling thread. Tasks and the onBox
 * and onWait hooks run with the mutex free, so they may call back into the object. The hooks
 * themselves are not guarded and should be set before other threads use it.
 */
#include "support/fake_desktop.h"

namespace horalta::test {

using Lock = std::lock_guard<std::mutex>;

void FakeDesktop::EnableCommand(int command, bool enabled) {
  Lock l(mu_);
  enabled_[command] = enabled;
}
void FakeDesktop::CheckCommand(int command, bool checked) {
  Lock l(mu_);
  checked_[command] = checked;
}
int FakeDesktop::MessageBox(const std::string& caption, const std::string& text, BoxIcon icon,
                            BoxButtons buttons, bool systemModal) {
  return Box(BoxCall{caption, text, icon, buttons, systemModal, nullptr});
}
int FakeDesktop::OwnedMessageBox(void* owner, const std::string& caption, const std::string& text,
                                 BoxIcon icon, BoxButtons buttons) {
  return Box(BoxCall{caption, text, icon, buttons, false, owner});
}
// Both kinds of message box end here. With only the answer 7 queued, the first box returns 7 and
// the next IDOK.
int FakeDesktop::Box(const BoxCall& call) {
  int answer = IDOK;
  {
    Lock l(mu_);
    boxes_.push_back(call);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  // The box is already recorded and its answer taken, so an answer queued inside onBox serves a
  // later box, and a box opened inside it uses the next answer.
  if (onBox) onBox(call);
  return answer;
}
void FakeDesktop::Beep() {
  Lock l(mu_);
  ++beeps_;
}
void FakeDesktop::SetTitle(const std::string& title) {
  Lock l(mu_);
  title_ = title;
}
bool FakeDesktop::IsMinimized() {
  Lock l(mu_);
  return minimized_;
}
void FakeDesktop::Repaint() {
  Lock l(mu_);
  ++repaints_;
}
// The animate argument is not recorded; both kinds of refresh raise the same count.
void FakeDesktop::RefreshDisplay(bool) {
  Lock l(mu_);
  ++refreshes_;
}
void FakeDesktop::ShowStatus() {
  Lock l(mu_);
  ++statusShows_;
}
void FakeDesktop::BringToFront() {}
// The command is only recorded, never carried out; a test reads it back and acts on it if needed.
void FakeDesktop::PostCommand(int command, int param) {
  Lock l(mu_);
  posted_.emplace_back(command, param);
}
void FakeDesktop::PostTask(std::function<void()> task) {
  {
    Lock l(mu_);
    tasks_.push_back(std::move(task));
  }
  taskPosted_.notify_all();
}
// Runs at most one task per call. The wait is counted even when no task comes.
void FakeDesktop::WaitForEvents(int maxMs) {
  {
    Lock l(mu_);
    ++waits_;
  }
  // A task posted by onWait is found at once by the wait below, without using up maxMs.
  if (onWait) onWait();
  std::function<void()> task;
  {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate covers tasks queued before the wait began as well as spurious wake-ups.
    taskPosted_.wait_for(l, std::chrono::milliseconds(maxMs), [this] { return !tasks_.empty(); });
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Run after the lock is released, because a task that posts another would otherwise deadlock on
  // mu_.
  task();
}
// The lock is taken anew for each task so that tasks can queue more. A task that always posts
// another keeps this from returning. It neither calls onWait nor adds to Waits().
int FakeDesktop::RunPendingTasks() {
  int run = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock l(mu_);
      if (tasks_.empty()) return run;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++run;
  }
}
size_t FakeDesktop::PendingTasks() const {
  Lock l(mu_);
  return tasks_.size();
}
int FakeDesktop::Waits() const {
  Lock l(mu_);
  return waits_;
}
// No timer really ticks; only the period is kept. A refused start changes neither the period nor
// the count of starts.
bool FakeDesktop::StartWindowTimer(int periodMs) {
  Lock l(mu_);
  if (timerFails_) return false;
  timerPeriod_ = periodMs;
  ++timerStarts_;
  return true;
}
void FakeDesktop::KillWindowTimer() {
  Lock l(mu_);
  timerPeriod_ = 0;
}
void FakeDesktop::MoveToTray() {
  Lock l(mu_);
  ++trayMoves_;
}
void FakeDesktop::Trace(const std::string& line) {
  Lock l(mu_);
  traces_.push_back(line);
}

void FakeDesktop::QueueAnswer(int answer) {
  Lock l(mu_);
  answers_.push_back(answer);
}
void FakeDesktop::SetTimerFails(bool fails) {
  Lock l(mu_);
  timerFails_ = fails;
}
void FakeDesktop::SetMinimized(bool minimized) {
  Lock l(mu_);
  minimized_ = minimized;
}
std::vector<BoxCall> FakeDesktop::Boxes() const {
  Lock l(mu_);
  return boxes_;
}
std::vector<std::pair<int, int>> FakeDesktop::PostedCommands() const {
  Lock l(mu_);
  return posted_;
}
std::vector<std::pair<int, int>> FakeDesktop::TakePostedCommands() {
  Lock l(mu_);
  auto out = std::move(posted_);
  // A moved-from vector has no specified content, so it is emptied explicitly. Doing both under
  // one lock means a command posted meanwhile is neither lost nor returned twice.
  posted_.clear();
  return out;
}
int FakeDesktop::Beeps() const {
  Lock l(mu_);
  return beeps_;
}
int FakeDesktop::Repaints() const {
  Lock l(mu_);
  return repaints_;
}
int FakeDesktop::Refreshes() const {
  Lock l(mu_);
  return refreshes_;
}
int FakeDesktop::StatusShows() const {
  Lock l(mu_);
  return statusShows_;
}
int FakeDesktop::TimerPeriod() const {
  Lock l(mu_);
  return timerPeriod_;
}
int FakeDesktop::TimerStarts() const {
  Lock l(mu_);
  return timerStarts_;
}
// A command never mentioned counts as enabled here, but as unchecked in Checked.
bool FakeDesktop::Enabled(int command) const {
  Lock l(mu_);
  auto it = enabled_.find(command);
  return it == enabled_.end() || it->second;
}
bool FakeDesktop::Checked(int command) const {
  Lock l(mu_);
  auto it = checked_.find(command);
  return it != checked_.end() && it->second;
}
std::string FakeDesktop::Title() const {
  Lock l(mu_);
  return title_;
}
int FakeDesktop::TrayMoves() const {
  Lock l(mu_);
  return trayMoves_;
}
std::vector<std::string> FakeDesktop::Traces() const {
  Lock l(mu_);
  return traces_;
}

}  // namespace horalta::test
