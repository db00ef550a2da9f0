/*
 * Builds the status line for a command result. faults merges the diagnostics with the quiet fault,
 * oneLine folds that text into a single "; "-joined line, and cut limits it to maxStatusText
 * bytes. repliesCommand switches the connection's status lines.
 */
#include "replies.h"

#include "echo.h"

namespace glint::server {

namespace {

// The lines of `text` joined by "; ": line ends inside become separators, trailing and empty lines go.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            line += (line.empty() ? "" : "; ") + text.substr(at, end - at);
        // A "\r\n" pair leaves an empty segment that is skipped, so "a\r\nb\n" becomes "a; b".
        at = end + 1;
    }
    return line;
}

// Cut at a character boundary: a UTF-8 sequence is never split.
std::string cut(std::string text)
{
    if (text.size() <= maxStatusText)
        return text;
    std::size_t end = maxStatusText;
    // Steps back over continuation bytes (10xxxxxx) until text[end] starts a character. The result
    // can run 3 bytes past maxStatusText because of the "...".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

}  // namespace

bool repliesCommand(const std::string& word, std::stringstream& words, CommandContext& c)
{
    if (word != "replies")
        return false;
    std::string mode;
    words >> mode;
    if (mode == "on" || mode == "off")
        c.replies = mode == "on";
    else
        c.diagnostics << "replies: expected on or off, not \"" << glint::echoed(mode) << "\"" << std::endl;
    return true;
}

bool wantsStatusLine(const CommandResult& result)
{
    return !result.blank && result.reply.empty();
}

std::string faults(const CommandResult& result)
{
    std::string text = result.diagnostics;
    if (!result.quietFault.empty())
        text += (text.empty() || text.back() == '\n' ? "" : "\n") + result.quietFault;
    return text;
}

std::string statusLine(const CommandResult& result)
{
    const std::string text = faults(result);
    if (text.empty())
        return "ok\n";
    return "error: " + cut(oneLine(text)) + "\n";
}

}  // namespace glint::server
