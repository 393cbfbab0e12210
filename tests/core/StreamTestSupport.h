// Helpers shared by the stream tests: the last-error record as a comparable value and a
// temporary folder for file streams.
#pragma once

#include "core/VError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace streamtest {

// Checks the returned code and the last-error record (code and message). A NULL message
// expects the code's default text.
inline ::testing::AssertionResult Failed(VResult result, VResult code,
                                         const char16_t* message = nullptr) {
    if (result != code) {
        return ::testing::AssertionFailure() << "result " << result << ", expected " << code;
    }
    const VError* record = verror_internal::Current();
    if (record == nullptr || record->Code != code) {
        return ::testing::AssertionFailure() << "no record with code " << code;
    }
    const std::u16string expected = message != nullptr ? message : VErrorGetDefaultMessage(code);
    if (std::u16string(record->Message) != expected) {
        std::string narrow;
        for (char16_t c : std::u16string(record->Message)) {
            narrow.push_back(static_cast<char>(c));
        }
        return ::testing::AssertionFailure() << "message \"" << narrow << "\"";
    }
    return ::testing::AssertionSuccess();
}

// A fresh folder below the system's temporary folder, removed with the fixture.
class TempDir {
  public:
    TempDir() {
        path_ =
            std::filesystem::temp_directory_path() /
            ("orvella-streams-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path Path(const std::string& name) const { return path_ / name; }
    // The file's path as the SDK takes it (UTF-16).
    std::u16string Wide(const std::string& name) const {
        return std::filesystem::path(path_ / name).u16string();
    }

  private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};

} // namespace streamtest
