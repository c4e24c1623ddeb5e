// The shipped font tables: which free family stands in for a font that templates name.
#include "engine/FontNames.h"

namespace ostrel::engine {

// Same advance widths glyph for glyph: text breaks where the designer saw it break.
const std::vector<FontSubstitute>& metricCompatibleFonts() {
  static const std::vector<FontSubstitute> table = {
      {"Arial", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"Calibri", "Carlito"},
      {"Cambria", "Caladea"},
  };
  return table;
}

// No free font shares these fonts' metrics, so each goes to the installed family nearest in
// average width, of the same kind (sans, serif, monospaced): a paragraph then takes about as
// many lines as it did in the designer, though single lines may still break elsewhere.
//
// Average widths in em, weighted by letter frequency as the OS/2 table's xAvgCharWidth used
// to be (lower case and space). Measured on the installed candidates; the weighting gives
// Liberation Sans 0.442 and Liberation Serif 0.401, the published values of Arial and Times
// New Roman, so the measure compares with the originals' published ones:
//   DejaVu Sans 0.507, DejaVu Sans Condensed 0.456, Liberation Sans 0.442, Carlito 0.408;
//   DejaVu Serif 0.513, DejaVu Serif Condensed 0.461, Liberation Serif 0.401;
//   Liberation Mono 0.600, DejaVu Sans Mono 0.602.
// The originals' widths below are the same measure over their published advance widths,
// rounded (the fonts themselves are not ours to ship or measure here):
// - Verdana, about 0.51: DejaVu Sans (its root, Bitstream Vera, follows Verdana's proportions).
// - Tahoma, Verdana's narrow sibling, about 0.45; Segoe UI and Trebuchet MS, about 0.46:
//   DejaVu Sans Condensed, the nearest sans.
// - MS Sans Serif, which Windows draws with its TrueType successor, a face of Arial's widths:
//   Liberation Sans. MS Serif likewise goes to Liberation Serif.
// - Georgia, a wide serif of about 0.47: DejaVu Serif Condensed.
// - Lucida Console, monospaced at 0.60: Liberation Mono.
const std::vector<FontSubstitute>& shippedFontSubstitutes() {
  static const std::vector<FontSubstitute> table = {
      {"Tahoma", "DejaVu Sans Condensed"},
      {"Verdana", "DejaVu Sans"},
      {"Segoe UI", "DejaVu Sans Condensed"},
      {"Trebuchet MS", "DejaVu Sans Condensed"},
      {"MS Sans Serif", "Liberation Sans"},
      {"MS Serif", "Liberation Serif"},
      {"Georgia", "DejaVu Serif Condensed"},
      {"Lucida Console", "Liberation Mono"},
  };
  return table;
}

}  // namespace ostrel::engine
