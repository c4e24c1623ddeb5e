/*
 * Turns a prepared page into one PDF content stream, drawing each item in page order through a
 * shared ContentStream. Frame strokes wait in FrameRuns and are flushed just before anything that
 * would cover them. Text goes out as TJ arrays of glyph ids, either as a cached encoding from
 * ShownLines or glyph by glyph from the shaper. Meanwhile PageGlyphs records each face and glyph
 * the page uses, for the font subsets. With late texts, encode() cuts the stream at each pending
 * text and keeps the graphics state there; encodeLate() later draws the filled texts into separate
 * streams that start from that state and name their fonts /L instead of /F.
 */
#include "export/pdf/PageEncoder.h"

#include "export/pdf/ContentStream.h"
#include "export/pdf/FrameRuns.h"
#include "export/pdf/PageGlyphs.h"
#include "export/pdf/PdfSyntax.h"

#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string_view>
#include <unordered_map>

namespace ostrel::exports::pdf {

using namespace engine;

namespace {

// Cairo's synthetic bold for faces without their own: emboldening by a 24th of the em.
constexpr double kSyntheticBold = 1.0 / 24;

// A quarter (or less) of an ellipse around (cx, cy) from angle a1 to a2 (y down, clockwise),
// as one Bézier curve; the current point is at angle a1.
void arc(ContentStream& c, double cx, double cy, double rx, double ry, double a1, double a2) {
  // k scales the tangent at each end so the cubic follows the arc; for a quarter (a2 - a1 = π/2)
  // it is 4/3·tan(π/8) ≈ 0.5523, which is why longer arcs are split into quarters.
  const double k = 4.0 / 3.0 * std::tan((a2 - a1) / 4);
  const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
  // The control points lie along the tangents at a1 and a2: for a1 = 0, a2 = π/2 they are (cx +
  // rx, cy + 0.5523·ry) and (cx + 0.5523·rx, cy + ry), ending at (cx, cy + ry), the point below
  // the centre.
  c.curveTo(cx + rx * (c1 - k * s1), cy + ry * (s1 + k * c1), cx + rx * (c2 + k * s2), cy + ry * (s2 - k * c2),
            cx + rx * c2, cy + ry * s2);
}

// A colour as drawn: with alpha laid onto white when the output must be opaque.
Color visibleColor(Color color, bool opaque) {
  // Alpha 0 and alpha 255 stay as they are; only partly transparent colours are blended.
  if (opaque && color.a > 0 && color.a < 255) {
    // Blends each channel over white, rounded to nearest: channel 0 at alpha 128 gives (0 +
    // 255·127 + 127) / 255 = 127.
    auto over = [&](std::uint8_t v) { return static_cast<std::uint8_t>((v * color.a + 255 * (255 - color.a) + 127) / 255); };
    color = Color{over(color.r), over(color.g), over(color.b), 255};
  }
  return color;
}

}  // namespace

// Per-encoding state shared by the drawing methods: the stream written to, the frames still
// waiting, the result that collects images and links, and each image's /I number on this page.
struct PageEncoder::Context {
  ContentStream& content;
  FrameRuns frames;
  EncodedPage& out;
  std::unordered_map<const ImageData*, std::size_t> images;

  Context(ContentStream& stream, EncodedPage& encoded) : content(stream), out(encoded) {}

  // Draws waiting frames before anything that would cover them.
  void before(const Rect& r) {
    if (frames.overlaps(r)) frames.flush(content);
  }
};

PageEncoder::PageEncoder(ImageSet& images, const EncoderOptions& options)
    : images_(images), options_(options), shaper_(borrowTextShaper()), deflater_(options.deflateLevel), content_(0) {}

// Returns `text` itself unless colours must be opaque; then the caller's `copy` gets the restyled
// item, so the returned reference lives only as long as `copy`.
const PreparedText& PageEncoder::asDrawn(const PreparedText& text, PreparedText& copy) const {
  if (!options_.opaque) return text;  // only colours change for PDF/A; the common case draws the item itself
  copy = text;
  Style& style = copy.restyle();
  if (style.fill) style.fill = visibleColor(*style.fill, true);
  style.font.color = visibleColor(style.font.color, true);
  for (Stroke* s : {&style.frame.left, &style.frame.right, &style.frame.top, &style.frame.bottom})
    s->color = visibleColor(s->color, true);
  return copy;
}

EncodedPage PageEncoder::encode(const PreparedPage& page, bool lateTexts) {
  EncodedPage out;
  out.width = page.width;
  out.height = page.height;
  // The one ContentStream is reused across pages, so it is restarted for each.
  content_.restart(page.height);
  // Page content names its fonts /F<slot>; encodeLate switches to 'L' and back.
  fontPrefix_ = 'F';
  Context c(content_, out);
  // Faces first used on this page get their slots in out.fonts, in first-use order.
  glyphs_.startPage(out.fonts);
  const auto visible = [&](Color color) { return visibleColor(color, options_.opaque); };
  std::vector<std::size_t> cuts;  // where each late slot lies in the content
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    const PreparedItem& item = page.items[i];
    if (const auto* box = std::get_if<PreparedBox>(&item)) {
      if (box->style().fill) fillRect(c, box->rect, visible(*box->style().fill));
      Border frame = box->style().frame;
      for (Stroke* s : {&frame.left, &frame.right, &frame.top, &frame.bottom}) s->color = visible(s->color);
      c.frames.addFrame(box->rect, frame);
    } else if (const auto* text = std::get_if<PreparedText>(&item)) {
      PreparedText copy;
      const PreparedText& t = asDrawn(*text, copy);
      if (lateTexts && t.pending != 0) {
        // As text() draws it, but for what the fill gives: frames under its fill go first.
        if (t.style().fill && !t.style().fill->isNone()) c.before(t.rect);
        // The cut is the stream size before the slot, so the page content stops exactly where the
        // filled text will be spliced in.
        cuts.push_back(c.content.data().size());
        // The saved state lets encodeLate start its stream as the content before the cut left it;
        // `after` is filled in once the whole stream is done.
        out.late.push_back({i, c.content.state(), t.style().frame, {}});
        // The frame is queued like any other, so it still merges with neighbouring frames and is
        // drawn with the page rather than with the late text.
        c.frames.addFrame(t.rect, t.style().frame);
      } else {
        this->text(c, t);
      }
    } else if (const auto* line = std::get_if<PreparedLine>(&item)) {
      // Lines, shapes and pictures are copied so their colours can be made visible without
      // changing the page.
      PreparedLine l = *line;
      l.stroke.color = visible(l.stroke.color);
      this->line(c, l);
    } else if (const auto* shape = std::get_if<PreparedShape>(&item)) {
      PreparedShape s = *shape;
      if (s.fill) s.fill = visible(*s.fill);
      s.stroke.color = visible(s.stroke.color);
      this->shape(c, s);
    } else if (const auto* picture = std::get_if<PreparedImage>(&item)) {
      PreparedImage p = *picture;
      Border& frame = p.restyle().frame;
      for (Stroke* s : {&frame.left, &frame.right, &frame.top, &frame.bottom}) s->color = visible(s->color);
      image(c, p);
    }
  }
  // Frames still waiting at the end are drawn last, into the final piece.
  c.frames.flush(c.content);
  // The alpha values the stream used, for the page's /Af and /As resources.
  out.fillAlphas.assign(c.content.fillAlphas().begin(), c.content.fillAlphas().end());
  out.strokeAlphas.assign(c.content.strokeAlphas().begin(), c.content.strokeAlphas().end());
  const std::string_view data = c.content.data();
  // Without late slots the whole stream is a single piece.
  if (cuts.empty()) {
    out.content = deflater_.compress(data);
    return out;
  }
  // Pieces with nothing in them (late texts side by side) stay empty and are left out.
  const auto piece = [&](std::size_t from, std::size_t to) { return from < to ? deflater_.compress(data.substr(from, to - from)) : std::string(); };
  out.content = piece(0, cuts[0]);
  // Each slot's `after` runs from its cut to the next cut or the end: cuts at 120, 120 and 300 in
  // 500 bytes give content [0,120), late[0].after empty, late[1].after [120,300) and late[2].after
  // [300,500).
  for (std::size_t k = 0; k < cuts.size(); ++k) out.late[k].after = piece(cuts[k], k + 1 < cuts.size() ? cuts[k + 1] : data.size());
  return out;
}

LateContent PageEncoder::encodeLate(const EncodedPage& page, const std::vector<const PreparedText*>& filled) {
  LateContent late;
  EncodedPage out;  // collects fonts and links
  // Late content names its fonts /L<slot>, separate from the page's /F list.
  fontPrefix_ = 'L';
  // One startPage for all slots, so a face used by several late texts gets a single slot in
  // out.fonts.
  glyphs_.startPage(out.fonts);
  // The sets merge the alphas of every slot, sorted and without duplicates.
  std::set<std::uint8_t> fillAlphas, strokeAlphas;
  for (std::size_t k = 0; k < page.late.size(); ++k) {
    const LateSlot& slot = page.late[k];
    // Each slot starts from the state the page content had at its cut, so its settings go on from
    // there.
    content_.restart(page.height, slot.state);
    Context c(content_, out);
    PreparedText copy;
    // `filled` must hold a non-null text for every slot, in slot order.
    const PreparedText& t = asDrawn(*filled[k], copy);
    // Saved and restored around it: the content after the slot goes on from the state before.
    c.content.save();
    text(c, t);
    // The page drew the frame as placed; a script may have changed it since: drawn here on top.
    if (t.style().frame == slot.frame) c.frames = FrameRuns();
    // With the frame unchanged the page already drew it and the queue was emptied; otherwise the
    // new frame is drawn here over the text.
    c.frames.flush(c.content);
    c.content.restore();
    fillAlphas.insert(c.content.fillAlphas().begin(), c.content.fillAlphas().end());
    strokeAlphas.insert(c.content.strokeAlphas().begin(), c.content.strokeAlphas().end());
    // Each slot is deflated on its own, one stream per slot.
    late.contents.push_back(deflater_.compress(c.content.data()));
  }
  // Restores the page prefix for the next encode().
  fontPrefix_ = 'F';
  late.fonts = std::move(out.fonts);
  late.links = std::move(out.links);
  late.fillAlphas.assign(fillAlphas.begin(), fillAlphas.end());
  late.strokeAlphas.assign(strokeAlphas.begin(), strokeAlphas.end());
  return late;
}

void PageEncoder::fillRect(Context& c, const Rect& r, const Color& color) {
  // A colour of none draws nothing and leaves the waiting frames alone.
  if (color.isNone()) return;
  // Frames under the fill go out first, so the fill covers them as page order requires.
  c.before(r);
  c.content.fillColor(color);
  c.content.rect(r);
  c.content.fill();
}

void PageEncoder::line(Context& c, const PreparedLine& item) {
  // A line that FrameRuns takes is drawn with the merged frames, not here.
  if (c.frames.add(item.x1, item.y1, item.x2, item.y2, item.stroke)) return;
  if (item.stroke.width <= 0 || item.stroke.color.isNone()) return;
  const double half = item.stroke.width / 2;
  // The covered area is the segment's box grown by half the stroke width: (10,20)–(50,20) at width
  // 2 gives x 9, y 19, w 42, h 2.
  c.before({std::min(item.x1, item.x2) - half, std::min(item.y1, item.y2) - half, std::abs(item.x2 - item.x1) + 2 * half,
            std::abs(item.y2 - item.y1) + 2 * half});
  c.content.strokeColor(item.stroke.color);
  c.content.lineWidth(item.stroke.width);
  c.content.dash(item.stroke.style, item.stroke.width);
  c.content.moveTo(item.x1, item.y1);
  c.content.lineTo(item.x2, item.y2);
  c.content.stroke();
}

void PageEncoder::shape(Context& c, const PreparedShape& item) {
  const Rect& r = item.rect;
  // Only the two diagonals are open paths, and they are never filled.
  const bool closed = item.kind != ShapeKind::Diagonal1 && item.kind != ShapeKind::Diagonal2;
  const bool fill = closed && item.fill && !item.fill->isNone();
  const bool stroke = item.stroke.width > 0 && !item.stroke.color.isNone();
  if (!fill && !stroke) return;
  // An ellipse with no width or height is skipped, even when stroked.
  if (item.kind == ShapeKind::Ellipse && (r.w <= 0 || r.h <= 0)) return;
  // Without a stroke the covered area is just the rect.
  const double half = stroke ? item.stroke.width / 2 : 0;
  c.before({r.x - half, r.y - half, r.w + 2 * half, r.h + 2 * half});
  ContentStream& s = c.content;
  if (fill) s.fillColor(*item.fill);
  if (stroke) {
    s.strokeColor(item.stroke.color);
    s.lineWidth(item.stroke.width);
    s.dash(item.stroke.style, item.stroke.width);
  }
  constexpr double pi = std::numbers::pi;
  switch (item.kind) {
    case ShapeKind::Rectangle:
      s.moveTo(r.x, r.y), s.lineTo(r.x + r.w, r.y), s.lineTo(r.x + r.w, r.y + r.h), s.lineTo(r.x, r.y + r.h);
      s.closePath();
      break;
    case ShapeKind::RoundRectangle: {
      // The corner radius defaults to 8 and is capped at half of each side: a 30×10 rect with no
      // curve gets min(8, 15, 5) = 5.
      const double k = std::min({item.curve > 0 ? item.curve : 8.0, r.w / 2, r.h / 2});
      // Starts at the end of the top edge and runs clockwise on screen, each corner a quarter arc
      // from one straight edge into the next.
      s.moveTo(r.x + r.w - k, r.y);
      arc(s, r.x + r.w - k, r.y + k, k, k, -pi / 2, 0);
      s.lineTo(r.x + r.w, r.y + r.h - k);
      arc(s, r.x + r.w - k, r.y + r.h - k, k, k, 0, pi / 2);
      s.lineTo(r.x + k, r.y + r.h);
      arc(s, r.x + k, r.y + r.h - k, k, k, pi / 2, pi);
      s.lineTo(r.x, r.y + k);
      arc(s, r.x + k, r.y + k, k, k, pi, 3 * pi / 2);
      s.closePath();
      break;
    }
    case ShapeKind::Ellipse: {
      const double cx = r.x + r.w / 2, cy = r.y + r.h / 2, rx = r.w / 2, ry = r.h / 2;
      // From the rightmost point, four quarter arcs go clockwise (y down) back to it.
      s.moveTo(cx + rx, cy);
      for (int q = 0; q < 4; ++q) arc(s, cx, cy, rx, ry, q * pi / 2, (q + 1) * pi / 2);
      s.closePath();
      break;
    }
    case ShapeKind::Triangle:
      s.moveTo(r.x + r.w / 2, r.y), s.lineTo(r.x + r.w, r.y + r.h), s.lineTo(r.x, r.y + r.h);
      s.closePath();
      break;
    case ShapeKind::Diamond:
      s.moveTo(r.x + r.w / 2, r.y), s.lineTo(r.x + r.w, r.y + r.h / 2), s.lineTo(r.x + r.w / 2, r.y + r.h),
          s.lineTo(r.x, r.y + r.h / 2);
      s.closePath();
      break;
    case ShapeKind::Diagonal1:
      s.moveTo(r.x, r.y + r.h), s.lineTo(r.x + r.w, r.y);
      break;
    case ShapeKind::Diagonal2:
      s.moveTo(r.x, r.y), s.lineTo(r.x + r.w, r.y + r.h);
      break;
  }
  // One paint operator matching what was set: both, fill only or stroke only.
  if (fill && stroke) s.fillAndStroke();
  else if (fill) s.fill();
  else s.stroke();
}

void PageEncoder::image(Context& c, const PreparedImage& item) {
  // Items without data or with an empty placed image draw no picture, but their frame is still
  // queued.
  if (item.data && item.image.w > 0 && item.image.h > 0) {
    // When prepare() returns false, the picture is skipped in the same way.
    if (images_.prepare(*item.data, deflater_)) {
      // Each ImageData gets its /I number, its index in out.images, on first use on this page;
      // later uses reuse it.
      auto [it, added] = c.images.try_emplace(item.data.get(), c.out.images.size());
      if (added) c.out.images.push_back(item.data.get());
      c.before(item.rect);
      ContentStream& s = c.content;
      // Save and restore keep the clip to this item; Do paints the image into the unit square
      // placed by placeUnitSquare, clipped to item.rect.
      s.save();
      s.rect(item.rect);
      s.clip();
      s.placeUnitSquare(item.image);
      s.raw() += "/I";
      appendInteger(s.raw(), static_cast<long long>(it->second));
      s.raw() += " Do\n";
      s.restore();
    }
  }
  // The frame is queued after the picture, so it is drawn over it.
  c.frames.addFrame(item.rect, item.style().frame);
}

void PageEncoder::text(Context& c, const PreparedText& item) {
  // The fill goes first, under the glyphs.
  if (item.style().fill) fillRect(c, item.rect, *item.style().fill);
  const FontSpec& font = item.style().font;
  // All lines empty, or a colour of none, skips the text object, but the link and frame below are
  // still kept.
  const bool anyText = std::any_of(item.lines.begin(), item.lines.end(), [](const TextLine& l) { return !l.text.empty(); });
  if (anyText && !font.color.isNone()) {
    ContentStream& s = c.content;
    // Clip and rotation are wrapped in save/restore so they end with this text.
    const bool transformed = item.style().clipped || item.style().rotation != 0;
    if (transformed) {
      s.save();
      if (item.style().clipped) {
        s.rect(item.rect);
        s.clip();
      }
      // Rotation turns about the rect's centre.
      if (item.style().rotation != 0) s.rotate(item.style().rotation, item.rect.x + item.rect.w / 2, item.rect.y + item.rect.h / 2);
    }
    s.fillColor(font.color);
    // Points to pixels at 96 per inch: 12 pt is 16 px.
    const double sizePx = font.sizePt * 96 / 72;
    struct Decoration {
      double x, y, w, h;
    };
    // Underlines and strikeouts are collected and filled after ET, since path painting is not
    // allowed inside a text object.
    std::vector<Decoration> decorations;
    std::string& o = s.raw();
    o += "BT\n";
    // Render mode 0 fills the glyphs; mode 2 fills and strokes them, for synthetic bold.
    int renderMode = 0;
    const FontFace* current = nullptr;  // the face of the last Tf
    PageGlyphs::Face* faceUse = nullptr;
    // Starts a TJ array for glyphs of `face` at (x, y), after a Tf when the face changes.
    const auto startArray = [&](const FontFace* face, double x, double y) {
      // Tf is written only on a face change, and faceUse is set to that face's PageGlyphs entry
      // there, so every caller relies on faceUse after startArray.
      if (face != current) {
        faceUse = &glyphs_.face(face);
        o += '/';
        o += fontPrefix_;
        appendInteger(o, static_cast<long long>(faceUse->slot));
        o += ' ';
        appendNumber(o, font.sizePt);
        o += " Tf\n";
        // A face marked syntheticBold is stroked as well, with a line a 24th of the size in
        // pixels: at 16 px that is 0.667.
        const int mode = face->syntheticBold ? 2 : 0;
        if (mode != renderMode) {
          if (mode == 2) {
            s.strokeColor(font.color);
            s.lineWidth(sizePx * kSyntheticBold);
          }
          appendInteger(o, mode);
          o += " Tr\n";
          renderMode = mode;
        }
        current = face;
      }
      // Every array gets its own text matrix, placing its first glyph absolutely; the face's
      // synthetic italic flag is passed along with it.
      s.textMatrix(face->syntheticItalic, x, y);
      o += '[';
    };
    for (const auto& line : item.lines) {
      if (line.text.empty()) continue;
      const double x0 = item.rect.x + line.x, y0 = item.rect.y + line.baseline;
      const GlyphRun* run = nullptr;
      // A line already shown with the same text and font is reused as ready-made TJ content.
      const ShownLine* shown = lines_.find(line.text, font);
      if (!shown) {
        // Otherwise the line is shaped; it is stored for reuse only when lines_.seenBefore() says
        // so, and the stored form then serves this line too.
        run = &shaper_->shape(line.text, font);
        if (lines_.seenBefore()) shown = lines_.add(line.text, font, *run, widths_, s.numbers());
      }
      if (shown) {
        // firstX offsets the array from the line's start; the cached `shown` text is spliced in
        // whole.
        startArray(shown->face, x0 + shown->firstX, y0);
        o += shown->shown;
        o += "]TJ\n";
        // Glyphs still go through faceUse so this page's font lists them with their text.
        for (const ShownLine::Glyph& g : shown->glyphs)
          faceUse->use(g.id, [&] { return line.text.substr(g.textStart, g.textLength); });
      } else {
        // Glyph by glyph, with a new text matrix where the face or the baseline changes.
        double pen = 0;     // where the shaper puts the next glyph, from the line's start
        double pdfPen = 0;  // where the viewer puts it after the last glyph shown
        double currentY = 0;
        bool open = false;  // a TJ array is open; each line starts its own
        for (std::size_t i = 0; i < run->glyphs.size(); ++i) {
          const ShapedGlyph& g = run->glyphs[i];
          // Positions come from the shaper's pen plus offsets; the pen advances even past glyphs
          // that are not drawn.
          const double gx = pen + g.xOffset, gy = y0 + g.yOffset;
          pen += g.advance;
          if (!drawn(*run, g)) continue;
          const FontFace* face = run->faces[g.face];
          // A new array starts when the face changes, when a y offset moves the glyph's baseline,
          // or when none is open yet.
          const bool start = face != current || gy != currentY || !open;
          if (start) {
            if (open) o += "]TJ\n";
            startArray(face, x0 + gx, gy);
            currentY = gy, open = true;
          }
          // The glyph's text is worked out only when the page has none for it yet.
          faceUse->use(g.glyph, [&] {
            const GlyphText t = glyphText(*run, line.text, i);
            return line.text.substr(t.start, t.length);
          });
          // showGlyph gets both pens and the glyph's width as /W writes it, with `start` telling
          // it that a fresh text matrix was just set.
          showGlyph(o, s.numbers(), g.glyph, gx, pdfPen, start, widths_.width(*face, g.glyph), font.sizePt);
        }
        if (open) o += "]TJ\n";
      }
      // Decorations take their metrics from the line's first face; a run with no faces gets none.
      const FontFace* firstFace = shown ? shown->firstFace : run->faces.empty() ? nullptr : run->faces[0];
      const double runWidth = shown ? shown->width : run->width;
      if ((font.underline || font.strikeout) && firstFace) {
        hb_font_t* hb = widths_.font(*firstFace);
        // Converts font units to pixels: at 16 px and 2048 units per em, an offset of −150 is
        // about −1.17 px.
        const double unit = sizePx / hb_face_get_upem(firstFace->hb);
        auto metric = [&](hb_ot_metrics_tag_t tag) {
          hb_position_t v = 0;
          hb_ot_metrics_get_position_with_fallback(hb, tag, &v);
          return v * unit;
        };
        // Offsets count up from the baseline while y grows down, so subtracting a negative
        // underline offset places the rule below the baseline.
        if (font.underline)
          decorations.push_back({x0, y0 - metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET), runWidth,
                                 metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE)});
        if (font.strikeout)
          decorations.push_back({x0, y0 - metric(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET), runWidth,
                                 metric(HB_OT_METRICS_TAG_STRIKEOUT_SIZE)});
      }
    }
    // The render mode is reset so that later text objects start out filled only.
    if (renderMode != 0) o += "0 Tr\n";
    o += "ET\n";
    // Decorations are filled in the font colour that is still set.
    for (const auto& d : decorations) {
      s.rect({d.x, d.y, d.w, d.h});
      s.fill();
    }
    if (transformed) s.restore();
  }
  // A link is kept even when no glyph was drawn.
  if (!item.url.empty()) c.out.links.push_back({item.rect, item.url});
  // The frame is queued after the text, so it lands over the fill and glyphs.
  c.frames.addFrame(item.rect, item.style().frame);
}

}  // namespace ostrel::exports::pdf
