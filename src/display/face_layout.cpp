#include "display/face_layout.h"

#include <algorithm>

namespace horalta {

FaceLayout ComputeFaceLayout(const FaceRect& whole, bool showDate, int dayOfWeekStyle,
                             bool qualityLine) {
  // Options field 9 is cleaned to 0..2 when read; keep the divisor in range anyway.
  const int style = std::clamp(dayOfWeekStyle, 0, 2);
  FaceRect client = whole;
  FaceLayout out;
  if (qualityLine) {
    out.QualityHeight = std::max(0, whole.bottom - whole.top) / 7;
    client.bottom -= out.QualityHeight;
    out.QualityTop = client.bottom;
  }
  const int w = client.right - client.left;
  const int h = client.bottom - client.top;
  out.ChangedRect.right = client.right;
  out.ChangedRect.top = client.top;
  out.CentreX = w / 2;
  out.DateTop = 3 * h / 5;
  if (showDate) {
    out.ChangedRect.bottom = (client.top + client.bottom) / 2;
    out.TimeBaseline = 2 * h / 5;
    // A wide window grows the face only up to twice its height, so the two
    // lines keep fitting.
    const int width = std::min(w, 2 * h);
    out.DateHeight = width / (style + 6);
    out.TimeHeight = 2 * width / 9;
  } else {
    out.ChangedRect.bottom = client.bottom;
    out.TimeBaseline = h / 2;
    const int height = std::min(2 * w / 9, h);
    out.TimeHeight = height;
    out.DateHeight = height;
    // Puts the digits' visual middle, not the baseline, at half height.
    out.TimeBaseline += height / 2 - height / 6;
  }
  return out;
}

int TimeLeftOf(int centreX, int charWidth) { return centreX - 4 * charWidth; }

}  // namespace horalta
