// A 64-bit digest of matcher results (scores, alignment fields, mated pairs), for the golden
// tests and the FVC digest program: two builds agree on it when they agree on every result.
#pragma once

#include <orvella/VMatcher.h>

#include <cstdint>

namespace matchdigest {

// FNV-1a over the bytes of 64-bit values.
struct Digest {
    uint64_t value = 14695981039346656037ull;
    void Add(int64_t v) {
        const uint64_t u = static_cast<uint64_t>(v);
        for (int b = 0; b < 8; ++b) {
            value ^= (u >> (8 * b)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    void AddPart(const VMatchDetailsPart& part) {
        Add(part.CenterX);
        Add(part.CenterY);
        Add(part.Rotation);
        Add(part.TranslationX);
        Add(part.TranslationY);
        Add(part.Score);
        Add(part.LinePairCount);
        Add(part.MatedCount);
        for (int32_t k = 0; k < part.MatedCount && part.MatedPairs != nullptr; ++k) {
            Add(part.MatedPairs[k].ProbeIndex);
            Add(part.MatedPairs[k].GalleryIndex);
        }
    }
    void AddDetails(const VMatchDetails* details) {
        if (details == nullptr) {
            Add(-12345);
            return;
        }
        Add(details->Score);
        AddPart(details->MainPart);
        AddPart(details->InvertedPart);
    }
};

} // namespace matchdigest
