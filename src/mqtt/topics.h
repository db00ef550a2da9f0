// The topic names of one bridge.
#pragma once

#include <string>
#include <vector>

namespace glint::mqtt {

/// The bridge's topics under PREFIX/NODE, and the discovery topics of its bars.
struct Topics {
    std::string prefix;  ///< first level(s), e.g. "glint"
    std::string node;    ///< sanitised node name

    /// PREFIX/NODE/status: online/offline, retained, also the last will.
    std::string status() const { return base() + "status"; }
    /// PREFIX/NODE/command: one command line per message.
    std::string command() const { return base() + "command"; }
    /// PREFIX/NODE/result: the server's answer to each command line.
    std::string result() const { return base() + "result"; }
    /// PREFIX/NODE/widget/+/set: a widget value per message.
    std::string widgetSets() const { return base() + "widget/+/set"; }
    /// PREFIX/NODE/+/set: a Home Assistant light payload per message.
    std::string barSets() const { return base() + "+/set"; }
    /// PREFIX/NODE/SERIAL/LEAF for LEAF set, state or available.
    std::string bar(const std::string& serial, const std::string& leaf) const { return base() + serial + "/" + leaf; }
    /// The Home Assistant id of a bar: glint_NODE_SERIAL.
    std::string uniqueId(const std::string& serial) const { return "glint_" + node + "_" + serial; }
    /// homeassistant/light/glint_NODE_SERIAL/config: the retained discovery message.
    std::string discovery(const std::string& serial) const
    {
        return "homeassistant/light/" + uniqueId(serial) + "/config";
    }
    /// The levels of `topic` below PREFIX/NODE/ (e.g. {"SERIAL", "set"}), or none for another topic.
    std::vector<std::string> below(const std::string& topic) const
    {
        std::vector<std::string> levels;
        if (topic.compare(0, base().size(), base()) != 0)
            return levels;
        std::size_t start = base().size();
        for (std::size_t slash; (slash = topic.find('/', start)) != std::string::npos; start = slash + 1)
            levels.push_back(topic.substr(start, slash - start));
        levels.push_back(topic.substr(start));
        return levels;
    }

private:
    std::string base() const { return prefix + "/" + node + "/"; }
};

}  // namespace glint::mqtt
