// The shared classes of an HTML document of prepared pages. Every box, text and picture gets one
// class that holds its place on the page (all but its top), its padding and line height; fonts,
// frames and fills are written once each, for all the classes that use them.
// Classes are numbered in order of first use, so the same pages give the same document.
#pragma once

#include "engine/PreparedPages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::exports {

// Pixels as whole hundredths: what the document writes, and what tells two places apart.
std::int32_t toCents(double px);

// "12.5" for 1250: hundredths of a pixel as a CSS number, without unit and trailing zeros.
void appendCents(std::string& out, std::int32_t cents);
// The same as a CSS length: "12.5px", and "0" for nothing.
void appendPx(std::string& out, std::int32_t cents);
void appendInt(std::string& out, long long v);

// CSS colour: "#rrggbb" for an opaque one, rgba() otherwise.
void appendCssColor(std::string& out, const engine::Color& c);

// What a box's class holds. Lengths in hundredths of a pixel.
struct HtmlBoxClass {
  std::int32_t left = 0, width = 0, height = 0;
  std::int32_t padTop = 0, padLeft = 0;
  std::int32_t lineHeight = -1;  // -1: no lines, or each line placed on its own
  std::int32_t font = -1, frame = -1, fill = -1;  // -1: none
  bool visible = false;  // the text may run past the box
  friend bool operator==(const HtmlBoxClass&, const HtmlBoxClass&) = default;
};

class HtmlStyles {
 public:
  std::int32_t font(const engine::FontSpec& f);
  std::int32_t frame(const engine::Border& b);  // -1 for a box without visible sides
  std::int32_t fill(const std::optional<engine::Color>& c);
  // The class number of a box, a new one the first time.
  std::uint32_t box(const HtmlBoxClass& c);
  const HtmlBoxClass& boxClass(std::uint32_t n) const { return classes_[n]; }
  // The number of an embedded picture's class ("i0", "i1" ...), one per picture data; -1 for
  // a format browsers do not show.
  std::int32_t image(const engine::ImageData& data);
  // The number image() gave that picture; -1 when it gave none. Safe beside other readers.
  std::int32_t imageClass(const engine::ImageData& data) const;

  // Takes in the styles of `part`, collected apart (one page on another thread), as if its
  // boxes had been collected here after everything before: the numbers here of its box
  // classes, in its order. Merging parts in order gives the numbers collecting them in one
  // go gives.
  std::vector<std::uint32_t> merge(const HtmlStyles& part);

  // Every rule, in order of first use: boxes, then fonts, frames, fills and pictures.
  void appendRules(std::string& out) const;

 private:
  struct Hash {
    std::size_t operator()(const HtmlBoxClass& c) const;
  };
  struct FontEntry {
    engine::FontSpec spec;
    std::vector<std::uint32_t> users;  // box classes
  };
  // A frame as drawn: widths in hundredths, 0 for a side not drawn; left, right, top, bottom.
  struct FrameEntry {
    std::int32_t width[4] = {};
    engine::Color color[4];
    engine::LineStyle style[4] = {};
    std::vector<std::uint32_t> users;
    bool sameAs(const FrameEntry& o) const;
  };
  struct FillEntry {
    engine::Color color;
    std::vector<std::uint32_t> users;
  };

  std::int32_t frame(const FrameEntry& e);
  static void appendSelectors(std::string& out, const std::vector<std::uint32_t>& users);

  std::vector<HtmlBoxClass> classes_;
  std::unordered_map<HtmlBoxClass, std::uint32_t, Hash> classIds_;
  std::vector<FontEntry> fonts_;
  std::vector<FrameEntry> frames_;
  std::vector<FillEntry> fills_;
  std::vector<const engine::ImageData*> images_;
  std::unordered_map<const engine::ImageData*, std::int32_t> imageIds_;
  // Neighbouring items mostly share font and frame: the last ones are compared first.
  std::int32_t lastFont_ = -1, lastFrame_ = -1;
};

}  // namespace ostrel::exports
