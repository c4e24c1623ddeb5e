// Draws prepared pages on a Cairo surface: the page images (PNG, JPEG, TIFF ...).
#pragma once

#include "engine/PangoFonts.h"
#include "engine/PreparedPages.h"
#include "export/Images.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <unordered_map>

namespace ostrel::exports {

class CairoPainter {
 public:
  explicit CairoPainter(cairo_surface_t* surface);
  ~CairoPainter();
  CairoPainter(const CairoPainter&) = delete;
  CairoPainter& operator=(const CairoPainter&) = delete;

  // Draws one page; `scale` turns pixels at 96 dpi into the surface's units.
  void drawPage(const engine::PreparedPage& page, double scale);
  cairo_t* context() const { return cr_; }
  void finish();

 private:
  void draw(const engine::PreparedBox& item);
  void draw(const engine::PreparedText& item);
  void draw(const engine::PreparedLine& item);
  void draw(const engine::PreparedShape& item);
  void draw(const engine::PreparedImage& item);
  void fillRect(const engine::Rect& r, const engine::Color& c);
  void drawFrame(const engine::Rect& r, const engine::Border& f);
  void stroke(const engine::Stroke& s);

  cairo_t* cr_;
  PangoLayout* layout_;
  engine::PangoFontCache fonts_;
  // One surface per image payload, so a logo repeated on every page is embedded once.
  std::unordered_map<const engine::ImageData*, Surface> images_;
};

}  // namespace ostrel::exports
