// Helpers of the codec and image-file tests: memory streams, the bytes they hold, files in a
// scratch folder, and pixel patterns.
#pragma once

#include "core/VStream.h"

#include <orvella/VImages.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace codectest {

inline VStream* NewMemoryStream() {
    VStream* stream = nullptr;
    EXPECT_EQ(VMemoryStreamCreate(0, &stream), V_OK);
    return stream;
}

// A readable memory stream owning a copy of the bytes.
inline VStream* StreamOver(const std::vector<uint8_t>& bytes) {
    VStream* stream = NewMemoryStream();
    if (!bytes.empty()) {
        EXPECT_EQ(VStreamWrite(stream, bytes.data(), static_cast<uint32_t>(bytes.size())), V_OK);
    }
    EXPECT_EQ(VStreamSetPosition(stream, 0, 0), V_OK);
    return stream;
}

// Everything the stream holds; leaves the position at the end.
inline std::vector<uint8_t> Contents(VStream* stream) {
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->Length));
    EXPECT_EQ(VStreamSetPosition(stream, 0, 0), V_OK);
    uint32_t read = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(VStreamRead(stream, bytes.data(), static_cast<uint32_t>(bytes.size()), &read),
                  V_OK);
    }
    EXPECT_EQ(read, bytes.size());
    return bytes;
}

inline const uint8_t* Row(const VImage* image, uint32_t y) {
    return static_cast<const uint8_t*>(image->Planes[0]) + uint64_t{image->Stride} * y;
}
inline uint8_t* MutableRow(VImage* image, uint32_t y) {
    return static_cast<uint8_t*>(image->Planes[0]) + uint64_t{image->Stride} * y;
}

// Offset of the first occurrence of the text in the bytes, or -1.
inline int64_t Find(const std::vector<uint8_t>& bytes, const std::string& text) {
    for (size_t i = 0; i + text.size() <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, text.data(), text.size()) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A fresh scratch folder per test.
inline std::filesystem::path ScratchFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvella-codecs-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(file);
    }
    return bytes;
}

// A file of tests/images/fixtures, written by another program (make-fixtures.sh there).
inline std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(ORVELLA_IMAGE_FIXTURES) / name;
}

// A sentinel that failing readers must leave in place.
inline HVImage Sentinel() {
    static VImage sentinel;
    return &sentinel;
}

} // namespace codectest
