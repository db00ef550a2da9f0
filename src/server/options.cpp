#include "options.h"

#include "numbers.h"

#include <iostream>

namespace glint::server {

void usage(const char* program)
{
    std::cerr << "usage: " << program << " [-n] [-f fakeDeviceCount] [-p port] [FILES...]\n"
              << "\t -n: Do not listen on stdin\n"
              << "\t -p PORT: TCP port to listen on\n"
              << "\t FILES: files containing commands to run\n";
}

int parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool takesValue = word == "-f" || word == "-p" || word == "--port";
        if (takesValue && i + 1 == argc) {
            usage(argv[0]);
            return 2;
        }
        if (word == "-f")
            o.fake = static_cast<int>(glint::readNumber(argv[++i]));
        else if (word == "-p" || word == "--port")
            o.port = static_cast<int>(glint::readNumber(argv[++i]));
        else if (word == "-n")
            o.listenCin = false;
        else if (word == "-h" || word == "--help") {
            usage(argv[0]);
            return 0;
        } else
            o.files.push_back(word);
    }
    return -1;
}

}  // namespace glint::server
