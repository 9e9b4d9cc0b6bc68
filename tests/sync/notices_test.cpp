// Notices: raised from any thread, shown one box each on the main thread.
#include "sync/notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock_right.h"
#include "support/fake_desktop.h"
#include "support/manual_clock.h"
#include "sync/core.h"

namespace horalta {
namespace {

using test::BoxCall;
using test::FakeDesktop;

// The constructor body runs once all three members exist, so core can point at the desktop and
// clock declared after it. Those pointers refer to this very object, so a copied Fixture would
// still use the first one's desktop and clock.
struct Fixture {
  Fixture() {
    core.clock = &clock;
    core.desktop = &desktop;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const BoxCall& box : desktop.Boxes()) texts.push_back(box.text);
    return texts;
  }
  Core core;
  FakeDesktop desktop;
  test::ManualClock clock;
};

TEST(Notices, EveryRaisableNoticeShowsItsTextCaptionAndIcon) {
  const struct {
    int id;
    const char* text;
    BoxIcon icon;
  } cases[] = {
      {1, "Host busy.", BoxIcon::Warning},
      {2, "No answer.", BoxIcon::Warning},
      {3, "No dial-tone.", BoxIcon::Warning},
      {4, "No carrier.", BoxIcon::Error},
      {5, "Can't Open a COM port.", BoxIcon::Warning},
      {6, "No available system timer.", BoxIcon::Warning},
      {7, "Failed to Initialize Modem.", BoxIcon::Warning},
      {8, "Failed to Make a Window's Timer.", BoxIcon::Warning},
      {9, "Can't create a file.", BoxIcon::Warning},
      {10, "Error on requested line.", BoxIcon::Warning},
      {11, "Failed to Connect the host.", BoxIcon::Warning},
      {12, "Error tendency data is not updated.", BoxIcon::Warning},
      {13, "Can't correct your system time.", BoxIcon::Warning},
      {14, "TAPI error.", BoxIcon::Warning},
      {15, "The modem is gone.", BoxIcon::Warning},
      {16, "Telephony service not installed.", BoxIcon::Warning},
      {17, "Failed to change the System Time.", BoxIcon::Warning},
      {18, "Can't send the time to chrony.", BoxIcon::Warning},
  };
  for (const auto& c : cases) {
    // A new Fixture for each row means boxes[0] and LastNoticeId can only come from this row's
    // notice.
    Fixture f;
    ASSERT_EQ(RaiseNotice(f.core, c.id), c.id);
    EXPECT_EQ(ShowNotice(f.core, c.id), IDOK);
    auto boxes = f.desktop.Boxes();
    // Must be an ASSERT, as boxes[0] is read right below and would be out of range if no box was
    // shown.
    ASSERT_EQ(boxes.size(), 1u) << c.id;
    EXPECT_EQ(boxes[0].caption, "ZEB");
    // The clock's box goes on to say how to get the right, when it is missing.
    // chrony's, what chrony.conf needs.
    std::string advice = c.id == 17 ? ClockRightAdvice(f.core.clock->FailureReason()) : "";
    if (c.id == 18) {
      // Cuts the advice out of the box itself: the notice's text plus two newlines are skipped, so
      // for the 30 characters of "Can't send the time to chrony." it starts at offset 32. The min
      // keeps substr from throwing when the box text is shorter than that.
      advice = boxes[0].text.substr(std::min(boxes[0].text.size(), std::strlen(c.text) + 2));
      EXPECT_NE(advice.find("refclock SOCK /run/chrony.horalta.sock refid DIAL"), std::string::npos)
          << boxes[0].text;
    }
    // For 18 the advice came from this same box, so this line proves only the notice's text and
    // the blank line after it; the find above checks the content. For 17 the advice is worked out
    // separately, so the whole text is compared.
    EXPECT_EQ(boxes[0].text, advice.empty() ? c.text : c.text + ("\n\n" + advice));
    EXPECT_EQ(boxes[0].icon, c.icon) << c.id;
    EXPECT_EQ(boxes[0].buttons, BoxButtons::Ok);
    EXPECT_TRUE(boxes[0].systemModal) << c.id;
    EXPECT_EQ(f.core.notices.LastNoticeId, c.id);
    // NoticeText leaves out the advice, so the limit holds for 17 and 18 too, however long their
    // boxes are.
    EXPECT_LE(NoticeText(f.core, c.id).size(), 40u);
  }
}

// The port's box goes on to say what kept the user from it; its text, and
// so the log, stays the notice's own.
TEST(Notices, APortThatCannotBeOpenedSaysWhyInTheBoxOnly) {
  Fixture f;
  f.core.serial.openAdvice = "Another program holds /dev/ttyACM0.";
  RaiseNotice(f.core, kNoticeNoPort);
  EXPECT_EQ(ShowPendingNotices(f.core), 1);
  EXPECT_EQ(f.Texts(), std::vector<std::string>{
                           "Can't Open a COM port.\n\nAnother program holds /dev/ttyACM0."});
  EXPECT_EQ(NoticeText(f.core, kNoticeNoPort), "Can't Open a COM port.");
}

TEST(Notices, RaisedTwiceShowsOnce) {
  Fixture f;
  EXPECT_EQ(RaiseNotice(f.core, 5), 5);
  EXPECT_EQ(RaiseNotice(f.core, 5), -1);
  EXPECT_EQ(ShowPendingNotices(f.core), 1);
  EXPECT_EQ(f.Texts(), std::vector<std::string>{"Can't Open a COM port."});
  // Showing uses the notice up, so a second pass finds nothing and adds no box.
  EXPECT_EQ(ShowPendingNotices(f.core), 0);
  EXPECT_EQ(f.desktop.Boxes().size(), 1u);
}

TEST(Notices, PendingNoticesShowInIdOrderAndTheLastRaisedIsRemembered) {
  Fixture f;
  RaiseNotice(f.core, 4);
  RaiseNotice(f.core, 1);
  RaiseNotice(f.core, 12);
  RaiseNotice(f.core, 11);
  EXPECT_EQ(f.core.notices.LastNoticeId, 11);
  // Raising again changes nothing but the last notice.
  EXPECT_EQ(RaiseNotice(f.core, 4), -1);
  // The refused raise still moves LastNoticeId, here from 11 back to 4, so it records the last
  // attempt with a valid id and not the last one accepted.
  EXPECT_EQ(f.core.notices.LastNoticeId, 4);
  EXPECT_EQ(ShowPendingNotices(f.core), 4);
  EXPECT_EQ(f.Texts(),
            (std::vector<std::string>{"Host busy.", "No carrier.", "Failed to Connect the host.",
                                      "Error tendency data is not updated."}));
  // Raised as 4, 1, 12, 11 and shown as 1, 4, 11, 12, so index 1 is notice 4, the one entry in the
  // table with the Error icon.
  EXPECT_EQ(f.desktop.Boxes()[1].icon, BoxIcon::Error);
  EXPECT_FALSE(AnyNoticeWaiting(f.core));
}

TEST(Notices, NoticeZeroIsTheLogLineAndLeavesTheLastNoticeAlone) {
  Fixture f;
  RaiseNotice(f.core, 9);
  SetLogLine(f.core, "18/12/26 10:00:01  +0.25 Synchronization");
  // Success returns the id, which is 0 here, so callers must compare with -1 and not test for
  // zero.
  EXPECT_EQ(RaiseNotice(f.core, 0), 0);
  EXPECT_EQ(f.core.notices.LastNoticeId, 9);
  EXPECT_EQ(ShowNotice(f.core, 0), IDOK);
  auto boxes = f.desktop.Boxes();
  // Notice 9 is still pending, yet there is one box: ShowNotice shows just the id it is given.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ZEB");
  EXPECT_EQ(boxes[0].text, "18/12/26 10:00:01  +0.25 Synchronization");
  // A success, told as information rather than as a warning.
  EXPECT_EQ(boxes[0].icon, BoxIcon::Information);
  EXPECT_FALSE(boxes[0].systemModal);
}

TEST(Notices, WhileABoxIsOnScreen) {
  Fixture f;
  std::vector<std::string> seen;
  f.desktop.onBox = [&](const BoxCall& box) {
    seen.push_back(box.text);
    // Only the first box raises more notices; otherwise the box for 7 would run the same steps
    // again.
    if (box.text != "Can't Open a COM port.") return;
    EXPECT_TRUE(AnyNoticeShowing(f.core));
    // Nothing else has been raised yet, so a notice still counts as waiting while its own box is
    // up.
    EXPECT_TRUE(AnyNoticeWaiting(f.core));
    // Its own notice is not raised again; a later one waits its turn, an
    // earlier one waits for the next showing.
    EXPECT_EQ(RaiseNotice(f.core, 5), -1);
    EXPECT_EQ(RaiseNotice(f.core, 7), 7);
    EXPECT_EQ(RaiseNotice(f.core, 2), 2);
    // Asking for the notice already on screen returns 0 at once, without a nested box.
    EXPECT_EQ(ShowNotice(f.core, 5), 0);
  };
  RaiseNotice(f.core, 5);
  EXPECT_TRUE(AnyNoticeWaiting(f.core));
  EXPECT_FALSE(AnyNoticeShowing(f.core));
  // One pass goes upwards through the ids: it shows 5, then picks up 7, raised meanwhile. It is
  // already past 2, which stays pending.
  EXPECT_EQ(ShowPendingNotices(f.core), 2);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Can't Open a COM port.", "Failed to Initialize Modem."}));
  EXPECT_FALSE(AnyNoticeShowing(f.core));
  EXPECT_TRUE(AnyNoticeWaiting(f.core));
  EXPECT_EQ(f.core.notices.LastNoticeId, 2);
  EXPECT_EQ(ShowPendingNotices(f.core), 1);
  EXPECT_EQ(seen.back(), "No answer.");
  EXPECT_FALSE(AnyNoticeWaiting(f.core));
}

TEST(Notices, TheBoxAnswerIsReturned) {
  Fixture f;
  f.desktop.QueueAnswer(IDCANCEL);
  RaiseNotice(f.core, 3);
  EXPECT_EQ(ShowNotice(f.core, 3), IDCANCEL);
}

TEST(Notices, EntryThirteenIsRewrittenForAnAbortedCorrection) {
  const struct {
    long ms;
    const char* text;
  } cases[] = {
      {40, "Abort 40ms correction."},
      {-1230, "Abort -1230ms correction."},
      {0, "Abort 0ms correction."},
      {LONG_MIN, "Abort -9223372036854775808ms correction."},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The text is set before the notice is raised and shown, and both NoticeText and the box must
    // give the new wording. LONG_MIN has no positive counterpart in a long, so code that negated
    // the value to print it would overflow.
    SetAbortCorrectionText(f.core, c.ms);
    EXPECT_EQ(NoticeText(f.core, 13), c.text);
    RaiseNotice(f.core, 13);
    ShowPendingNotices(f.core);
    EXPECT_EQ(f.Texts(), std::vector<std::string>{c.text});
  }
}

TEST(Notices, ClearingDropsPendingNoticesButKeepsTheLastOne) {
  Fixture f;
  RaiseNotice(f.core, 1);
  RaiseNotice(f.core, 10);
  ClearNotices(f.core);
  EXPECT_FALSE(AnyNoticeWaiting(f.core));
  EXPECT_EQ(f.core.notices.LastNoticeId, 10);
  EXPECT_EQ(ShowPendingNotices(f.core), 0);
  EXPECT_TRUE(f.desktop.Boxes().empty());
  // Returns 1 and not -1, because clearing also forgot that 1 was already pending.
  EXPECT_EQ(RaiseNotice(f.core, 1), 1);
}

TEST(Notices, IdsOutsideTheTableAreRefused) {
  Fixture f;
  RaiseNotice(f.core, 3);
  // Valid ids run from 0 to 18, so -1 and 19 are the nearest misses on either side.
  for (int id : {-1, 19, 1000, INT_MIN}) {
    EXPECT_EQ(RaiseNotice(f.core, id), -1) << id;
    EXPECT_EQ(ShowNotice(f.core, id), 0) << id;
    EXPECT_EQ(NoticeText(f.core, id), "") << id;
  }
  // Unlike a repeated raise, an id outside the table leaves LastNoticeId as it was.
  EXPECT_EQ(f.core.notices.LastNoticeId, 3);
  // 4 is a valid id but was not raised, so ShowNotice returns 0 and opens no box.
  EXPECT_EQ(ShowNotice(f.core, 4), 0);
  EXPECT_TRUE(f.desktop.Boxes().empty());
}

TEST(Notices, OfManyThreadsRaisingAtOnceExactlyOneWins) {
  Fixture f;
  for (int round = 0; round < 200; ++round) {
    // Without this, 11 would still be pending from the round before, all four threads would get -1
    // and winners would be 0.
    ClearNotices(f.core);
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        // Holds the threads until all four are created, so that their raises overlap as far as
        // possible.
        while (!go.load()) {
        }
        if (RaiseNotice(f.core, 11) == 11) winners.fetch_add(1);
      });
    }
    go = true;
    // Joining comes before the ASSERT, which may leave the function: destroying a thread that is
    // still joinable ends the program, and the threads use go and winners by reference.
    for (auto& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace horalta
