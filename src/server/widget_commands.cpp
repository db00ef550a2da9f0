#include "widget_commands.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>

namespace glint::server {

namespace {

// The text after the last word read, leading white space (and a trailing carriage return) included.
std::string restOfLine(std::stringstream& words)
{
    auto at = words.tellg();
    return at < 0 ? std::string() : words.str().substr(static_cast<std::size_t>(at));
}

// A frequency is a whole word of decimal digits that fits an unsigned: anything else would start
// an animation at a rate nobody asked for.
std::optional<unsigned> readFrequency(std::stringstream& words)
{
    std::string word;
    words >> word;
    bool digits = !word.empty() && word.size() <= 10;
    for (char ch : word)
        digits = digits && std::isdigit(static_cast<unsigned char>(ch));
    if (digits) {
        unsigned long value = std::strtoul(word.c_str(), nullptr, 10);
        if (value <= std::numeric_limits<unsigned>::max())
            return static_cast<unsigned>(value);
    }
    std::cerr << "Invalid frequency: \"" << word << "\"" << std::endl;
    return std::nullopt;
}

void createWidget(const std::string& uid, std::stringstream& words)
{
    std::string name;
    words >> name;
    const std::string args = restOfLine(words);
    glint::Combiner* widget = nullptr;
    try {
        widget = glint::Combiner::create(*glintGroup, name, args);
    } catch (const std::exception& e) {
        std::cerr << "Widget creation failed: " << e.what() << std::endl;
        return;
    }
    if (!widget) {
        std::cerr << "Widget creation failed" << std::flush;
        return;
    }
    glint::Combiner*& slot = widgets[uid];
    // The widget bound before is out of reach from now on: its animation must not go on painting.
    delete slot;
    slot = widget;
}

void setValue(glint::Combiner& widget, std::stringstream& words)
{
    std::string value;
    words >> value;
    try {
        widget.setData(value);
    } catch (const std::exception& e) {
        std::cerr << "Error setting value: " << e.what() << std::endl;
    }
}

void animate(glint::Combiner& widget, std::stringstream& words)
{
    std::string animation;
    words >> animation;
    auto frequency = readFrequency(words);
    if (!frequency)
        return;
    const std::string params = restOfLine(words);
    try {
        widget.selectAnimation(animation, *frequency, params);
    } catch (const std::exception& e) {
        std::cerr << "Error setting animation: " << e.what() << std::flush;
    }
}

void widgetBranch(const std::string& word, std::stringstream& words)
{
    std::string uid;
    words >> uid;
    if (word == "wcreate") {
        createWidget(uid, words);
        return;
    }
    auto found = widgets.find(uid);
    if (found == widgets.end()) {
        std::cerr << "No such widget " << uid << std::endl;
        return;
    }
    glint::Combiner& widget = *found->second;
    if (word == "wset") {
        setValue(widget, words);
    } else if (word == "wanim") {
        animate(widget, words);
    } else if (word == "wfreq") {
        if (auto frequency = readFrequency(words))
            widget.setFrequency(*frequency);
    } else if (word == "wstop") {
        widget.stopAnimation();
    }
}

}  // namespace

bool widgetCommand(const std::string& word, std::stringstream& words, Socket& so)
{
    if (word == "anims")
        writeReply(so, listReply(glint::Combiner::listAnimations()));
    else if (word == "wlist")
        writeReply(so, listReply(glint::Combiner::listCombiners()));
    else if (word[0] == 'w')
        widgetBranch(word, words);
    else
        return false;
    return true;
}

void destroyWidgets()
{
    for (auto& entry : widgets)
        delete entry.second;
    widgets.clear();
}

}  // namespace glint::server
