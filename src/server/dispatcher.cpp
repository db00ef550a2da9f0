/*
 * Splits one command line into words and runs it by its first word: a help request writes the help
 * text back, otherwise the device commands are tried and then the widget commands. A word neither
 * family knows is reported on the error stream only.
 */
#include "device_commands.h"
#include "server.h"
#include "widget_commands.h"

#include <iostream>
#include <sstream>

namespace glint::server {

namespace {

// One line per command and a closing empty line, like the listings.
const char helpText[] =
    "devices: space-separated device list\n"
    "stop DEVICES...: stop embeded animation\n"
    "start DEVICES..: start embeded animation\n"
    "color COL BRIGHTNESS DEVICES...: set color(3,6,24,48 bytes: hex values)\n"
    "anims: list available animations\n"
    "wlist: list available widgets\n"
    "wcreate UID NAME ARGS: create a new widget\n"
    "wset UID VAL: set widget displayed value\n"
    "wanim UID ANIM FREQ ANIMARGS: assign animation to widget\n"
    "wfreq UID FREQ: change current animation frequency\n"
    "wstop UID: stop animation\n"
    "dump: dump color state of all devices\n"
    "reorder DEVICES...: Update ordering of devices\n"
    "\n";

}  // namespace

void processCommand(const std::string& command, Socket& so)
{
    std::stringstream words(command);
    std::string word;
    words >> word;
    // An empty or all-blank line does nothing and sends nothing back.
    if (word.empty())
        return;
    // Any first word starting with 'h' counts as help, so "h", "help" and "hello" all get this
    // text.
    if (word[0] == 'h') {
        writeReply(so, helpText);
        return;
    }
    // Device commands are tried first, so a word known to both families runs as a device command.
    if (deviceCommand(word, words, so) || widgetCommand(word, words, so))
        return;
    std::cerr << "invalid command " << word << std::endl;
}

}  // namespace glint::server
