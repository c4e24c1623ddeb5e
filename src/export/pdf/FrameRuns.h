// Frames of neighbouring cells as long lines: horizontal and vertical segments of the same
// width, colour and style on one line that touch or overlap become one segment. A table whose
// every cell is framed on four sides then costs a few lines per row and column instead of four
// per cell. Dashed segments keep their own starts, where their patterns begin.
#pragma once

#include "engine/PreparedPages.h"
#include "export/pdf/ContentStream.h"

#include <vector>

namespace ostrel::exports::pdf {

class FrameRuns {
 public:
  // A line from (x1, y1) to (x2, y2) in pixels; false when it is neither horizontal nor
  // vertical (the caller draws it itself).
  bool add(double x1, double y1, double x2, double y2, const engine::Stroke& stroke);
  // The four sides of a frame, as Cairo draws them.
  void addFrame(const engine::Rect& r, const engine::Border& frame);
  // True when something drawn over `r` now would cover a waiting segment, so they must be
  // drawn first to keep the drawing order.
  bool overlaps(const engine::Rect& r) const;
  bool empty() const { return segments_.empty(); }
  // Draws the waiting segments, merged, and forgets them.
  void flush(ContentStream& content);

 private:
  struct Segment {
    bool vertical;
    double at;          // y of a horizontal, x of a vertical segment, in pixels
    double from, to;    // along the line, from < to
    engine::Stroke stroke;
    int group;          // first-seen order of (width, colour, style)
  };
  int groupOf(const engine::Stroke& s);

  std::vector<Segment> segments_;
  std::vector<engine::Stroke> groups_;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // bounds of the waiting segments
};

}  // namespace ostrel::exports::pdf
