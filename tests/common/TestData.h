// Where the tests find the real fingerprint images: the folder named by ORVELLA_TEST_DATA.
// A test whose data is missing skips with a message, and fails instead under CI.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testdata {

inline std::filesystem::path Root() {
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    return root != nullptr ? std::filesystem::path(root) : std::filesystem::path();
}

inline bool RunningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Path of a file below the data root, e.g. Path("fvc2002/DB1_B/101_1.tif").
inline std::filesystem::path Path(const std::string& relative) {
    return Root() / relative;
}

} // namespace testdata

// Skips the test (or fails it under CI) when the data file or folder is missing.
#define ORVELLA_REQUIRE_DATA(path)                                                                 \
    do {                                                                                           \
        if (!std::filesystem::exists(path)) {                                                      \
            if (testdata::RunningUnderCi()) {                                                      \
                FAIL() << "test data missing: " << (path);                                         \
            }                                                                                      \
            GTEST_SKIP() << "test data missing: " << (path);                                       \
        }                                                                                          \
    } while (0)
