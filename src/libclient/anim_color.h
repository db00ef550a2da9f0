// The "Color" animation: paints fixed colours into chosen layers.
#pragma once

#include <glint/libclient.h>

#include <string>

namespace glint {

/// One "Color" tick: "LAYERS [COLOR | X,Y:COLOR]..." paints the cell entries at once, then fills every
/// listed layer with the plain colours repeated along the cell order and redraws (only when a plain colour
/// was given); throws std::runtime_error "Invalid color string size" for a bad colour text.
void animColor(Combiner& c, unsigned frame, unsigned freq, const std::string& params);

}  // namespace glint
