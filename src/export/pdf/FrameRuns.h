// Frames of neighbouring cells as long lines: horizontal and vertical segments of the same
// width, colour and style on one line that touch or overlap become one segment. A table whose
// every cell is framed on four sides then costs a few lines per row and column instead of four
// per cell. Dashed segments keep their own starts, where their patterns begin.
#pragma once

#include "engine/PreparedPages.h"
#include "export/pdf/ContentStream.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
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
  // The segments on one line of one stroke, in the order they came.
  struct Line {
    int group;          // first-seen order of (width, colour, style)
    bool vertical;
    double at;          // y of a horizontal, x of a vertical line, in pixels
    std::size_t first;  // its first segment; the others follow by `next`
    std::size_t last;
  };
  struct Segment {
    double from, to;  // along the line, from < to
    std::size_t next;
  };
  struct LineKey {
    std::uint64_t group, at;
    friend bool operator==(const LineKey&, const LineKey&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const LineKey& k) const { return (k.at ^ (k.group * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull >> 20; }
  };
  int groupOf(const engine::Stroke& s);

  std::vector<Line> lines_;
  std::vector<Segment> segments_;
  std::unordered_map<LineKey, std::size_t, KeyHash> lineOf_;
  std::vector<engine::Stroke> groups_;
  std::vector<std::size_t> order_;                       // lines in drawing order, kept for its memory
  std::vector<std::pair<double, double>> spans_;         // of the line being drawn
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // bounds of the waiting segments
};

}  // namespace ostrel::exports::pdf
