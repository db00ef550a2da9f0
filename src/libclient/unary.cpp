/*
 * Registers the "Unary" widget kind and implements it as a counter over a Region. set() marks the
 * first v cells ON and the rest OFF inside the paint call, then composes the result. makeUnary
 * builds the widget from four argument fields.
 */
#include "combiner_impl.h"
#include "widgets.h"

#include <algorithm>

namespace glint {

namespace {

// Runs at static initialisation; combinerFactory() creates the registry on first use, and emplace
// keeps an existing entry of the same name.
bool registered =
    combinerFactory()
        .emplace("Unary", std::make_pair(std::string("(firstDev lastDev firstLed lastLed) Simple unary counter"),
                                         CombinerMaker(makeUnary)))
        .second;

}  // namespace

Unary::Unary(Group& g, unsigned d1, unsigned d2, unsigned l1, unsigned l2)
    : Region(g, d1, d2, l1, l2), Combiner(static_cast<Region&>(*this)) {}

Unary::~Unary() { stopAnimation(); }

void Unary::set(unsigned int v) {
    _p->paint([&] {
        // When v exceeds the cell count, every cell is lit and the OFF fill below covers nothing.
        size_t lit = std::min<size_t>(v, Combiner::size());
        State* states = stateData();
        std::fill(states, states + lit, ON);
        std::fill(states + lit, states + Combiner::size(), OFF);
        _p->compose();
    });
}

void Unary::setData(const std::string& d) { set(widgetValue(d)); }

Combiner* makeUnary(Group& g, const std::string&, const std::string& args) {
    // Reads four fields with no flags among them; a missing or bad field, and every later one,
    // reads as 0 before the Region constructor checks the range.
    std::vector<unsigned> f = widgetArguments(args, 4, 4);
    return new Unary(g, f[0], f[1], f[2], f[3]);
}

}  // namespace glint
