// Helpers of the TIFF reader tests: a small writer of TIFF files in either byte order, and
// reading the images of a byte buffer through the reader.
#pragma once

#include "core/VMemory.h"
#include "core/VStream.h"
#include "images/VTiffFormat.h"

#include <orvella/VImages.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tifftest {

// One directory entry. Values are numbers of the entry's type (RATIONAL: numerator and
// denominator in turn); raw, when set, is the value field's bytes as they go into the file.
struct Entry {
    uint16_t Tag;
    uint16_t Type;
    std::vector<uint32_t> Values;
    uint32_t Count = 0xFFFFFFFFu; // default: as many as Values hold
    std::vector<uint8_t> Raw = {};
};

// Builds a TIFF file: the header, then blobs and directories appended in call order.
class TiffWriter {
  public:
    explicit TiffWriter(bool bigEndian) : big_(bigEndian) {
        bytes_ = {static_cast<uint8_t>(big_ ? 'M' : 'I'), static_cast<uint8_t>(big_ ? 'M' : 'I')};
        U16(42);
        nextLink_ = Size();
        U32(0);
    }

    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }

    // Appends bytes (at an even offset) and returns their offset.
    uint32_t Blob(const std::vector<uint8_t>& data) {
        Align();
        const uint32_t offset = Size();
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return offset;
    }

    // The value's bytes in the file's byte order.
    std::vector<uint8_t> Encode(uint16_t type, const std::vector<uint32_t>& values) const {
        std::vector<uint8_t> out;
        const uint32_t size = type == 3 || type == 8 ? 2
                              : (type == 4 || type == 9 || type == 5 || type == 10 || type == 11)
                                  ? 4
                                  : 1;
        for (uint32_t v : values) {
            for (uint32_t i = 0; i < size; ++i) {
                const uint32_t shift = big_ ? 8 * (size - 1 - i) : 8 * i;
                out.push_back(static_cast<uint8_t>(v >> shift));
            }
        }
        return out;
    }

    // Appends a directory with the entries in the order given and links it into the chain.
    // Returns its offset.
    uint32_t Directory(const std::vector<Entry>& entries) {
        std::vector<std::vector<uint8_t>> fields;
        std::vector<uint32_t> counts;
        for (const Entry& e : entries) {
            std::vector<uint8_t> value = e.Raw.empty() ? Encode(e.Type, e.Values) : e.Raw;
            uint32_t count = e.Count;
            if (count == 0xFFFFFFFFu) {
                count = static_cast<uint32_t>(e.Type == 5 || e.Type == 10 ? e.Values.size() / 2
                                                                          : e.Values.size());
                if (!e.Raw.empty()) {
                    count = static_cast<uint32_t>(e.Raw.size());
                }
            }
            const bool rational = e.Type == 5 || e.Type == 10;
            if (value.size() > 4 || rational) {
                const uint32_t offset = Blob(value);
                value = Encode(4, {offset});
            }
            value.resize(4, 0);
            fields.push_back(value);
            counts.push_back(count);
        }
        Align();
        const uint32_t offset = Size();
        Patch(nextLink_, offset);
        U16(static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            U16(entries[i].Tag);
            U16(entries[i].Type);
            U32(counts[i]);
            bytes_.insert(bytes_.end(), fields[i].begin(), fields[i].end());
        }
        nextLink_ = Size();
        U32(0);
        return offset;
    }

    // Points the last directory's next link (or the header) at offset.
    void Link(uint32_t offset) { Patch(nextLink_, offset); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    void Align() {
        if (bytes_.size() % 2 != 0) {
            bytes_.push_back(0);
        }
    }
    void U16(uint32_t v) {
        const std::vector<uint8_t> b = Encode(3, {v});
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void U32(uint32_t v) {
        const std::vector<uint8_t> b = Encode(4, {v});
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void Patch(uint32_t at, uint32_t v) {
        const std::vector<uint8_t> b = Encode(4, {v});
        for (int i = 0; i < 4; ++i) {
            bytes_[at + i] = b[i];
        }
    }

    bool big_;
    std::vector<uint8_t> bytes_;
    uint32_t nextLink_ = 0;
};

// Reads images from a copy of the bytes, one VTiffFormatRead per call.
class TiffSource {
  public:
    explicit TiffSource(std::vector<uint8_t> bytes, uint32_t skip = 0) : bytes_(std::move(bytes)) {
        if (VMemoryStreamCreateFromBufferEx(bytes_.data(), static_cast<uint32_t>(bytes_.size()), 0,
                                            0, 0, &stream_) == V_OK &&
            skip != 0) {
            VStreamSetPosition(stream_, skip, 0);
        }
        openResult_ = VTiffFormatCreateState(stream_, &state_);
    }
    ~TiffSource() {
        VTiffFormatFreeState(state_);
        VStreamFree(stream_);
    }
    TiffSource(const TiffSource&) = delete;
    TiffSource& operator=(const TiffSource&) = delete;

    VResult OpenResult() const { return openResult_; }
    VTiffReaderState* State() { return static_cast<VTiffReaderState*>(state_); }

    // The next image; *pImage NULL after the last one (the caller frees the image).
    VResult Next(VImage** pImage) {
        *pImage = nullptr;
        if (openResult_ != V_OK) {
            return openResult_;
        }
        return VTiffFormatRead(stream_, state_, pImage, &VTiffFormat);
    }

  private:
    std::vector<uint8_t> bytes_;
    VStream* stream_ = nullptr;
    void* state_ = nullptr;
    VResult openResult_ = V_E_FAILED;
};

// The first image of the bytes, or the failure code.
inline VResult ReadFirst(const std::vector<uint8_t>& bytes, VImage** pImage) {
    TiffSource source(bytes);
    return source.Next(pImage);
}

// Packs LZW codes of the given widths (code, width) most significant bit first.
inline std::vector<uint8_t> PackCodes(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    uint32_t count = 0;
    for (auto [code, length] : codes) {
        bits = (bits << length) | code;
        count += length;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits >> (count - 8)));
            count -= 8;
        }
    }
    if (count > 0) {
        out.push_back(static_cast<uint8_t>(bits << (8 - count)));
    }
    return out;
}

} // namespace tifftest
