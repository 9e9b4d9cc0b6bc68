#include "app/message_box.h"

#include <gtest/gtest.h>

#include "app/window_fixture.h"

namespace horalta::test {
namespace {

TEST(MessageBox, UnattendedBoxesWriteALineAndTakeTheirFirstButton) {
  App();
  ASSERT_STREQ(getenv("HORALTA_NONINTERACTIVE"), "1");
  struct Case {
    BoxButtons buttons;
    int answer;
  } cases[] = {
      {BoxButtons::Ok, IDOK},
      {BoxButtons::OkCancel, IDOK},
      {BoxButtons::YesNo, IDYES},
      {BoxButtons::RetryCancel, IDRETRY},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const int answer =
        ShowMessageBox(nullptr, "Horalta", "ZEB has already started.", BoxIcon::Warning, c.buttons);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(err, "box: Horalta: ZEB has already started.\n");
  }
  // An empty caption keeps its place in the line.
  testing::internal::CaptureStderr();
  ShowMessageBox(nullptr, "", "Failed to run GlobalAddAtom.", BoxIcon::Error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "box: : Failed to run GlobalAddAtom.\n");
}

}  // namespace
}  // namespace horalta::test
