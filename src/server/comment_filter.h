// Comment lines of command files: a line whose first non-blank character is '#'.
#pragma once

#include <string>
#include <string_view>

namespace glint::server {

/// Drops the comment lines of a byte stream, line feed included; every other byte passes unchanged
/// and in order. The stream may be cut anywhere between calls: lines are told apart across blocks
/// (and across files sent back to back, so a last line without a line feed joins the next file's
/// first line before it is judged).
class CommentFilter {
public:
    /// The bytes of `block` that pass. The blanks that open a line are held back until the line's
    /// first other character shows whether it is a comment.
    std::string feed(std::string_view block);
    /// The blanks still held back at the end of the stream.
    std::string finish();

private:
    enum class State { LineStart, Comment, Text };
    State _state = State::LineStart;
    std::string _blanks;
};

}  // namespace glint::server
