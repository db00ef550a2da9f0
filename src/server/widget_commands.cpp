#include "widget_commands.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace glint::server {

namespace {

// "name description" lines, then an empty line.
std::string listReply(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string reply;
    for (const auto& [name, description] : entries)
        reply += name + ' ' + description + '\n';
    return reply + '\n';
}

// The text after the last word read, leading white space (and a trailing carriage return) included.
std::string restOfLine(std::stringstream& words)
{
    auto at = words.tellg();
    return at < 0 ? std::string() : words.str().substr(static_cast<std::size_t>(at));
}

// A frequency is a whole word of decimal digits that fits an unsigned: anything else would start
// an animation at a rate nobody asked for.
std::optional<unsigned> readFrequency(std::stringstream& words, std::ostream& diagnostics)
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
    diagnostics << "Invalid frequency: \"" << word << "\"" << std::endl;
    return std::nullopt;
}

void createWidget(const std::string& uid, std::stringstream& words, CommandContext& c)
{
    std::string name;
    words >> name;
    const std::string args = restOfLine(words);
    std::unique_ptr<glint::Combiner> widget;
    try {
        widget.reset(glint::Combiner::create(c.group, name, args));
    } catch (const std::exception& e) {
        c.diagnostics << "Widget creation failed: " << e.what() << std::endl;
        return;
    }
    if (!widget) {
        c.diagnostics << "Widget creation failed";
        return;
    }
    // The widget bound before is out of reach from now on: its animation must not go on painting.
    c.widgets[uid] = std::move(widget);
}

void setValue(glint::Combiner& widget, std::stringstream& words, std::ostream& diagnostics)
{
    std::string value;
    words >> value;
    try {
        widget.setData(value);
    } catch (const std::exception& e) {
        diagnostics << "Error setting value: " << e.what() << std::endl;
    }
}

void animate(glint::Combiner& widget, std::stringstream& words, std::ostream& diagnostics)
{
    std::string animation;
    words >> animation;
    auto frequency = readFrequency(words, diagnostics);
    if (!frequency)
        return;
    const std::string params = restOfLine(words);
    try {
        widget.selectAnimation(animation, *frequency, params);
    } catch (const std::exception& e) {
        diagnostics << "Error setting animation: " << e.what();
    }
}

void widgetBranch(const std::string& word, std::stringstream& words, CommandContext& c)
{
    std::string uid;
    words >> uid;
    if (word == "wcreate") {
        createWidget(uid, words, c);
        return;
    }
    auto found = c.widgets.find(uid);
    if (found == c.widgets.end()) {
        c.diagnostics << "No such widget " << uid << std::endl;
        return;
    }
    glint::Combiner& widget = *found->second;
    if (word == "wset") {
        setValue(widget, words, c.diagnostics);
    } else if (word == "wanim") {
        animate(widget, words, c.diagnostics);
    } else if (word == "wfreq") {
        if (auto frequency = readFrequency(words, c.diagnostics))
            widget.setFrequency(*frequency);
    } else if (word == "wstop") {
        widget.stopAnimation();
    }
}

}  // namespace

bool widgetCommand(const std::string& word, std::stringstream& words, CommandContext& c)
{
    if (word == "anims")
        c.reply += listReply(glint::Combiner::listAnimations());
    else if (word == "wlist")
        c.reply += listReply(glint::Combiner::listCombiners());
    else if (word[0] == 'w')
        widgetBranch(word, words, c);
    else
        return false;
    return true;
}

}  // namespace glint::server
