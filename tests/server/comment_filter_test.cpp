// Comment lines dropped from the command-file stream, wherever the blocks are cut.
#include "comment_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using glint::server::CommentFilter;

std::string filtered(const std::vector<std::string>& blocks)
{
    CommentFilter filter;
    std::string out;
    for (const std::string& block : blocks)
        out += filter.feed(block);
    return out + filter.finish();
}

TEST(CommentFilter, DropsCommentLinesWhereverTheStreamIsCut)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"comment between commands", "devices\n# a note\ndump\n", "devices\ndump\n"},
        {"indented comment", "  \t# indented\n\tdump\n", "\tdump\n"},
        {"hash inside a line", "wset a 1 # not a comment\n", "wset a 1 # not a comment\n"},
        {"bare hashes, last without line feed", "#\n#x", ""},
        {"blank and empty lines pass", "   \n\n", "   \n\n"},
        {"carriage returns", "\r\n # c\r\ndump\r\n", "\r\ndump\r\n"},
        {"blanks at the very end", "dump\n  ", "dump\n  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered({c.in}), c.out);
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut)
            EXPECT_EQ(filtered({c.in.substr(0, cut), c.in.substr(cut)}), c.out) << "cut at " << cut;
        std::vector<std::string> bytes;
        for (char ch : c.in)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(filtered(bytes), c.out) << "byte by byte";
    }
}

// Files go back to back: a last line without a line feed joins the next file's first line, and
// the joined line is judged as a whole.
TEST(CommentFilter, LinesJoinedAcrossFilesAreJudgedWhole)
{
    EXPECT_EQ(filtered({"wset x", "# y\ndump\n"}), "wset x# y\ndump\n");
    EXPECT_EQ(filtered({"# last line", "devices\ndump\n"}), "dump\n");
}

}  // namespace
