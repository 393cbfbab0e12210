/*
 * Keeps malloc'ed fingerprint templates in 256 buckets, saves and reloads them as one binary file,
 * and searches them for a probe. Add takes ownership of a template block and Clear, which the
 * destructor also runs, frees it; m_nCount follows both. Identify opens a matcher session, walks
 * the buckets outwards from the probe's own and lets SearchBucket compare the records of one
 * bucket at a time. The logger and the user interface are optional pointers, tested before use,
 * and both StoreFile and LoadFile detach the logger while they work.
 */
#include "demo/FingerprintDatabase.h"

#include "demo/AsciiText.h"
#include "demo/SettingsMapping.h"

#include <orvella/VRecords.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void PutInt32(uint8_t* out, int32_t value) {
    // Shifting an unsigned copy keeps negative values well defined, and the byte order does not
    // depend on the host: 10000 is 0x2710 and gives 10 27 00 00.
    const auto bits = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out[3] = static_cast<uint8_t>(bits >> 24);
}

int32_t GetInt32(const uint8_t* in) {
    // Each byte is widened to unsigned before its shift, as a top byte of 128 or more shifted by
    // 24 would not fit an int. The bytes 29 00 00 00 give 41.
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                                static_cast<uint32_t>(in[2]) << 16 |
                                static_cast<uint32_t>(in[3]) << 24);
}

bool WriteAll(FILE* file, const void* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size;
}

bool ReadAll(FILE* file, void* data, size_t size) {
    // With an element size of 1 the result counts bytes, so a file that ends early yields false.
    return std::fread(data, 1, size, file) == size;
}

// The record's template G byte, its bucket. A template whose G cannot be read goes to 255, the
// value of "no G".
int BucketOf(const uint8_t* features, int32_t size) {
    uint8_t g = 255;
    if (VRecordGetGFromMemory(features, static_cast<uint32_t>(size), &g) < 0) {
        // Set again, as the failed call may have written to g.
        g = 255;
    }
    return g;
}

// The speed lines: count per second over the accumulated microseconds; 0 microseconds show
// "0.00".
std::u16string Speed(const char* label, int32_t count, uint32_t microseconds) {
    // Computed in double: an int32_t product would overflow from 2148 records on. 12 records in
    // 48000 microseconds give 250.00.
    const double speed =
        microseconds == 0 ? 0.0 : static_cast<double>(count) * 1000000.0 / microseconds;
    return Widen(label) + Format("%.2f", speed);
}

} // namespace

CFingerprintDatabase::CFingerprintDatabase() = default;

CFingerprintDatabase::~CFingerprintDatabase() {
    // Clear logs, and the logger may already be partly destroyed when the database is a member of
    // the object that implements it.
    m_pLogger = nullptr;
    Clear();
}

void CFingerprintDatabase::Log(const std::u16string& text, bool newLine) {
    if (m_pLogger != nullptr) {
        m_pLogger->Log(text.c_str(), newLine);
    }
}

void CFingerprintDatabase::Add(const FingerprintRecord& record) {
    // Only the struct is copied, with its pointer, so the caller must not free the block
    // afterwards. The block must come from malloc, since Clear uses free.
    m_buckets[BucketOf(record.pFeatures, record.nSize)].push_back(record);
    ++m_nCount;
    Log(u"Fingerprint enrolled into database", true);
}

void CFingerprintDatabase::Clear() {
    Log(u"Clearing fingerprints data... ", true);
    for (auto& bucket : m_buckets) {
        for (auto& record : bucket) {
            // bucket.clear() alone would drop the pointers and leak the blocks.
            std::free(record.pFeatures);
            --m_nCount;
        }
        bucket.clear();
    }
    Log(u"done", false);
}

bool CFingerprintDatabase::StoreFile(const char* path) {
    Log(u"Storing fingerprints... ", true);
    ILogger* const logger = m_pLogger;
    m_pLogger = nullptr;

    // The new file is written beside the old one and renamed over it only when complete, so a
    // failed write keeps the database stored before.
    const std::string temporary = std::string(path) + ".tmp";
    bool written = false;
    if (FILE* file = std::fopen(temporary.c_str(), "wb")) {
        uint8_t count[4];
        PutInt32(count, m_nCount);
        bool ok = WriteAll(file, count, sizeof(count));
        // The inner break leaves one bucket only; ok in this condition stops the rest. The bucket
        // number is not written, as LoadFile derives it again from the template through Add.
        for (int b = 0; ok && b < 256; ++b) {
            for (const auto& record : m_buckets[b]) {
                uint8_t description[100];
                for (int i = 0; i < 50; ++i) {
                    description[2 * i] = static_cast<uint8_t>(record.szDescription[i]);
                    description[2 * i + 1] = static_cast<uint8_t>(record.szDescription[i] >> 8);
                }
                uint8_t size[4];
                PutInt32(size, record.nSize);
                ok = WriteAll(file, description, sizeof(description)) &&
                     WriteAll(file, size, sizeof(size)) &&
                     WriteAll(file, record.pFeatures, static_cast<size_t>(record.nSize));
                if (!ok) {
                    break;
                }
            }
        }
        // The calls stand left of && so that they run after a failed write too, and the file is
        // closed either way. fsync precedes the rename so that the data is on disk before the new
        // file takes the old one's name.
        ok = std::fflush(file) == 0 && ok;
        ok = fsync(fileno(file)) == 0 && ok;
        ok = std::fclose(file) == 0 && ok;
        written = ok && std::rename(temporary.c_str(), path) == 0;
        if (!written) {
            std::remove(temporary.c_str());
        }
    }

    m_pLogger = logger;
    Log(u"done", false);
    Log(Format("Fingerprints data stored (count: %d)", m_nCount), true);
    if (!written) {
        Log(kStoreFailedLine, true);
    }
    return written;
}

// Adds to whatever the database already holds. A missing file adds nothing, and a file that breaks
// off keeps the records read before the break.
void CFingerprintDatabase::LoadFile(const char* path) {
    Log(u"Loading fingerprints... ", true);
    // Add logs a line per record; with the logger detached, "done" still lands on the "Loading
    // fingerprints... " line.
    ILogger* const logger = m_pLogger;
    m_pLogger = nullptr;

    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t countBytes[4];
        // A file shorter than four bytes counts as empty, and a negative count runs no loop.
        const int32_t count = ReadAll(file, countBytes, 4) ? GetInt32(countBytes) : 0;
        for (int32_t n = 0; n < count; ++n) {
            uint8_t head[104];
            if (!ReadAll(file, head, sizeof(head))) {
                break;
            }
            FingerprintRecord record{};
            for (int i = 0; i < 50; ++i) {
                record.szDescription[i] = static_cast<char16_t>(
                    head[2 * i] | static_cast<unsigned>(head[2 * i + 1]) << 8);
            }
            // A description from the file may lack its terminator.
            record.szDescription[49] = 0;
            record.nSize = GetInt32(head + 100);
            // A damaged size ends the load like a short read.
            if (record.nSize < 1 || record.nSize > kMaxTemplateSize) {
                break;
            }
            record.pFeatures =
                static_cast<uint8_t*>(std::malloc(static_cast<size_t>(record.nSize)));
            if (record.pFeatures == nullptr ||
                !ReadAll(file, record.pFeatures, static_cast<size_t>(record.nSize))) {
                std::free(record.pFeatures);
                break;
            }
            Add(record);
        }
        std::fclose(file);
    }

    m_pLogger = logger;
    Log(u"done", false);
    Log(Format("Fingerprints data loaded (count: %d)", m_nCount), true);
}

// Grows a range around key by one bucket a step, changing sides while both have room, so each
// bucket comes once. Key 2 gives 2, 3, 1, 4, 0, 5, 6 and on to 255; key 254 gives 254, 255, 253,
// 252 and down to 0. The key must lie in 0..255, as BucketOf's results do.
std::vector<int> CFingerprintDatabase::BucketWalk(int key) {
    std::vector<int> order;
    order.reserve(256);
    int upper = key, lower = key;
    bool preferUp = true;
    order.push_back(key);
    while (!(lower == 0 && upper == 255)) {
        if ((preferUp && upper < 255) || lower == 0) {
            order.push_back(++upper);
            preferUp = false;
        } else {
            order.push_back(--lower);
            preferUp = true;
        }
    }
    return order;
}

int CFingerprintDatabase::Identify(const uint8_t* probe, int32_t size, bool matchAll,
                                   VMatcher* matcher, IdentificationHit* best) {
    IdentificationHit hit;
    if (best == nullptr) {
        best = &hit;
    }
    *best = IdentificationHit{};
    Log(u"Starting identification...", true);
    PerfAccumulator accumulator;
    // The clock is paused outside the identification calls, so logging, dialogs and message
    // handling do not lower the speeds.
    PerfAccumulatorStart(&accumulator);
    VMatchDetails* details = nullptr;
    const VResult started =
        VMatcherIdentifyStart(matcher, probe, static_cast<uint32_t>(size), &details);
    PerfAccumulatorPause(&accumulator);
    if (started < 0) {
        if (m_pUi != nullptr) {
            m_pUi->ShowMessage(Format("Identification failed (errorcode = %d)!", started).c_str());
        }
        return 0;
    }

    int32_t compared = 0;
    int found = 0;
    // A probe without a readable G starts at bucket 255, where such records sit as well.
    for (const int bucket : BucketWalk(BucketOf(probe, size))) {
        found = SearchBucket(matchAll, bucket, &compared, &accumulator, matcher, details, best);
        if (found) {
            break;
        }
    }

    PerfAccumulatorResume(&accumulator);
    VMatcherIdentifyEnd(matcher);
    VMatcherFreeMatchDetails(details);
    PerfAccumulatorStop(&accumulator);

    Log(u"Identification completed. Statistics:", true);
    Log(u"Identification time: " + Widen(accumulator.text), true);
    Log(Format("DB record count: %d", m_nCount), true);
    Log(Format("Matched fingerprint count: %d", compared), true);
    // The first speed counts the records compared, the second the whole database. A hit after 10
    // of 1000 records in 20000 microseconds shows 500.00 and 50000.00.
    Log(Speed("Matching speed (fingers/sec): ", compared, accumulator.microseconds), true);
    Log(Speed("Effective matching speed (fingers/sec): ", m_nCount, accumulator.microseconds),
        true);
    return found;
}

int CFingerprintDatabase::SearchBucket(bool matchAll, int bucket, int32_t* pCompared,
                                       PerfAccumulator* accumulator, VMatcher* matcher,
                                       VMatchDetails* details, IdentificationHit* best) {
    const auto& records = m_buckets[bucket];
    // Returns before the parameter read and the message handling below, so a sparse database is
    // walked quickly.
    if (records.empty()) {
        return 0;
    }
    int32_t threshold = 0;
    VMatcherGetParameter(matcher, settings::kParamMatchingThreshold, &threshold);
    for (const auto& record : records) {
        // Counted before the comparison, so failing ones are part of the statistics too.
        ++*pCompared;
        int32_t score = 0;
        PerfAccumulatorResume(accumulator);
        // The record's own size: a damaged template must not be read past its block.
        const VResult result = VMatcherIdentifyNext(
            matcher, record.pFeatures, static_cast<uint32_t>(record.nSize), details, &score);
        PerfAccumulatorPause(accumulator);
        // A failing comparison is no hit, whatever score an earlier one left behind.
        if (result != 0 || details == nullptr || details->Score < threshold) {
            continue;
        }
        Log(Format("Found (sim., desc.): %d ", details->Score) +
                std::u16string(record.szDescription),
            true);
        // Strictly greater keeps the first of equal scores: 60, 75, 75 reports the second record.
        if (!best->found || details->Score > best->score) {
            best->found = true;
            best->score = details->Score;
            best->description = record.szDescription;
        }
        if (!matchAll) {
            if (m_pUi != nullptr) {
                m_pUi->ShowResult((u"Identified: " + std::u16string(record.szDescription)).c_str(),
                                  0, 255, 0);
            }
            return 1;
        }
    }
    // Messages are handled once per searched bucket, after the loop, so a handler that changes the
    // records cannot invalidate the loop's iterators.
    if (m_pUi != nullptr) {
        m_pUi->ProcessOneMessage();
    }
    return 0;
}
