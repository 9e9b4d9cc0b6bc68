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
};

// The heights and positions for a client rectangle. All divisions truncate.
FaceLayout ComputeFaceLayout(const FaceRect& client, bool showDate, int dayOfWeekStyle);

// Left edge of the first time cell: the eight visible cells of "hh:mm:ss"
// centred on CentreX; the trailing space's cell lies beyond them.
int TimeLeftOf(int centreX, int charWidth);

}  // namespace horalta
