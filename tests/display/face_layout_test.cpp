#include "display/face_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace horalta {
namespace {

struct LayoutCase {
  const char* name;
  FaceRect client;
  bool showDate;
  int style;
  FaceLayout expected;
};

TEST(FaceLayout, HeightsAndPositionsFollowTheClientSize) {
  const LayoutCase cases[] = {
      // Width capped at twice the height: W' = 200.
      {"400x100 date, three-letter day",
       {0, 0, 400, 100},
       true,
       2,
       {200, 40, 60, 44, 25, {0, 0, 400, 50}}},
      {"400x100 date, two-letter day",
       {0, 0, 400, 100},
       true,
       1,
       {200, 40, 60, 44, 28, {0, 0, 400, 50}}},
      {"400x100 date, no day", {0, 0, 400, 100}, true, 0, {200, 40, 60, 44, 33, {0, 0, 400, 50}}},
      // Narrow: the width itself sets the heights.
      {"150x300 date", {0, 0, 150, 300}, true, 2, {75, 120, 180, 33, 18, {0, 0, 150, 150}}},
      // Height caps the time: 50 + 50 - 16.
      {"900x100 no date", {0, 0, 900, 100}, false, 2, {450, 84, 60, 100, 100, {0, 0, 900, 100}}},
      // 2W/9 = 40: 150 + 20 - 6.
      {"180x300 no date", {0, 0, 180, 300}, false, 2, {90, 164, 180, 40, 40, {0, 0, 180, 300}}},
      // A minimized window has no client area: fonts of height 0.
      {"empty", {0, 0, 0, 0}, true, 2, {0, 0, 0, 0, 0, {0, 0, 0, 0}}},
      {"empty no date", {0, 0, 0, 0}, false, 0, {0, 0, 0, 0, 0, {0, 0, 0, 0}}},
      // The changed rectangle keeps the client's own edges.
      {"offset client", {10, 20, 410, 120}, true, 2, {200, 40, 60, 44, 25, {0, 20, 410, 70}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceLayout got = ComputeFaceLayout(c.client, c.showDate, c.style);
    EXPECT_EQ(got.CentreX, c.expected.CentreX);
    EXPECT_EQ(got.TimeBaseline, c.expected.TimeBaseline);
    EXPECT_EQ(got.DateTop, c.expected.DateTop);
    EXPECT_EQ(got.TimeHeight, c.expected.TimeHeight);
    EXPECT_EQ(got.DateHeight, c.expected.DateHeight);
    EXPECT_EQ(got.ChangedRect.top, c.expected.ChangedRect.top);
    EXPECT_EQ(got.ChangedRect.right, c.expected.ChangedRect.right);
    EXPECT_EQ(got.ChangedRect.bottom, c.expected.ChangedRect.bottom);
  }
}

// The quality line takes the bottom seventh; the face is laid out above it
// as in a client that ends there, and its changed cells never reach it.
TEST(FaceLayout, TheQualityLineTakesTheBottomSeventh) {
  struct Case {
    FaceRect client;
    bool showDate;
    int top, height;
  };
  const Case cases[] = {{{0, 0, 400, 140}, true, 120, 20},
                        {{0, 0, 400, 140}, false, 120, 20},
                        {{10, 20, 410, 160}, true, 140, 20},
                        {{0, 0, 150, 6}, false, 6, 0},
                        {{0, 0, 0, 0}, true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.client.bottom - c.client.top) + (c.showDate ? " date" : ""));
    const FaceLayout got = ComputeFaceLayout(c.client, c.showDate, 2, true);
    EXPECT_EQ(got.QualityTop, c.top);
    EXPECT_EQ(got.QualityHeight, c.height);
    FaceRect face = c.client;
    face.bottom = c.top;
    const FaceLayout above = ComputeFaceLayout(face, c.showDate, 2);
    EXPECT_EQ(got.TimeBaseline, above.TimeBaseline);
    EXPECT_EQ(got.DateTop, above.DateTop);
    EXPECT_EQ(got.TimeHeight, above.TimeHeight);
    EXPECT_EQ(got.DateHeight, above.DateHeight);
    EXPECT_EQ(got.ChangedRect, above.ChangedRect);
    EXPECT_LE(got.ChangedRect.bottom, got.QualityTop);
  }
  EXPECT_EQ(ComputeFaceLayout({0, 0, 400, 140}, true, 2).QualityHeight, 0);
}

TEST(FaceLayout, TimeCellsAreCentred) {
  // Eight visible cells from CentreX - 4 cells to CentreX + 4 cells.
  EXPECT_EQ(TimeLeftOf(200, 26), 200 - 104);
  EXPECT_EQ(TimeLeftOf(0, 0), 0);
}

}  // namespace
}  // namespace horalta
