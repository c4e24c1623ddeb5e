#include "export/pdf/FrameRuns.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ostrel::exports::pdf {

using engine::LineStyle;
using engine::Stroke;

namespace {

bool sameStroke(const Stroke& a, const Stroke& b) {
  return a.width == b.width && a.color == b.color && a.style == b.style;
}

}  // namespace

int FrameRuns::groupOf(const Stroke& s) {
  for (std::size_t i = groups_.size(); i-- > 0;)
    if (sameStroke(groups_[i], s)) return static_cast<int>(i);
  groups_.push_back(s);
  return static_cast<int>(groups_.size()) - 1;
}

bool FrameRuns::add(double x1, double y1, double x2, double y2, const Stroke& stroke) {
  const bool vertical = x1 == x2, horizontal = y1 == y2;
  if (!vertical && !horizontal) return false;
  if (stroke.width <= 0 || stroke.color.isNone()) return true;
  Segment s{vertical, vertical ? x1 : y1, vertical ? std::min(y1, y2) : std::min(x1, x2),
            vertical ? std::max(y1, y2) : std::max(x1, x2), stroke, groupOf(stroke)};
  if (s.to <= s.from) return true;  // butt ends: a segment of no length shows nothing
  const double half = stroke.width / 2;
  const double l = vertical ? s.at - half : s.from, r = vertical ? s.at + half : s.to;
  const double t = vertical ? s.from : s.at - half, b = vertical ? s.to : s.at + half;
  if (segments_.empty()) left_ = l, right_ = r, top_ = t, bottom_ = b;
  else left_ = std::min(left_, l), right_ = std::max(right_, r), top_ = std::min(top_, t), bottom_ = std::max(bottom_, b);
  segments_.push_back(s);
  return true;
}

void FrameRuns::addFrame(const engine::Rect& r, const engine::Border& f) {
  if (f.sides & 1) add(r.x, r.y, r.x, r.y + r.h, f.left);
  if (f.sides & 2) add(r.x + r.w, r.y, r.x + r.w, r.y + r.h, f.right);
  if (f.sides & 4) add(r.x, r.y, r.x + r.w, r.y, f.top);
  if (f.sides & 8) add(r.x, r.y + r.h, r.x + r.w, r.y + r.h, f.bottom);
}

bool FrameRuns::overlaps(const engine::Rect& r) const {
  return !segments_.empty() && r.x < right_ && r.x + r.w > left_ && r.y < bottom_ && r.y + r.h > top_;
}

void FrameRuns::flush(ContentStream& content) {
  if (segments_.empty()) return;
  std::stable_sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) {
    return std::tie(a.group, a.vertical, a.at, a.from) < std::tie(b.group, b.vertical, b.at, b.from);
  });
  std::size_t i = 0;
  while (i < segments_.size()) {
    const int group = segments_[i].group;
    const Stroke& stroke = groups_[static_cast<std::size_t>(group)];
    const bool merge = stroke.style == LineStyle::Solid || stroke.style == LineStyle::Double;
    content.strokeColor(stroke.color);
    content.lineWidth(stroke.width);
    content.dash(stroke.style, stroke.width);
    for (; i < segments_.size() && segments_[i].group == group;) {
      Segment run = segments_[i++];
      while (merge && i < segments_.size() && segments_[i].group == group && segments_[i].vertical == run.vertical &&
             segments_[i].at == run.at && segments_[i].from <= run.to) {
        run.to = std::max(run.to, segments_[i].to);
        ++i;
      }
      if (run.vertical) content.moveTo(run.at, run.from), content.lineTo(run.at, run.to);
      else content.moveTo(run.from, run.at), content.lineTo(run.to, run.at);
    }
    content.stroke();
  }
  segments_.clear();
  groups_.clear();
}

}  // namespace ostrel::exports::pdf
