// A scratch directory for a test, and whole-file reads and writes inside it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace glint::test {

/// A directory under /tmp that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/glint-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        _path = name;
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory, or `name` inside it.
    std::string path(const std::string& name = "") const { return name.empty() ? _path : _path + "/" + name; }

private:
    std::string _path;
};

/// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `text` to `path`, replacing it.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace glint::test
