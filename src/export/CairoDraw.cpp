#include "export/CairoDraw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::exports {

using namespace engine;

namespace {

void setColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace

CairoPainter::CairoPainter(cairo_surface_t* surface) : cr_(cairo_create(surface)) {
  // Text is drawn unhinted, with the metrics the layout measured.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  layout_ = pango_cairo_create_layout(cr_);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout_), 96);
  cairo_font_options_destroy(options);
}

CairoPainter::~CairoPainter() { finish(); }

void CairoPainter::finish() {
  images_.clear();
  if (layout_) g_object_unref(layout_);
  layout_ = nullptr;
  if (cr_) cairo_destroy(cr_);
  cr_ = nullptr;
}

void CairoPainter::drawPage(const PreparedPage& page, double scale) {
  cairo_save(cr_);
  cairo_scale(cr_, scale, scale);
  pango_cairo_update_layout(cr_, layout_);
  for (const auto& item : page.items) std::visit([this](const auto& i) { draw(i); }, item);
  cairo_restore(cr_);
}

void CairoPainter::fillRect(const Rect& r, const Color& c) {
  setColor(cr_, c);
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  cairo_fill(cr_);
}

void CairoPainter::stroke(const Stroke& s) {
  setColor(cr_, s.color);
  cairo_set_line_width(cr_, s.width);
  const double w = std::max(s.width, 1.0);
  switch (s.style) {
    case LineStyle::Dash: {
      const double d[] = {4 * w, 2 * w};
      cairo_set_dash(cr_, d, 2, 0);
      break;
    }
    case LineStyle::Dot: {
      const double d[] = {w, w};
      cairo_set_dash(cr_, d, 2, 0);
      break;
    }
    case LineStyle::DashDot: {
      const double d[] = {4 * w, 2 * w, w, 2 * w};
      cairo_set_dash(cr_, d, 4, 0);
      break;
    }
    case LineStyle::DashDotDot: {
      const double d[] = {4 * w, 2 * w, w, 2 * w, w, 2 * w};
      cairo_set_dash(cr_, d, 6, 0);
      break;
    }
    default:
      cairo_set_dash(cr_, nullptr, 0, 0);
  }
  cairo_stroke(cr_);
  cairo_set_dash(cr_, nullptr, 0, 0);
}

void CairoPainter::drawFrame(const Rect& r, const Border& f) {
  const auto side = [&](unsigned bit, const Stroke& s, double x1, double y1, double x2, double y2) {
    if (!(f.sides & bit) || s.width <= 0) return;
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    stroke(s);
  };
  side(1, f.left, r.x, r.y, r.x, r.y + r.h);
  side(2, f.right, r.x + r.w, r.y, r.x + r.w, r.y + r.h);
  side(4, f.top, r.x, r.y, r.x + r.w, r.y);
  side(8, f.bottom, r.x, r.y + r.h, r.x + r.w, r.y + r.h);
}

void CairoPainter::draw(const PreparedBox& item) {
  if (item.style().fill) fillRect(item.rect, *item.style().fill);
  drawFrame(item.rect, item.style().frame);
}

void CairoPainter::draw(const PreparedText& item) {
  if (item.style().fill) fillRect(item.rect, *item.style().fill);
  cairo_save(cr_);
  if (item.style().clipped) {
    cairo_rectangle(cr_, item.rect.x, item.rect.y, item.rect.w, item.rect.h);
    cairo_clip(cr_);
  }
  if (item.style().rotation != 0) {
    const double cx = item.rect.x + item.rect.w / 2, cy = item.rect.y + item.rect.h / 2;
    cairo_translate(cr_, cx, cy);
    cairo_rotate(cr_, -item.style().rotation * std::numbers::pi / 180);
    cairo_translate(cr_, -cx, -cy);
  }
  pango_layout_set_font_description(layout_, fonts_.get(item.style().font));
  PangoAttrList* attrs = pango_attr_list_new();
  if (item.style().font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (item.style().font.strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout_, attrs);
  pango_attr_list_unref(attrs);
  setColor(cr_, item.style().font.color);
  for (const auto& line : item.lines) {
    if (line.text.empty()) continue;
    pango_layout_set_text(layout_, line.text.data(), static_cast<int>(line.text.size()));
    cairo_move_to(cr_, item.rect.x + line.x, item.rect.y + line.baseline);
    pango_cairo_show_layout_line(cr_, pango_layout_get_line_readonly(layout_, 0));
  }
  pango_layout_set_attributes(layout_, nullptr);
  cairo_restore(cr_);
  drawFrame(item.rect, item.style().frame);
}

void CairoPainter::draw(const PreparedLine& item) {
  cairo_move_to(cr_, item.x1, item.y1);
  cairo_line_to(cr_, item.x2, item.y2);
  stroke(item.stroke);
}

void CairoPainter::draw(const PreparedShape& item) {
  const Rect& r = item.rect;
  cairo_new_path(cr_);
  switch (item.kind) {
    case ShapeKind::Rectangle:
      cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
      break;
    case ShapeKind::RoundRectangle: {
      const double c = std::min({item.curve > 0 ? item.curve : 8.0, r.w / 2, r.h / 2});
      cairo_arc(cr_, r.x + r.w - c, r.y + c, c, -std::numbers::pi / 2, 0);
      cairo_arc(cr_, r.x + r.w - c, r.y + r.h - c, c, 0, std::numbers::pi / 2);
      cairo_arc(cr_, r.x + c, r.y + r.h - c, c, std::numbers::pi / 2, std::numbers::pi);
      cairo_arc(cr_, r.x + c, r.y + c, c, std::numbers::pi, 3 * std::numbers::pi / 2);
      cairo_close_path(cr_);
      break;
    }
    case ShapeKind::Ellipse:
      if (r.w > 0 && r.h > 0) {
        cairo_save(cr_);
        cairo_translate(cr_, r.x + r.w / 2, r.y + r.h / 2);
        cairo_scale(cr_, r.w / 2, r.h / 2);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr_);
      }
      break;
    case ShapeKind::Triangle:
      cairo_move_to(cr_, r.x + r.w / 2, r.y);
      cairo_line_to(cr_, r.x + r.w, r.y + r.h);
      cairo_line_to(cr_, r.x, r.y + r.h);
      cairo_close_path(cr_);
      break;
    case ShapeKind::Diamond:
      cairo_move_to(cr_, r.x + r.w / 2, r.y);
      cairo_line_to(cr_, r.x + r.w, r.y + r.h / 2);
      cairo_line_to(cr_, r.x + r.w / 2, r.y + r.h);
      cairo_line_to(cr_, r.x, r.y + r.h / 2);
      cairo_close_path(cr_);
      break;
    case ShapeKind::Diagonal1:
      cairo_move_to(cr_, r.x, r.y + r.h);
      cairo_line_to(cr_, r.x + r.w, r.y);
      break;
    case ShapeKind::Diagonal2:
      cairo_move_to(cr_, r.x, r.y);
      cairo_line_to(cr_, r.x + r.w, r.y + r.h);
      break;
  }
  const bool closed = item.kind != ShapeKind::Diagonal1 && item.kind != ShapeKind::Diagonal2;
  if (closed && item.fill) {
    setColor(cr_, *item.fill);
    cairo_fill_preserve(cr_);
  }
  if (item.stroke.width > 0) stroke(item.stroke);
  else cairo_new_path(cr_);
}

void CairoPainter::draw(const PreparedImage& item) {
  if (item.data) {
    auto it = images_.find(item.data.get());
    if (it == images_.end()) it = images_.emplace(item.data.get(), imageSurface(*item.data)).first;
    cairo_surface_t* image = it->second.get();
    if (image) {
      const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
      if (iw > 0 && ih > 0 && item.image.w > 0 && item.image.h > 0) {
        cairo_save(cr_);
        cairo_rectangle(cr_, item.rect.x, item.rect.y, item.rect.w, item.rect.h);
        cairo_clip(cr_);
        cairo_translate(cr_, item.image.x, item.image.y);
        cairo_scale(cr_, item.image.w / iw, item.image.h / ih);
        cairo_set_source_surface(cr_, image, 0, 0);
        cairo_paint(cr_);
        cairo_restore(cr_);
      }
    }
  }
  drawFrame(item.rect, item.style().frame);
}

}  // namespace ostrel::exports
