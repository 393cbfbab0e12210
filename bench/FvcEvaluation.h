// The FVC protocol on one folder of N_M.tif images (fingers 101..110, impressions 1..8),
// through the SDK's public functions: read, convert to 8-bit grey at the set's resolution,
// extract, then score the genuine pairs (all impression pairs of one finger, 280) and the
// impostor pairs (first impressions of different fingers, 45; every pair of different
// fingers, 2,880). Shared by the evaluation program, the benchmarks and the end-to-end test.
#pragma once

#include "platform/Utf.h"

#include <orvella/VExtractor.h>
#include <orvella/VImageFiles.h>
#include <orvella/VImages.h>
#include <orvella/VMatcher.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fvc {

inline constexpr int kFingers = 10;
inline constexpr int kImpressions = 8;
inline constexpr int kImages = kFingers * kImpressions;
inline constexpr uint32_t kBufferSize = 10000;
inline constexpr uint32_t kGrey8 = 0x301001;

// Index of finger f (0..9), impression i (0..7).
inline int Index(int f, int i) {
    return f * kImpressions + i;
}

inline std::filesystem::path ImagePath(const std::filesystem::path& folder, int f, int i) {
    return folder / (std::to_string(101 + f) + "_" + std::to_string(1 + i) + ".tif");
}

// The image of the file (the reader chosen by its name) as 8-bit grey at the given
// resolution; the pixels are not resampled.
inline VResult LoadGrey(const std::filesystem::path& path, float ppi, HVImage* ppImage) {
    const std::u16string name = platform::Utf8ToUtf16(path.string());
    HVImage image = nullptr;
    VResult result = VImageCreateFromFile(name.c_str(), nullptr, &image);
    if (V_FAILED(result)) {
        return result;
    }
    result = VImageConvertWithResolution(kGrey8, 0, ppi, ppi, image, ppImage);
    VImageFree(image);
    return result;
}

// The resolution of one of the four FVC2002 "B" sets by its name (DB1_B .. DB4_B): DB2_B was
// scanned at 569 ppi, the others at 500. Other folders say their own resolution.
inline float Fvc2002SetResolution(const std::string& setName) {
    return setName == "DB2_B" ? 569.0f : 500.0f;
}

struct Templates {
    std::vector<std::vector<uint8_t>> Data; // kImages entries; empty: failure to enrol
    std::vector<std::vector<uint8_t>> Fast; // the fast road's window templates, else empty
    std::vector<double> Milliseconds;       // extraction time per image
    VResult Result = V_OK;                  // first failure of reading or extraction
    std::string FailedImage;
};

// How each image becomes its template: one normal extraction, or a fast extraction (its
// window template kept in Templates::Fast) followed by the completion on the whole image.
enum class Road { Normal, FastThenComplete };

// One image's template(s) by the road; *size := the (completed) template's length.
inline VResult ExtractImage(VExtractor* extractor, VImage* image, Road road,
                            std::vector<uint8_t>* buffer, std::vector<uint8_t>* fast,
                            uint32_t* size) {
    if (road == Road::Normal) {
        return VExtractorExtract(extractor, image, 0, 0, buffer->data(), kBufferSize, size);
    }
    fast->resize(kBufferSize);
    uint32_t fastSize = 0;
    VResult result =
        VExtractorExtractFast(extractor, image, 0, 0, fast->data(), kBufferSize, &fastSize);
    if (V_FAILED(result)) {
        // A failure after the minutiae were found leaves the extraction pending.
        VExtractorReleaseFast(extractor);
        fast->clear();
        return result;
    }
    fast->resize(fastSize);
    result = VExtractorCompleteFast(extractor, image, buffer->data(), kBufferSize, size);
    if (V_FAILED(result)) {
        VExtractorReleaseFast(extractor);
    }
    return result;
}

// Extracts every image of the set with the given extractor, by the given road.
inline Templates ExtractSet(VExtractor* extractor, const std::filesystem::path& folder, float ppi,
                            Road road = Road::Normal) {
    Templates out;
    out.Data.resize(kImages);
    if (road == Road::FastThenComplete) {
        out.Fast.resize(kImages);
    }
    out.Milliseconds.resize(kImages);
    for (int f = 0; f < kFingers; ++f) {
        for (int i = 0; i < kImpressions; ++i) {
            const auto path = ImagePath(folder, f, i);
            HVImage image = nullptr;
            VResult result = LoadGrey(path, ppi, &image);
            std::vector<uint8_t> buffer(kBufferSize);
            uint32_t size = 0;
            if (V_SUCCEEDED(result)) {
                const auto start = std::chrono::steady_clock::now();
                std::vector<uint8_t> fast;
                result = ExtractImage(extractor, image, road, &buffer, &fast, &size);
                if (road == Road::FastThenComplete) {
                    out.Fast[Index(f, i)] = std::move(fast);
                }
                const auto stop = std::chrono::steady_clock::now();
                out.Milliseconds[Index(f, i)] =
                    std::chrono::duration<double, std::milli>(stop - start).count();
            }
            VImageFree(image);
            if (V_FAILED(result)) {
                if (V_SUCCEEDED(out.Result)) {
                    out.Result = result;
                    out.FailedImage = path.string();
                }
                size = 0;
            }
            buffer.resize(size);
            out.Data[Index(f, i)] = std::move(buffer);
        }
    }
    return out;
}

struct Scores {
    std::vector<int32_t> Genuine;       // 280
    std::vector<int32_t> ImpostorFirst; // 45
    std::vector<int32_t> ImpostorAll;   // 2,880
    std::vector<std::pair<int, int>> GenuinePairs, ImpostorAllPairs;
    double MicrosecondsPerComparison = 0;
};

// Scores one pair; a failure to enrol on either side scores 0.
inline int32_t Score(VMatcher* matcher, const Templates& t, int a, int b) {
    if (t.Data[a].empty() || t.Data[b].empty()) {
        return 0;
    }
    int32_t score = 0;
    if (V_FAILED(VMatcherVerify(matcher, t.Data[a].data(), static_cast<uint32_t>(t.Data[a].size()),
                                t.Data[b].data(), static_cast<uint32_t>(t.Data[b].size()), nullptr,
                                &score))) {
        return 0;
    }
    return score;
}

inline Scores ScoreSet(VMatcher* matcher, const Templates& t) {
    Scores s;
    int64_t comparisons = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int a = 0; a < kImages; ++a) {
        for (int b = a + 1; b < kImages; ++b) {
            const int32_t score = Score(matcher, t, a, b);
            comparisons += !t.Data[a].empty() && !t.Data[b].empty();
            if (a / kImpressions == b / kImpressions) {
                s.Genuine.push_back(score);
                s.GenuinePairs.emplace_back(a, b);
            } else {
                s.ImpostorAll.push_back(score);
                s.ImpostorAllPairs.emplace_back(a, b);
                if (a % kImpressions == 0 && b % kImpressions == 0) {
                    s.ImpostorFirst.push_back(score);
                }
            }
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    s.MicrosecondsPerComparison =
        comparisons == 0
            ? 0
            : std::chrono::duration<double, std::micro>(stop - start).count() / comparisons;
    return s;
}

// False match rate at threshold t: impostor scores >= t; false non-match rate: genuine < t.
inline double Fmr(const std::vector<int32_t>& impostor, int64_t t) {
    return impostor.empty()
               ? 0.0
               : static_cast<double>(std::count_if(impostor.begin(), impostor.end(),
                                                   [&](int32_t s) { return s >= t; })) /
                     impostor.size();
}
inline double Fnmr(const std::vector<int32_t>& genuine, int64_t t) {
    return genuine.empty() ? 0.0
                           : static_cast<double>(std::count_if(genuine.begin(), genuine.end(),
                                                               [&](int32_t s) { return s < t; })) /
                                 genuine.size();
}

// The candidate thresholds: every score value and one above the highest.
inline std::vector<int64_t> Thresholds(const std::vector<int32_t>& a,
                                       const std::vector<int32_t>& b) {
    std::vector<int64_t> t(a.begin(), a.end());
    t.insert(t.end(), b.begin(), b.end());
    t.push_back(0);
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    t.push_back(t.back() + 1);
    return t;
}

// The equal error rate by the FVC rule: t1 the highest threshold with FNMR <= FMR, t2 the
// lowest with FNMR >= FMR; the EER is the middle of the interval at the better of the two.
inline double Eer(const std::vector<int32_t>& genuine, const std::vector<int32_t>& impostor) {
    const auto ts = Thresholds(genuine, impostor);
    int64_t t1 = ts.front(), t2 = ts.back();
    for (int64_t t : ts) {
        if (Fnmr(genuine, t) <= Fmr(impostor, t)) {
            t1 = t;
        }
    }
    for (auto it = ts.rbegin(); it != ts.rend(); ++it) {
        if (Fnmr(genuine, *it) >= Fmr(impostor, *it)) {
            t2 = *it;
        }
    }
    const double fnmr1 = Fnmr(genuine, t1), fmr1 = Fmr(impostor, t1);
    const double fnmr2 = Fnmr(genuine, t2), fmr2 = Fmr(impostor, t2);
    if (fnmr1 + fmr1 <= fnmr2 + fmr2) {
        return (fnmr1 + fmr1) / 2;
    }
    return (fnmr2 + fmr2) / 2;
}

// The lowest FNMR over the thresholds whose FMR is at most the given rate.
inline double FnmrAtFmr(const std::vector<int32_t>& genuine, const std::vector<int32_t>& impostor,
                        double fmr) {
    double best = 1.0;
    for (int64_t t : Thresholds(genuine, impostor)) {
        if (Fmr(impostor, t) <= fmr) {
            best = std::min(best, Fnmr(genuine, t));
        }
    }
    return best;
}

inline constexpr uint64_t kDigestStart = 14695981039346656037ull;

// FNV-1a of one template's size (4 bytes, little-endian) and bytes, continuing from h.
inline uint64_t DigestTemplate(uint64_t h, const std::vector<uint8_t>& data) {
    const auto mix = [&](uint8_t byte) {
        h ^= byte;
        h *= 1099511628211ull;
    };
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int k = 0; k < 4; ++k) {
        mix(static_cast<uint8_t>(size >> (8 * k)));
    }
    for (uint8_t byte : data) {
        mix(byte);
    }
    return h;
}

// FNV-1a over every template's size and bytes, in image order.
inline uint64_t Digest(const std::vector<std::vector<uint8_t>>& templates) {
    uint64_t h = kDigestStart;
    for (const auto& data : templates) {
        h = DigestTemplate(h, data);
    }
    return h;
}
inline uint64_t Digest(const Templates& t) {
    return Digest(t.Data);
}

} // namespace fvc
