/*
 * Collects horizontal and vertical border segments and draws them as merged runs. add() files each
 * segment under a line keyed by its stroke group, its direction and its exact position. Segments
 * of one line are chained by index through `next` in a single vector. A running bounding box lets
 * overlaps() tell the caller when something drawn over an area must wait until flush() has drawn
 * the segments. flush() sorts the lines, sets each group's stroke once, merges spans where the
 * style allows, and resets everything for the next batch.
 */
#include "export/pdf/FrameRuns.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ostrel::exports::pdf {

using engine::LineStyle;
using engine::Stroke;

namespace {

// A double's bits as an unsigned number in the order of the values (NaNs at the ends), so that
// sorting never meets values that do not compare.
std::uint64_t orderedBits(double v) {
  // Negative values have all their bits flipped, and the rest get the sign bit set. As a result,
  // −1.0 sorts below −0.5, and both sort below every positive value.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}

bool sameStroke(const Stroke& a, const Stroke& b) {
  return a.width == b.width && a.color == b.color && a.style == b.style;
}

}  // namespace

int FrameRuns::groupOf(const Stroke& s) {
  // Searches from the newest group, since neighbouring frames usually share a stroke. Group
  // numbers follow first appearance.
  for (std::size_t i = groups_.size(); i-- > 0;)
    if (sameStroke(groups_[i], s)) return static_cast<int>(i);
  groups_.push_back(s);
  return static_cast<int>(groups_.size()) - 1;
}

bool FrameRuns::add(double x1, double y1, double x2, double y2, const Stroke& stroke) {
  // A segment with both ends equal counts as vertical and is then dropped as having no length.
  const bool vertical = x1 == x2, horizontal = y1 == y2;
  if (!vertical && !horizontal) return false;
  // An invisible stroke returns true: it is handled, and nothing is drawn.
  if (stroke.width <= 0 || stroke.color.isNone()) return true;
  const double at = (vertical ? x1 : y1) + 0.0;  // -0 and 0 on one line
  const double from = vertical ? std::min(y1, y2) : std::min(x1, x2), to = vertical ? std::max(y1, y2) : std::max(x1, x2);
  if (to <= from) return true;  // butt ends: a segment of no length shows nothing
  // The box grows by half the width only across the line, since butt ends add nothing along it.
  const double half = stroke.width / 2;
  const double l = vertical ? at - half : from, r = vertical ? at + half : to;
  const double t = vertical ? from : at - half, b = vertical ? to : at + half;
  if (segments_.empty()) left_ = l, right_ = r, top_ = t, bottom_ = b;
  else left_ = std::min(left_, l), right_ = std::max(right_, r), top_ = std::min(top_, t), bottom_ = std::max(bottom_, b);
  const int group = groupOf(stroke);
  // The position's exact bits are the key, so 10.0 and 10.0000001 are separate lines that never
  // merge.
  const auto [it, added] = lineOf_.try_emplace(LineKey{static_cast<std::uint64_t>(group) << 1 | vertical, std::bit_cast<std::uint64_t>(at)},
                                               lines_.size());
  const std::size_t segment = segments_.size();
  // A new segment's `next` points at itself. The walk in flush stops at `last`, not at a sentinel.
  segments_.push_back({from, to, segment});
  if (added) {
    lines_.push_back({group, vertical, at, segment, segment});
  } else {
    Line& line = lines_[it->second];
    segments_[line.last].next = segment;
    line.last = segment;
  }
  return true;
}

void FrameRuns::addFrame(const engine::Rect& r, const engine::Border& f) {
  // Bits 1, 2, 4 and 8 select the left, right, top and bottom sides. Each side is axis-aligned, so
  // add() never refuses one here.
  if (f.sides & 1) add(r.x, r.y, r.x, r.y + r.h, f.left);
  if (f.sides & 2) add(r.x + r.w, r.y, r.x + r.w, r.y + r.h, f.right);
  if (f.sides & 4) add(r.x, r.y, r.x + r.w, r.y, f.top);
  if (f.sides & 8) add(r.x, r.y + r.h, r.x + r.w, r.y + r.h, f.bottom);
}

bool FrameRuns::overlaps(const engine::Rect& r) const {
  // Strict comparisons: a rectangle that only touches the bounds does not count as overlapping.
  return !segments_.empty() && r.x < right_ && r.x + r.w > left_ && r.y < bottom_ && r.y + r.h > top_;
}

void FrameRuns::flush(ContentStream& content) {
  if (segments_.empty()) return;
  // Lines by stroke, direction and place; within a line, segments by where they start, those
  // starting at one place in the order they came.
  order_.resize(lines_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // Sorts by first-seen stroke group, then horizontal before vertical, then position. No two lines
  // share all three keys, so std::sort's lack of stability cannot change the order.
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const Line &x = lines_[a], &y = lines_[b];
    if (x.group != y.group) return x.group < y.group;
    if (x.vertical != y.vertical) return x.vertical < y.vertical;
    return orderedBits(x.at) < orderedBits(y.at);
  });
  for (std::size_t k = 0; k < order_.size();) {
    const int group = lines_[order_[k]].group;
    const Stroke& stroke = groups_[static_cast<std::size_t>(group)];
    // Only solid and double strokes merge; dashed and dotted segments keep their own starts, where
    // their patterns begin.
    const bool merge = stroke.style == LineStyle::Solid || stroke.style == LineStyle::Double;
    content.strokeColor(stroke.color);
    content.lineWidth(stroke.width);
    content.dash(stroke.style, stroke.width);
    for (; k < order_.size() && lines_[order_[k]].group == group; ++k) {
      const Line& line = lines_[order_[k]];
      spans_.clear();
      for (std::size_t s = line.first;; s = segments_[s].next) {
        spans_.emplace_back(segments_[s].from, segments_[s].to);
        if (s == line.last) break;
      }
      // Sorting is skipped when spans are already in order. The stable sort keeps arrival order
      // for spans that start at one place.
      if (!std::is_sorted(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
        std::stable_sort(spans_.begin(), spans_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < spans_.size();) {
        auto [from, to] = spans_[i++];
        while (merge && i < spans_.size() && spans_[i].first <= to) to = std::max(to, spans_[i++].second);
        if (line.vertical) content.moveTo(line.at, from), content.lineTo(line.at, to);
        else content.moveTo(from, line.at), content.lineTo(to, line.at);
      }
    }
    // Every line of a stroke group shares one path and one stroke operator.
    content.stroke();
  }
  // Clearing keeps the vectors' capacity, and group numbers restart from 0 for the next batch.
  segments_.clear();
  lines_.clear();
  lineOf_.clear();
  groups_.clear();
}

}  // namespace ostrel::exports::pdf
