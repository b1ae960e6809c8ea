// Files for the host layer's tests: scratch paths, writing and reading whole files.
#ifndef HOST_TEST_FILES_H
#define HOST_TEST_FILES_H

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace hosttest {

// A fresh path under the test's scratch folder.
inline std::string TempPath(const std::string& name) {
    static int counter = 0;
    return ::testing::TempDir() + "psphost_test_" + std::to_string(getpid()) + "_" +
           std::to_string(++counter) + "_" + name;
}

inline std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace hosttest

#endif
