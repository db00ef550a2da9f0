/*
 * A three-state machine over each byte. At a line start, blanks are held back: a '#' discards them
 * and skips the line, while any other character releases them and the line passes. State and held
 * blanks carry across `feed` calls, so `finish` returns the trailing blanks. For example, "  # x\n
 * go\n" gives "  go\n".
 */
#include "comment_filter.h"

namespace glint::server {

namespace {

// The blanks the dispatcher skips between words, the line feed aside.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string CommentFilter::feed(std::string_view block)
{
    std::string passed;
    passed.reserve(block.size());
    for (char c : block) {
        switch (_state) {
        case State::LineStart:
            if (blank(c)) {
                _blanks += c;
            } else if (c == '#') {
                _blanks.clear();
                _state = State::Comment;
            } else {
                passed += _blanks;
                passed += c;
                _blanks.clear();
                // An empty line's line feed passes, and the next line is judged from its own
                // start.
                _state = c == '\n' ? State::LineStart : State::Text;
            }
            break;
        case State::Comment:
            if (c == '\n')
                _state = State::LineStart;
            break;
        case State::Text:
            passed += c;
            if (c == '\n')
                _state = State::LineStart;
            break;
        }
    }
    return passed;
}

std::string CommentFilter::finish()
{
    std::string rest;
    rest.swap(_blanks);
    _state = State::LineStart;
    return rest;
}

}  // namespace glint::server
