/*
 * Draws the demo logo onto a 360 x 120 ARGB Cairo image: a rounded gradient square with a ring and
 * a bar, then two lines of text. It encodes the image as PNG into a string in memory. Both the
 * surface and the context are freed by unique_ptr, even when encoding throws.
 */
#include "Logo.h"

#include <cairo.h>

#include <memory>
#include <stdexcept>

namespace ostrel::demo {

namespace {

// Cairo calls this for each chunk of encoded PNG, and the chunks are appended in order to the
// string passed as `closure`.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double kQuarter = 1.5707963267948966;
  // The new sub-path keeps Cairo from drawing a line from an earlier current point. The four
  // corner arcs go from top-right through bottom-right and bottom-left to top-left, and Cairo
  // joins each arc to the previous one with a straight edge.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

}  // namespace

std::string drawLogoPng() {
  constexpr int kWidth = 360, kHeight = 120;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();

  // A badge: a blue gradient square with a white ring and a bar through it.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, kHeight);
  // The vertical gradient runs from y 0 at the top to the image height at the bottom.
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.16, 0.42, 0.78);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.07, 0.22, 0.48);
  roundedRectangle(cr, 6, 6, 108, 108, 18);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  // The fill has already used the pattern, so it can be released here.
  cairo_pattern_destroy(gradient);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 11);
  // The circle is centred on the badge: the square spans 6 to 114, so its centre is at 60.
  cairo_arc(cr, 60, 60, 30, 0, 6.283185307179586);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.98, 0.72, 0.18);
  cairo_rectangle(cr, 22, 56, 76, 8);
  cairo_fill(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 40);
  cairo_set_source_rgb(cr, 0.07, 0.22, 0.48);
  cairo_move_to(cr, 130, 66);
  cairo_show_text(cr, "OSTREL");
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 17);
  cairo_set_source_rgb(cr, 0.35, 0.38, 0.42);
  cairo_move_to(cr, 132, 94);
  cairo_show_text(cr, "Demo Trading Co.");

  std::string png;
  // Any encoding or drawing error that Cairo recorded on the surface shows up here as a
  // non-success status.
  if (cairo_surface_write_to_png_stream(surface.get(), appendPng, &png) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot draw the logo");
  return png;
}

}  // namespace ostrel::demo
