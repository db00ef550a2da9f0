// Widget kinds and their registry.
#pragma once

#include <glint/libclient.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace glint {

/// A counter: lights the first v cells of its region.
class Unary : public Region, public Combiner {
public:
    /// Region (d1, d2, l1, l2); draws nothing until the first set().
    Unary(Group& g, unsigned d1, unsigned d2, unsigned l1, unsigned l2);
    /// Stops a running animation while the whole widget still exists.
    ~Unary() override;
    /// Cells 0 to v - 1 ON (all of them when v exceeds the cell count), the rest OFF, then redraws.
    void set(unsigned int v);
    /// Shows the number read from `d` as strtol does with base 0.
    void setData(const std::string& d) override;
};

/// Builds a widget from (group, kind name, argument text); the caller owns the result.
using CombinerMaker = std::function<Combiner*(Group&, const std::string&, const std::string&)>;
/// Widget kind name to (description, factory), in byte order of the names.
using CombinerRegistry = std::map<std::string, std::pair<std::string, CombinerMaker>>;

/// The widget kind registry, created on first use so that static registrations find it ready.
CombinerRegistry& combinerFactory();

/// A Digit from "firstDev firstLed rotate swapx swapy" (decimal; flags 0 or 1; the first bad field and
/// all after it count as 0); `name` is unused.
Combiner* makeDigit(Group& g, const std::string& name, const std::string& args);
/// A Unary from "firstDev lastDev firstLed lastLed" (decimal; the first bad field and all after it count as 0).
Combiner* makeUnary(Group& g, const std::string& name, const std::string& args);

/// Reads `count` white-space separated decimal fields of a widget argument text; fields from index
/// `flagsFrom` on must be 0 or 1. The first field that is missing or unreadable, and every later one, is 0.
std::vector<unsigned> widgetArguments(const std::string& text, size_t count, size_t flagsFrom);

/// A widget value: read as strtol reads with base 0, taken as unsigned 32-bit.
uint32_t widgetValue(const std::string& text);

}  // namespace glint
