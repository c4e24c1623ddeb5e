#include "engine/TextShaper.h"

namespace ostrel::engine {

// Layout measures through the shaper, so what it measures is what exporters draw.
std::unique_ptr<TextMeasurer> makePangoMeasurer() { return makeTextShaper(); }

}  // namespace ostrel::engine
