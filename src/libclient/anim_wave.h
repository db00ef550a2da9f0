// The "Wave" animation: every cell of one layer walks through RGB space, turning at the box bounds.
#pragma once

#include "anim_params.h"
#include "animation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace glint {

/// A wave preset; minV/maxV bound each component, matrix (row by row) turns a direction unless dirChange is set.
struct WaveModel {
    const char* name;        ///< preset name; null in a table's terminating row
    int initDir[3];          ///< starting per-tick step of r, g, b
    unsigned char minV[3];   ///< lowest allowed r, g, b
    unsigned char maxV[3];   ///< highest allowed r, g, b
    char matrix[9];          ///< 3x3 turning matrix, row by row, signed bytes
    DirChange dirChange;     ///< turning rule used instead of matrix when set
    int target;              ///< layer the wave paints, 0..4
};

/// A named turning rule.
struct DirChangeFactory {
    const char* name;     ///< rule name; null in the terminating row
    DirChange dirChange;  ///< the rule
};

/// The six presets ("waveRGB", "alternate", "revRGB", "revR", "revG", "revB"), then a row with a null name.
extern const WaveModel waveModels[];
/// The named turning rules ("alternate", "alternate2"), then a row with a null name.
extern const DirChangeFactory dirChanges[];

/// Negates the direction when its component sum is positive, else rotates and negates it: (-d2, -d0, -d1).
void dc_alternate(WaveModel& w, int* dir);
/// Negates the direction when its component sum is positive, else each component becomes minus the mean
/// of the other two (division truncating toward zero).
void dc_alternate2(WaveModel& w, int* dir);

/// The state of one running wave: one direction triple per cell and the wave's own model.
class Wave {
public:
    /// A wave without directions; the first tick sets it up from that tick's parameter text.
    Wave();
    /// A copy starts without directions (it sets itself up again at its first tick).
    Wave(const Wave& other);
    Wave& operator=(const Wave&) = delete;

    /// One tick: sets up on first call, steps every cell of layer model.target, redraws the widget.
    void operator()(Combiner& c, unsigned frame, unsigned freq, const std::string& params);
    /// Builds `sz` direction triples and the model from the parameter text.
    void init(const std::string& params, unsigned sz);
    /// True when v + d leaves [minV[i], maxV[i]].
    bool overflow(int i, int d, unsigned char v) const;
    /// True when any component of the cell `v` (3 bytes) would leave its bounds with step `d` (3 ints).
    bool overflow(const int* d, const unsigned char* v) const;
    /// Turns the direction triple `d` by the model's rule or matrix (32-bit wrapping arithmetic).
    void updateDir(int* d);

    std::unique_ptr<int[]> dir;  ///< 3 ints per cell; null until the first tick
    WaveModel model;             ///< this wave's own preset, edited by the parameter text
    bool stuck;                  ///< set when a cell first could not move; never cleared

private:
    bool applyModel(const std::string& value);
    void applyWord(const std::string& word);
    void stepCell(unsigned p, unsigned char* pixel);

    size_t _cells;  ///< number of direction triples in dir
};

/// The "Wave" factory: a callback holding a fresh Wave; `p` is read at the first tick, not here.
AnimationCallback makeWave(const std::string& p);

}  // namespace glint
