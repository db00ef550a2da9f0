#include "widget_commands.h"

#include "echo.h"

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <exception>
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

// A frequency is a whole word of decimal digits up to maxFrequency: anything else would start an
// animation at a rate nobody asked for, and above that bound the pauses shrink towards a busy loop.
std::optional<unsigned> readFrequency(std::stringstream& words, std::ostream& diagnostics)
{
    std::string word;
    words >> word;
    bool digits = !word.empty() && word.size() <= 10;
    for (char ch : word)
        digits = digits && std::isdigit(static_cast<unsigned char>(ch));
    if (digits) {
        unsigned long value = std::strtoul(word.c_str(), nullptr, 10);
        if (value <= maxFrequency)
            return static_cast<unsigned>(value);
    }
    diagnostics << "Invalid frequency: \"" << glint::echoed(word) << "\"" << std::endl;
    return std::nullopt;
}

// Binding a uid that is bound already replaces its widget, so only a new uid counts against the limit.
bool roomForWidget(const std::string& uid, CommandContext& c)
{
    if (uid.size() > maxUidBytes) {
        c.diagnostics << "Widget creation failed: uid longer than " << maxUidBytes << " bytes" << std::endl;
        return false;
    }
    if (c.widgets.count(uid) == 0 && c.widgets.size() >= c.settings.maxWidgets) {
        c.diagnostics << "Widget creation failed: at most " << c.settings.maxWidgets << " widgets" << std::endl;
        return false;
    }
    return true;
}

void createWidget(const std::string& uid, std::stringstream& words, CommandContext& c)
{
    if (!roomForWidget(uid, c))
        return;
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
    WidgetEntry entry;
    entry.kind = name;
    // Every kind of the registry is drawn on a region of its own.
    if (const auto* region = dynamic_cast<const glint::Region*>(widget.get()))
        entry.region = {region->firstDev, region->lastDev, region->firstLed, region->lastLed};
    entry.widget = std::move(widget);
    // The widget bound before is out of reach from now on: its animation must not go on painting.
    c.widgets[uid] = std::move(entry);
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

// Each running animation is a thread. A widget that animates already keeps its one thread whether
// the animation is retuned or replaced, and a single shot (frequency 0) runs on the caller's thread.
bool roomForAnimation(const glint::Combiner& widget, unsigned frequency, CommandContext& c)
{
    if (frequency == 0 || widget.animating())
        return true;
    const auto running = static_cast<std::size_t>(std::count_if(
        c.widgets.begin(), c.widgets.end(), [](const auto& entry) { return entry.second.widget->animating(); }));
    if (running < c.settings.maxAnimations)
        return true;
    c.diagnostics << "Error setting animation: at most " << c.settings.maxAnimations << " animations run at once"
                  << std::endl;
    return false;
}

// The entry follows the widget: the same animation and parameters while it runs only take the new
// frequency; otherwise a single shot leaves the periodic one as it was and a periodic one replaces it.
void animate(WidgetEntry& entry, std::stringstream& words, CommandContext& c)
{
    glint::Combiner& widget = *entry.widget;
    std::string animation;
    words >> animation;
    auto frequency = readFrequency(words, c.diagnostics);
    if (!frequency || !roomForAnimation(widget, *frequency, c))
        return;
    const std::string params = restOfLine(words);
    const bool retune = widget.animating() && animation == entry.animation && params == entry.parameters;
    try {
        widget.selectAnimation(animation, *frequency, params);
    } catch (const std::exception& e) {
        c.diagnostics << "Error setting animation: " << e.what();
        return;
    }
    if (retune || *frequency != 0) {
        entry.animation = animation;
        entry.parameters = params;
        entry.frequency = *frequency;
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
        c.diagnostics << "No such widget " << glint::echoed(uid) << std::endl;
        return;
    }
    WidgetEntry& entry = found->second;
    if (word == "wset") {
        setValue(*entry.widget, words, c.diagnostics);
    } else if (word == "wanim") {
        animate(entry, words, c);
    } else if (word == "wfreq") {
        if (auto frequency = readFrequency(words, c.diagnostics)) {
            entry.widget->setFrequency(*frequency);
            entry.frequency = *frequency;
        }
    } else if (word == "wstop") {
        entry.widget->stopAnimation();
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
