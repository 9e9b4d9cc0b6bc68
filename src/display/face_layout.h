#pragma once
// The clock face's layout arithmetic, in whole pixels of the client area:
// font heights, baselines and the changed-cells rectangle follow the client
// size. No Qt here, so the numbers can be checked directly.

namespace horalta {

struct FaceRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const FaceRect&, const FaceRect&) = default;
};

// What the layout fixes before the fonts are measured. ChangedRect gets its
// top, right and bottom here; UpdateTimeText sets its left edge.
struct FaceLayout {
  int CentreX = 0;
  int TimeBaseline = 0;
  int DateTop = 0;
  int TimeHeight = 0;
  int DateHeight = 0;  // also set without the date line (then equal to the time height)
  FaceRect ChangedRect;
  // The quality line's strip along the bottom, 0 high without it.
  int QualityTop = 0;
  int QualityHeight = 0;
};

// The heights and positions for a client rectangle. All divisions truncate.
// With the quality line, its strip takes the bottom seventh and the face is
// laid out in the rest, so both scale with the window.
FaceLayout ComputeFaceLayout(const FaceRect& client, bool showDate, int dayOfWeekStyle,
                             bool qualityLine = false);

// Left edge of the first time cell: the eight visible cells of "hh:mm:ss"
// centred on CentreX; the trailing space's cell lies beyond them.
int TimeLeftOf(int centreX, int charWidth);

}  // namespace horalta
