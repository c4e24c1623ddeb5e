/*
 * Lays designed band objects out as prepared page items and cuts laid-out bands across page
 * breaks. layOutBand resolves, measures and shifts a band's objects and sizes the band. It adds
 * the band's background box, then places memos, subreports and self-drawing objects, recording
 * objects that can cut themselves. splitBand divides a rendered band at a height into a head for
 * the current page and a rest whose coordinates start at 0. Bands holding cut objects or
 * subreports are handed to dedicated splitters first. AlignedObjects caches, per page, band object
 * lists rearranged by their alignment. The remaining functions convert design fonts, frames and
 * fills into output styles.
 */
#include "engine/BandRenderer.h"

#include "engine/Subreports.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <variant>

namespace ostrel::engine {

namespace {

// Tolerance in layout units: an item ending at most 0.01 below the cut still counts as above it.
constexpr double kEps = 0.01;

double itemBottom(const PreparedItem& item) {
  return std::visit(
      [](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, PreparedLine>) return std::max(i.y1, i.y2);
        else return i.rect.y + i.rect.h;
      },
      item);
}

double itemTop(const PreparedItem& item) {
  return std::visit(
      [](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, PreparedLine>) return std::min(i.y1, i.y2);
        else return i.rect.y;
      },
      item);
}

}  // namespace

// The default returns one static empty output to every caller.
const SubreportOutput& BandObjects::printSubreport(const Band&, const Object&) {
  static const SubreportOutput nothing;
  return nothing;
}

FontSpec fontSpec(const Font& f) {
  FontSpec s;
  s.family = f.name;
  s.sizePt = f.size;
  s.bold = f.style & FontStyle::Bold;
  s.italic = f.style & FontStyle::Italic;
  s.underline = f.style & FontStyle::Underline;
  s.strikeout = f.style & FontStyle::StrikeOut;
  s.color = f.color;
  return s;
}

Stroke stroke(const FrameLine& l) { return Stroke{l.width, l.color, l.style}; }

Border border(const Frame& f) {
  Border b;
  b.sides = f.sides;
  b.left = stroke(f.left);
  b.right = stroke(f.right);
  b.top = stroke(f.top);
  b.bottom = stroke(f.bottom);
  return b;
}

std::optional<Color> fillColor(const Fill& f) {
  // A clear brush and an absent back colour both mean no fill; a gradient uses its start colour.
  if (f.type == FillType::Brush && f.style == BrushStyle::Clear) return std::nullopt;
  if (f.type == FillType::Gradient) return f.startColor;  // drawn flat for now
  if (f.backColor.isNone()) return std::nullopt;
  return f.backColor;
}

Style boxStyle(const Fill& fill, const Frame& frame) {
  Style s;
  s.fill = fillColor(fill);
  s.frame = border(frame);
  return s;
}

PreparedBox preparedBox(const Rect& rect, StyleRef style) {
  PreparedBox box;
  box.rect = rect;
  box.setStyle(std::move(style));
  return box;
}

void offsetItem(PreparedItem& item, double dx, double dy) {
  std::visit(
      [&](auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, PreparedLine>) {
          i.x1 += dx, i.x2 += dx, i.y1 += dy, i.y2 += dy;
        } else if constexpr (std::is_same_v<T, PreparedImage>) {
          // Both the image's frame and the picture placed inside it move, so their relation is
          // kept.
          i.rect.x += dx, i.rect.y += dy, i.image.x += dx, i.image.y += dy;
        } else {
          i.rect.x += dx, i.rect.y += dy;
        }
      },
      item);
}

namespace {

// splitBand of a band holding self-cutting objects: the rest of the band is cut as usual, each
// object cuts itself, and what lay below an object that grew by its cut (headers again) moves
// down as much.
SplitBand splitAroundCutObjects(const RenderedBand& r, double cut) {
  // Marks the items drawn by cut objects; they are split by their own objects, not as plain items.
  std::vector<bool> owned(r.items.size(), false);
  for (const CutObject& c : r.cutObjects) std::fill(owned.begin() + c.firstItem, owned.begin() + c.endItem, true);
  std::vector<std::size_t> index(r.items.size() + 1, 0);  // an item's place among the others
  RenderedBand others;
  others.band = r.band;
  others.height = r.height;
  others.shown = r.shown;
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    // Maps an original item index to its place among the remaining items. Example: five items with
    // items 1–3 owned give index [0,1,1,1,1,2], so a subreport range [4,5) becomes [1,2).
    index[i] = others.items.size();
    if (!owned[i]) others.items.push_back(r.items[i]);
  }
  index[r.items.size()] = others.items.size();
  others.subreports = r.subreports;
  for (FlowingSubreport& f : others.subreports)
    for (InnerBand& b : f.bands) b.firstItem = index[b.firstItem], b.endItem = index[b.endItem];
  SplitBand s = splitBand(others, cut);

  for (const CutObject& c : r.cutObjects) {
    const auto first = r.items.begin() + static_cast<std::ptrdiff_t>(c.firstItem);
    const auto end = r.items.begin() + static_cast<std::ptrdiff_t>(c.endItem);
    // An object wholly above the cut goes to the head unchanged.
    if (c.y + c.height <= cut + kEps) {
      s.head.items.insert(s.head.items.end(), first, end);
      s.headHasContent = s.headHasContent || first != end;
      continue;
    }
    CutObject moved = c;
    std::vector<PreparedItem> rest;
    // An object starting at or below the cut moves whole to the rest, lifted by the cut.
    if (c.y >= cut - kEps) {
      moved.y = c.y - cut;
      for (auto it = first; it != end; ++it) {
        rest.push_back(*it);
        offsetItem(rest.back(), 0, -cut);
      }
    } else {
      // The object cuts itself at its local height; head pieces come back in object coordinates
      // and are moved by its position.
      BlockCut parts = c.cuts->cut(cut - c.y);
      for (PreparedItem& item : parts.head) {
        offsetItem(item, c.x, c.y);
        s.head.items.push_back(std::move(item));
      }
      s.headHasContent = s.headHasContent || parts.headHasContent;
      // Below the cut the object starts at the top and is as tall as its rest; what lay below
      // it moves down by what it grew.
      const double grew = parts.restHeight - (c.y + c.height - cut);
      if (grew > kEps)
        for (PreparedItem& item : s.rest.items)
          if (itemTop(item) >= c.y + c.height - cut - kEps)
            offsetItem(item, 0, grew);
      s.rest.height += std::max(0.0, grew);
      moved.y = 0, moved.height = parts.restHeight, moved.cuts = std::move(parts.restCuts);
      for (PreparedItem& item : parts.rest) offsetItem(item, c.x, 0);
      rest = std::move(parts.rest);
    }
    // The object is recorded again with its range in the rest, so the next page's split can cut it
    // again; it is dropped once it has no cuts or no items left.
    moved.firstItem = s.rest.items.size();
    s.rest.items.insert(s.rest.items.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    moved.endItem = s.rest.items.size();
    s.rest.height = std::max(s.rest.height, moved.y + moved.height);
    if (moved.cuts && moved.endItem > moved.firstItem) s.rest.cutObjects.push_back(std::move(moved));
  }
  return s;
}

}  // namespace

SplitBand splitBand(const RenderedBand& r, double cut) {
  // Cut objects are checked before subreports, so a band with both goes through
  // splitAroundCutObjects.
  if (!r.cutObjects.empty()) return splitAroundCutObjects(r, cut);
  if (!r.subreports.empty()) return splitAroundSubreports(r, cut);
  SplitBand s;
  s.head.band = s.rest.band = r.band;
  s.head.height = cut;
  s.head.shown = r.shown;
  // The rest starts as tall as what the band had left below the cut and grows to hold any item
  // reaching lower.
  double restHeight = r.height - cut;
  const auto toRest = [&](PreparedItem item, double top) {
    // Example with cut 100: an item at 120 lands at 20, while one starting at 90 lands at 0.
    offsetItem(item, 0, -std::min(cut, top));  // an item straddling the cut starts the next part
    restHeight = std::max(restHeight, itemBottom(item));
    s.rest.items.push_back(std::move(item));
  };
  for (const PreparedItem& item : r.items) {
    if (itemBottom(item) <= cut + kEps) {
      s.head.items.push_back(item);
      // Background and frame boxes alone do not make the head count as having content.
      if (!std::holds_alternative<PreparedBox>(item)) s.headHasContent = true;
      continue;
    }
    if (const auto* t = std::get_if<PreparedText>(&item); t && t->rect.y < cut - kEps) {
      PreparedText above = *t, below = *t;
      above.lines.clear(), below.lines.clear();
      // Example: text at 80 cut at 100 gives lift 20; a line at top 15 and 10 tall ends at 25,
      // past 20, so it moves below with top −5.
      const double lift = cut - t->rect.y;
      for (const TextLine& line : t->lines) {
        if (line.top + line.height <= lift + kEps) {
          above.lines.push_back(line);
        } else {
          TextLine moved = line;
          moved.top -= lift, moved.baseline -= lift;
          below.lines.push_back(std::move(moved));
        }
      }
      above.rect.h = lift;
      below.rect.y = 0;
      below.rect.h = t->rect.h - lift;
      if (!below.lines.empty() && !t->lines.empty()) {
        // Continued lines start as far from the box's top as the first line did.
        double first = below.lines.front().top;
        for (const TextLine& l : below.lines) first = std::min(first, l.top);
        // Continuing that example, if the first original line sat at top 2, the push is 7 and the
        // moved line's top becomes 2.
        const double push = std::max(0.0, t->lines.front().top - first);
        for (TextLine& l : below.lines) l.top += push, l.baseline += push;
        below.rect.h += push;
      }
      // The head counts as having content only when at least one text line stays above the cut.
      if (!above.lines.empty()) s.headHasContent = true;
      s.head.items.emplace_back(std::move(above));
      restHeight = std::max(restHeight, below.rect.h);
      s.rest.items.emplace_back(std::move(below));
      continue;
    }
    if (const auto* b = std::get_if<PreparedBox>(&item); b && b->rect.y < cut - kEps) {
      PreparedBox above = *b, below = *b;
      above.rect.h = cut - b->rect.y;
      below.rect.y = 0;
      below.rect.h = b->rect.y + b->rect.h - cut;
      s.head.items.emplace_back(std::move(above));
      restHeight = std::max(restHeight, below.rect.h);
      s.rest.items.emplace_back(std::move(below));
      continue;
    }
    // Only vertical lines are split; the end that was lower keeps pointing down. Example: y1 50,
    // y2 150, cut 100 gives the head 50–100 and the rest 0–50.
    if (const auto* l = std::get_if<PreparedLine>(&item); l && l->x1 == l->x2 && std::min(l->y1, l->y2) < cut - kEps) {
      PreparedLine above = *l, below = *l;
      const bool down = l->y1 <= l->y2;
      (down ? above.y2 : above.y1) = cut;
      (down ? below.y1 : below.y2) = 0;
      (down ? below.y2 : below.y1) -= cut;
      s.head.items.emplace_back(std::move(above));
      s.rest.items.emplace_back(std::move(below));
      restHeight = std::max(restHeight, std::max(below.y1, below.y2));
      continue;
    }
    // Pictures, shapes and slanted lines do not cut: they continue whole.
    toRest(item, itemTop(item));
  }
  // The rest height never goes below 0.
  s.rest.height = std::max(0.0, restHeight);
  return s;
}

Rect fitImage(const Rect& box, std::optional<PixelSize> size, const PictureView& view) {
  if (!size) return box;
  // Example: a 400×100 image in a 200×100 box, stretched with aspect kept, scales by min(0.5, 1)
  // to 200×50; when centred, it sits 25 down.
  double w = size->width, h = size->height;  // one image pixel per pixel at 96 dpi
  if (view.stretched) {
    if (view.keepAspectRatio) {
      const double scale = std::min(box.w / w, box.h / h);
      w *= scale, h *= scale;
    } else {
      w = box.w, h = box.h;
    }
  }
  if (view.center) return {box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h};
  return {box.x, box.y, w, h};
}

std::optional<std::vector<Object>> alignedObjects(const Band& band) {
  // Without any aligned object the caller uses band.objects as designed, and nothing is copied.
  if (std::none_of(band.objects.begin(), band.objects.end(), [](const Object& o) { return o.align != ObjectAlign::None; }))
    return std::nullopt;
  std::vector<Object> objects = band.objects;
  // Left- and right-aligned objects stack inward from the edges in list order. The second pass
  // needs the final edges, so it cannot merge with this one. Example: width 600, Left 100, Right
  // 150 gives a Client object left 100 and width 350.
  double leftEdge = 0, rightEdge = band.width;
  for (Object& o : objects) {
    if (o.align == ObjectAlign::Left) {
      o.left = leftEdge;
      leftEdge += o.width;
    } else if (o.align == ObjectAlign::Right) {
      rightEdge -= o.width;
      o.left = rightEdge;
    }
  }
  for (Object& o : objects) {
    if (o.align == ObjectAlign::Center) o.left = (band.width - o.width) / 2;
    if (o.align == ObjectAlign::Width || o.align == ObjectAlign::Client) {
      o.left = leftEdge;
      o.width = std::max(0.0, rightEdge - leftEdge);
    }
    if (o.align == ObjectAlign::Bottom) o.top = band.height - o.height;
    if (o.align == ObjectAlign::Client) o.top = 0, o.height = band.height;
  }
  return objects;
}

// Alignments are computed once for all of a page's bands on the first request and found afterwards
// by the band's index in page.bands.
const std::vector<Object>& AlignedObjects::objectsOf(const Page& page, const Band& band) {
  auto [it, fresh] = byPage_.try_emplace(&page);
  if (fresh)
    for (const Band& b : page.bands) it->second.push_back(alignedObjects(b));
  const auto i = static_cast<std::size_t>(&band - page.bands.data());
  // A band outside the cached list, or one without aligned objects, falls back to its own object
  // list.
  if (i < it->second.size() && it->second[i]) return *it->second[i];
  return band.objects;
}

RenderedBand layOutBand(const Band& band, const std::vector<Object>& objects, BandObjects& content,
                        TextMeasurer& measurer, BandUse use) {
  RenderedBand r;
  r.band = &band;
  // In counting mode no items are built; only the item count the band would need is summed in
  // unbuilt.
  const bool counting = use == BandUse::CountItems;
  if (!counting) {
    r.items = content.takeSpareItems();
    r.items.reserve(objects.size() + 1);
  }
  struct Placed {
    // Not an aggregate: brace-initialising one would clear the whole (large) memo layout first.
    explicit Placed(const Object* o) : object(o), top(o->top), height(o->height) {}
    const Object* object;
    double top, height;
    std::optional<MemoLayout> memo;
    const SubreportOutput* subreport = nullptr;
  };
  // A band's objects are measured side by side on the stack: most bands hold a few, and a heap
  // block for each band printed shows in the build's time. More objects than fit go to the heap.
  constexpr std::size_t kOnStack = 12;
  // Room for 12 Placed entries and 12 indices plus alignment slack; past that, the monotonic
  // resource takes memory from the default upstream resource.
  alignas(Placed) std::byte onStack[kOnStack * (sizeof(Placed) + sizeof(std::uint32_t)) + 2 * alignof(Placed)];
  std::pmr::monotonic_buffer_resource arena(onStack, sizeof onStack);
  std::pmr::vector<Placed> placed(&arena);
  // The reservation also keeps the reference p and the indices in grown valid while later objects
  // are added.
  placed.reserve(objects.size());  // growing would move every measured memo again
  // Those of `placed` that grew past their designed bottom: only they can shift what lies below.
  std::pmr::vector<std::uint32_t> grown(&arena);
  grown.reserve(objects.size());
  double designBottom = 0, bottom = 0, subreportBottom = 0;
  for (const Object& designed : objects) {
    const Object* resolved = content.resolve(designed);
    // Objects that resolve to nothing are left out of the band.
    if (!resolved) continue;
    // Measured in its place in `placed`, not moved there.
    Placed& p = placed.emplace_back(resolved);
    if (resolved->memo()) {
      p.memo.emplace(content.measure(*resolved));
      if (p.memo->changedObject) {  // as changed after its data: in its new place, or not at all
        // An empty changedObject means the object is dropped after measuring; otherwise it is
        // replaced and keeps the replacement's own top.
        if (!*p.memo->changedObject) {
          placed.pop_back();
          continue;
        }
        p.object = *p.memo->changedObject;
        p.top = p.object->top;
      }
      p.height = p.memo->naturalHeight;
      if (p.memo->shown) r.shown.emplace_back(resolved, *p.memo->shown);
    } else if (resolved->kind == ObjectKind::Subreport) {
      p.subreport = &content.printSubreport(band, *resolved);
      p.height = std::max(p.height, p.subreport->height);
    } else if (resolved->kind == ObjectKind::CrossTab || resolved->kind == ObjectKind::Rich) {
      p.height = content.grownHeight(*resolved);
    }
    const Object& object = *p.object;
    // The object shifts by the largest growth of earlier objects that end at or above its designed
    // top. Always takes any of them; otherwise they must overlap it horizontally. Example: an
    // object at 10, 20 tall, grows to 50, so an overlapping object designed at 40 moves to 70.
    if (object.shiftMode != ShiftMode::DontShift) {
      double shift = 0;
      for (const std::uint32_t i : grown) {
        const Placed& a = placed[i];
        const double designEnd = a.object->top + a.object->height;
        const double moved = a.top + a.height - designEnd;
        if (moved <= 0 || designEnd > object.top + kEps) continue;
        const bool overlaps = a.object->left < object.left + object.width &&
                              object.left < a.object->left + a.object->width;
        if (object.shiftMode == ShiftMode::Always || overlaps) shift = std::max(shift, moved);
      }
      p.top += shift;
    }
    designBottom = std::max(designBottom, object.top + object.height);
    // Only objects that grew past their designed bottom can push later ones, so the shift loop
    // scans just these.
    if (p.top + p.height - (object.top + object.height) > 0) grown.push_back(static_cast<std::uint32_t>(placed.size() - 1));
    bottom = std::max(bottom, p.top + p.height);
    if (p.subreport) subreportBottom = std::max(subreportBottom, p.top + p.height);  // the band grows to hold it
  }
  // A stretched band keeps the space the designer left below its objects.
  const double height = content.bandHeight(band);
  // Example: band height 100, designed bottom 80, laid-out bottom 130 gives 150; a stretched band
  // with no placed objects keeps its designed height.
  r.height = band.stretched && !placed.empty() ? std::max(0.0, height + bottom - designBottom) : height;
  r.height = std::max(r.height, subreportBottom);
  const Fill& bandFill = content.bandFill(band);
  const Frame& bandFrame = content.bandFrame(band);
  // The band's background box is added before the objects' items, so it comes before them in the
  // item list.
  if (const auto fill = fillColor(bandFill); fill || bandFrame.sides)
    r.items.emplace_back(std::in_place_type<PreparedBox>,
                         preparedBox({0, 0, band.width, r.height}, content.styles().intern(boxStyle(bandFill, bandFrame))));
  for (Placed& p : placed) {
    // Objects aligned to the band's bottom, or filling it, follow its final height.
    if (p.object->align == ObjectAlign::Bottom) p.top = r.height - p.height;
    else if (p.object->align == ObjectAlign::Client) p.top = 0, p.height = r.height;
    const Rect rect{p.object->left, p.top, p.object->width, p.height};
    if (p.subreport) {
      placeSubreport(*p.subreport, p.object->left, p.top, r);
    } else if (p.memo) {
      // A MaxHeight memo stretches down to the band's final bottom.
      if (p.object->memo()->stretchMode == StretchMode::MaxHeight) p.height = std::max(p.height, r.height - p.top);
      if (counting) {
        r.unbuilt += placedItemCount(*p.memo, *p.object->memo(), p.height);
        continue;
      }
      // The memo keeps its measured horizontal place and width but takes the laid-out top and
      // height.
      placeMemo(*p.memo, *p.object->memo(), {p.memo->text.rect.x, rect.y, p.memo->text.rect.w, p.height},
                stroke(p.object->frame.line), measurer, r.items);
    } else {
      const std::size_t first = r.items.size();
      // Only objects that return cuts are recorded as cut objects, with the range of items they
      // drew, for splitBand.
      if (auto cuts = content.drawCutting(*p.object, rect, r.items))
        r.cutObjects.push_back(CutObject{first, r.items.size(), rect.x, rect.y, p.height, std::move(cuts)});
    }
  }
  return r;
}

void drawPlainObject(const Object& object, const Rect& rect, StyleTable& styles, std::vector<PreparedItem>& items) {
  switch (object.kind) {
    case ObjectKind::Line: {
      const LineView* l = object.line();
      PreparedLine line;
      // A line runs from the rect's top-left to its bottom-right corner, so a zero-height rect
      // draws a horizontal line.
      line.x1 = rect.x, line.y1 = rect.y, line.x2 = rect.x + rect.w, line.y2 = rect.y + rect.h;
      line.stroke = stroke(object.frame.line);
      if (l) line.arrowStart = l->arrowStart, line.arrowEnd = l->arrowEnd;
      items.emplace_back(std::move(line));
      return;
    }
    case ObjectKind::Shape: {
      PreparedShape shape;
      shape.rect = rect;
      if (const ShapeView* s = object.shape()) shape.kind = s->shape, shape.curve = s->curve;
      shape.fill = fillColor(object.fill);
      shape.stroke = stroke(object.frame.line);
      items.emplace_back(std::move(shape));
      return;
    }
    default:
      // Every other kind is drawn as a box styled by its fill and frame.
      items.emplace_back(std::in_place_type<PreparedBox>,
                         preparedBox(rect, styles.intern(boxStyle(object.fill, object.frame))));
      return;
  }
}

}  // namespace ostrel::engine
