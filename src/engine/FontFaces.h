// The process-wide registry of font faces that shaped text refers to: one FontFace per font
// file, face index and synthetic style, made on first use and never freed.
#pragma once

#include "engine/TextShaper.h"

#include <pango/pango.h>

namespace ostrel::engine {

// The face fontconfig chose for a Pango font of ours; a face with no file (and an empty
// HarfBuzz face) when the font is not a fontconfig one. Thread-safe.
const FontFace& registeredFace(PangoFont* font);

}  // namespace ostrel::engine
