// The "Propagate" animation: the colours of one layer flow from cell to cell along a source map.
#pragma once

#include "animation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace glint {

/// The state of one running propagate animation: per cell the offset of the cell it takes its colour from.
class AnimPropagate {
public:
    /// An animation without map; the first tick sets it up from that tick's parameter text.
    AnimPropagate();
    /// A copy starts without map and snapshot (it sets itself up again at its first tick).
    AnimPropagate(const AnimPropagate& other);
    AnimPropagate& operator=(const AnimPropagate&) = delete;

    /// One tick: sets up on first call, moves layer `target` one step along the map, redraws the widget.
    void operator()(Combiner& c, unsigned frame, unsigned freq, const std::string& params);
    /// Builds the map and the snapshot for `c` from "pattern=.. target=.. dir=x,y pos=x,y loop=..",
    /// and writes the map to the error stream, one line per device.
    void init(Combiner& c, const std::string& params);

    std::unique_ptr<int16_t[]> map;    ///< source offset per cell; null until the first tick
    std::unique_ptr<unsigned char[]> m;  ///< snapshot of the layer, 3 bytes per cell
    uint32_t target;                     ///< layer moved, 1 unless the text sets it

private:
    size_t _cells;  ///< number of entries in map
};

/// The "Propagate" factory: a callback holding a fresh AnimPropagate; `p` is read at the first tick, not here.
AnimationCallback makePropagate(const std::string& p);

}  // namespace glint
