// Standard input and command files reach the server over its own port.
#include "server_run.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace glint::test;

namespace {

std::string reply(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text + "\n";
}

}  // namespace

TEST(Feeders, StandardInputRepliesGoToStandardOutput)
{
    Server s({"-f", "2"}, {}, Stdin::Text, "devices\nbogus\n\nhelp\ndump");
    const std::string expected = reply({"0", "1"}) + reply(helpLines()) + reply({std::string(48, '0'), std::string(48, '0')});
    EXPECT_TRUE(s.process.waitOut(expected)) << s.process.out();
    ASSERT_TRUE(s.process.waitErr("connection lost: End of file\n"));
    EXPECT_EQ(s.process.out(), expected);
    EXPECT_NE(s.process.err().find("invalid command bogus\n"), std::string::npos);

    // The server outlives the end of its standard input and serves others.
    LineClient client(s.port);
    EXPECT_EQ(client.ask("devices"), (std::vector<std::string>{"0", "1"}));
    s.process.signal(SIGTERM);
    EXPECT_EQ(s.process.wait(), 0);
}

TEST(Feeders, StandardInputLinesAreSentAsTyped)
{
    Server s({"-f", "1"}, {}, Stdin::Pipe);
    s.process.writeStdin("dev");
    s.process.writeStdin("ices\n");
    EXPECT_TRUE(s.process.waitOut("0\n\n"));
    s.process.writeStdin("devices\r\n");
    EXPECT_TRUE(s.process.waitOut("0\n\n0\n\n"));
    // -n does not change the listening line.
    Server quiet({"-n", "-f", "1"}, {}, Stdin::Text, "devices\n");
    LineClient client(quiet.port);
    EXPECT_EQ(client.ask("devices"), std::vector<std::string>{"0"});
    EXPECT_EQ(quiet.process.out(), "");
}

TEST(Feeders, CommandFilesAreSentBackToBack)
{
    // The first file's unfinished last line joins the next file's first line; the last file's unfinished
    // line never runs; files that cannot be opened (also names with a dash) add nothing.
    TempFile first("bogus1\nfoo");
    TempFile second("bar\nhelp\ndevices\r\nbogus2\nnever");
    Server s({"-n", "-f", "2", first.path(), "-missing", "/nonexistent/file", second.path()});
    ASSERT_TRUE(s.process.waitErr("connection lost: End of file\n"));
    const std::string err = s.process.err();
    EXPECT_NE(err.find("invalid command bogus1\ninvalid command foobar\ninvalid command bogus2\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("never"), std::string::npos);
    EXPECT_EQ(s.process.out(), "");
}

TEST(Feeders, FilesFullOfRepliesDoNotBlockTheServer)
{
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "help\n";
    TempFile file(many + "bogus\n");
    Server s({"-n", "-f", "2", file.path()});
    ASSERT_TRUE(s.process.waitErr("invalid command bogus\n", std::chrono::seconds(60)));
    LineClient client(s.port);
    EXPECT_EQ(client.ask("devices"), (std::vector<std::string>{"0", "1"}));
}
