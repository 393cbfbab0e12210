// CFingerprintDatabase, the demo's store of enrolled templates. The document adds one per
// enrollment, loads the store from the working directory at start, writes it back on closing
// and searches it for a probe with the matcher's identification calls. The templates sit in
// 256 buckets by their G byte, so that a search starts with the bucket of the probe's G and
// works outwards. Progress goes to an ILogger and results to an IDatabaseUi (the document in
// the program); it needs no window system.
//
// The file "fpdatabase" (little endian, no magic):
//   offset 0   4 bytes   record count N (signed)
//   then N records of
//     0        100 bytes description, 50 UTF-16 units, NUL-terminated
//     100      4 bytes   template size n (signed)
//     104      n bytes   the packed template
// Example: one record "TestFinger" with a 41-byte template is the 4 bytes 01 00 00 00, the
// 100 description bytes 54 00 65 00 ..., then 29 00 00 00 and the 41 template bytes.
#pragma once

#include "demo/IDatabaseUi.h"
#include "demo/ILogger.h"
#include "demo/PerfTimer.h"

#include <orvella/VMatcher.h>

#include <cstdint>
#include <string>
#include <vector>

struct FingerprintRecord {
    char16_t szDescription[50];
    int32_t nSize;
    uint8_t* pFeatures; // malloc'ed block of nSize bytes, owned by the database once added
};

// The best hit of a search: the highest similarity, the first one met among equal ones. With
// match all the search goes on past its hits, and this is the only report of them.
struct IdentificationHit {
    bool found = false;
    int32_t score = 0;
    std::u16string description;
};

class CFingerprintDatabase {
  public:
    // The file's bare name, resolved in the working directory.
    static constexpr const char* kFileName = "fpdatabase";
    // Templates are never larger than the extractor's output buffer.
    static constexpr int32_t kMaxTemplateSize = 10000;
    // The log line of a store that failed.
    static constexpr const char16_t* kStoreFailedLine =
        u"Storing fingerprints failed: the previous database file is kept";

    CFingerprintDatabase();
    virtual ~CFingerprintDatabase();
    CFingerprintDatabase(const CFingerprintDatabase&) = delete;
    CFingerprintDatabase& operator=(const CFingerprintDatabase&) = delete;

    void SetLogger(ILogger* logger) { m_pLogger = logger; }
    void SetUi(IDatabaseUi* ui) { m_pUi = ui; }

    // Takes over record.pFeatures.
    void Add(const FingerprintRecord& record);
    void Clear();
    // Store and Load use the file "fpdatabase" in the working directory; the *File forms take
    // another path (tests, tools). Storing returns false when the file could not be written
    // (the file stored before is then kept).
    bool Store() { return StoreFile(kFileName); }
    void Load() { LoadFile(kFileName); }
    bool StoreFile(const char* path);
    void LoadFile(const char* path);
    // 1 when a template matched and the search stopped at it, otherwise 0; with match all it
    // never stops, so it returns 0 and shows no result. best, when given, gets the best hit the
    // search logged (found false when it logged none).
    int Identify(const uint8_t* probe, int32_t size, bool matchAll, VMatcher* matcher,
                 IdentificationHit* best = nullptr);

    int32_t GetCount() const { return m_nCount; }
    const std::vector<FingerprintRecord>& Bucket(int index) const { return m_buckets[index]; }

    // The order in which Identify visits the buckets for a probe key: key, key + 1, key - 1,
    // key + 2, ... within 0..255, one side going on alone once the other reaches its end.
    static std::vector<int> BucketWalk(int key);

  private:
    int SearchBucket(bool matchAll, int bucket, int32_t* pCompared, PerfAccumulator* accumulator,
                     VMatcher* matcher, VMatchDetails* details, IdentificationHit* best);
    void Log(const std::u16string& text, bool newLine);

    ILogger* m_pLogger = nullptr;
    int32_t m_nCount = 0;
    std::vector<FingerprintRecord> m_buckets[256];
    IDatabaseUi* m_pUi = nullptr;
};
