#include "demo/FingerprintDatabase.h"
#include "platform/PerfCounter.h"

#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct LogLine {
    std::u16string text;
    // True when the text starts a new line; false when it continues the last one, as "done" does
    // after "Storing fingerprints... ".
    bool newLine;
};

class RecordingLogger : public ILogger {
  public:
    // The text is copied into a string of its own, so the lines stay valid after the caller reuses
    // its buffer.
    void Log(const char16_t* text, bool bNewLine) override { lines.push_back({text, bNewLine}); }
    // The log as the log pane would show it.
    std::u16string Joined() const {
        std::u16string all;
        for (const auto& line : lines) {
            // The break goes in front of a text, not after it, so the joined log has no break
            // before its first text.
            if (line.newLine && !all.empty()) {
                all += u"\n";
            }
            all += line.text;
        }
        return all;
    }
    std::vector<LogLine> lines;
};

class RecordingUi : public IDatabaseUi {
  public:
    void ShowMessage(const char16_t* text) override { messages.push_back(text); }
    void ShowResult(const char16_t* text, unsigned char r, unsigned char g,
                    unsigned char b) override {
        results.push_back(text);
        // Packs the colour as 0xRRGGBB: pure green (0, 255, 0) becomes 0x00FF00.
        colours.push_back(r << 16 | g << 8 | b);
    }
    // Counts the calls instead of pumping, which lets a test check how often a search gives way to
    // the UI.
    void ProcessOneMessage() override { ++processed; }
    std::vector<std::u16string> messages, results;
    std::vector<int> colours;
    int processed = 0;
};

// A header-only "VFR" template whose G byte is g: enough for bucketing, not for matching.
std::vector<uint8_t> TemplateWithG(uint8_t g, size_t size = 41) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'V', bytes[1] = 'F', bytes[2] = 'R', bytes[3] = 0x22;
    // The database reads the bucket key from this offset, so size must be at least 19; the
    // shortest template built here has 23 bytes.
    bytes[18] = g;
    return bytes;
}

// Builds a record with its template in a malloc block of its own. The tests pass the record to Add
// and do not free the block afterwards.
FingerprintRecord MakeRecord(const char16_t* description, const std::vector<uint8_t>& bytes) {
    FingerprintRecord record{};
    std::u16string text(description);
    // Copies the text without its terminator; the zeroed record supplies it. The field holds 50
    // units, so a description may have at most 49.
    std::copy(text.begin(), text.end(), record.szDescription);
    record.nSize = static_cast<int32_t>(bytes.size());
    record.pFeatures = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(record.pFeatures, bytes.data(), bytes.size());
    return record;
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a failed
// comparison.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before the caller loads them. An existing file is replaced, which lets one path serve
    // several cases.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class Database : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("orvella-db-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // Only the name is made here. The file does not exist until a test stores or writes it.
        path = (dir / "fpdatabase").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string path;
};

// The walk starts at the key and alternates one step up, one step down, with growing distance.
// When one side runs out, it goes on along the other: from 1 it gives 1, 2, 0 and then 3, 4, 5 up
// to 255.
TEST(BucketWalk, FromTheEndsAndInside) {
    std::vector<int> ascending(256), descending(256);
    std::iota(ascending.begin(), ascending.end(), 0);
    // Filling through reverse iterators puts 0 in the last place, so the vector reads 255 down to
    // 0.
    std::iota(descending.rbegin(), descending.rend(), 0);
    EXPECT_EQ(CFingerprintDatabase::BucketWalk(0), ascending);
    EXPECT_EQ(CFingerprintDatabase::BucketWalk(255), descending);

    // One step up from 254 reaches the last bucket; after that, only downward steps remain.
    std::vector<int> from254 = {254, 255};
    for (int k = 253; k >= 0; --k) {
        from254.push_back(k);
    }
    EXPECT_EQ(CFingerprintDatabase::BucketWalk(254), from254);

    std::vector<int> from1 = {1, 2, 0};
    for (int k = 3; k <= 255; ++k) {
        from1.push_back(k);
    }
    EXPECT_EQ(CFingerprintDatabase::BucketWalk(1), from1);

    const auto from100 = CFingerprintDatabase::BucketWalk(100);
    EXPECT_EQ(std::vector<int>(from100.begin(), from100.begin() + 5),
              (std::vector<int>{100, 101, 99, 102, 98}));
}

TEST(BucketWalk, EveryKeyVisitsEveryBucketOnce) {
    for (int key = 0; key < 256; ++key) {
        auto walk = CFingerprintDatabase::BucketWalk(key);
        ASSERT_EQ(walk.size(), 256u) << key;
        EXPECT_EQ(walk.front(), key);
        // Once sorted, 256 entries that equal their own index prove that no bucket is missing or
        // repeated.
        std::sort(walk.begin(), walk.end());
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(walk[k], k) << key;
        }
    }
}

TEST_F(Database, StoreWritesTheExactLayout) {
    RecordingLogger logger;
    CFingerprintDatabase database;
    database.SetLogger(&logger);
    const auto first = TemplateWithG(7, 41);
    const auto second = TemplateWithG(3, 23);
    database.Add(MakeRecord(u"TestFinger", first));
    database.Add(MakeRecord(u"Other", second));
    EXPECT_EQ(database.GetCount(), 2);
    database.StoreFile(path.c_str());

    const auto bytes = ReadFile(path);
    // The count takes 4 bytes. Each record adds a header of 104, made of 50 two-byte units and a
    // 4-byte size, and then its template: 4 + 208 + 41 + 23 = 276.
    ASSERT_EQ(bytes.size(), 4u + 2 * 104 + 41 + 23);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{2, 0, 0, 0}));
    // Bucket 3 is written before bucket 7.
    const uint8_t other[] = {'O', 0, 't', 0, 'h', 0, 'e', 0, 'r', 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 4, other, sizeof(other)), 0);
    // The size field follows the 100 description bytes: 4 + 100 = 104. Only its low byte is
    // compared, which is enough for sizes below 256.
    EXPECT_EQ(bytes[104], 23);
    EXPECT_EQ(std::memcmp(bytes.data() + 108, second.data(), second.size()), 0);
    // The second record starts at 131, so its size is at 231 and its template at 235, which ends
    // at 276, the length of the file.
    const size_t next = 108 + 23;
    const uint8_t testFinger[] = {'T', 0,   'e', 0,   's', 0,   't', 0,   'F', 0, 'i',
                                  0,   'n', 0,   'g', 0,   'e', 0,   'r', 0,   0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + next, testFinger, sizeof(testFinger)), 0);
    EXPECT_EQ(bytes[next + 100], 41);
    EXPECT_EQ(std::memcmp(bytes.data() + next + 104, first.data(), first.size()), 0);
    // The store writes through this temporary name, and nothing may be left under it after
    // success.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(Database, EmptyStoreIsFourZeroBytesAndLogsItsLines) {
    RecordingLogger logger;
    CFingerprintDatabase database;
    database.SetLogger(&logger);
    database.StoreFile(path.c_str());
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(logger.Joined(),
              u"Storing fingerprints... done\nFingerprints data stored (count: 0)");
}

TEST_F(Database, StoreThenLoadRebuildsTheSameBuckets) {
    CFingerprintDatabase database;
    database.Add(MakeRecord(u"a", TemplateWithG(5)));
    database.Add(MakeRecord(u"b", TemplateWithG(9)));
    // Shares bucket 5 with "a" but has another length, so the load must keep both the order within
    // a bucket and the size of each record.
    database.Add(MakeRecord(u"c", TemplateWithG(5, 30)));
    database.StoreFile(path.c_str());

    RecordingLogger logger;
    CFingerprintDatabase loaded;
    loaded.SetLogger(&logger);
    loaded.LoadFile(path.c_str());
    EXPECT_EQ(loaded.GetCount(), 3);
    ASSERT_EQ(loaded.Bucket(5).size(), 2u);
    EXPECT_EQ(std::u16string(loaded.Bucket(5)[0].szDescription), u"a");
    EXPECT_EQ(std::u16string(loaded.Bucket(5)[1].szDescription), u"c");
    EXPECT_EQ(loaded.Bucket(5)[1].nSize, 30);
    ASSERT_EQ(loaded.Bucket(9).size(), 1u);
    // The logger is detached while loading: no per-record lines.
    EXPECT_EQ(logger.Joined(),
              u"Loading fingerprints... done\nFingerprints data loaded (count: 3)");
}

// LoadFile adds to what is already there. A caller that wants just the file's records has to call
// Clear first.
TEST_F(Database, LoadDoesNotEmptyTheCollectionFirst) {
    CFingerprintDatabase database;
    database.Add(MakeRecord(u"kept", TemplateWithG(1)));
    WriteFile(path, {0, 0, 0, 0});
    database.LoadFile(path.c_str());
    EXPECT_EQ(database.GetCount(), 1);
}

// A missing file logs the same lines as a file with no records, so the log does not tell the two
// apart.
TEST_F(Database, MissingFileLoadsNothing) {
    RecordingLogger logger;
    CFingerprintDatabase database;
    database.SetLogger(&logger);
    database.LoadFile((dir / "absent").string().c_str());
    EXPECT_EQ(database.GetCount(), 0);
    EXPECT_EQ(logger.Joined(),
              u"Loading fingerprints... done\nFingerprints data loaded (count: 0)");
}

// Damaged files load only the records that are whole.
TEST_F(Database, DamagedFilesLoadOnlyWholeRecords) {
    CFingerprintDatabase source;
    source.Add(MakeRecord(u"one", TemplateWithG(1)));
    source.Add(MakeRecord(u"two", TemplateWithG(2)));
    source.StoreFile(path.c_str());
    const auto good = ReadFile(path);
    // The first record ends at 149, so the size field of the second is at 149 + 100 = 249.
    const size_t firstRecordEnd = 4 + 104 + 41;

    // Changes the count alone; both records stay whole behind it.
    const auto withCount = [&](int32_t count) {
        auto bytes = good;
        std::memcpy(bytes.data(), &count, 4);
        return bytes;
    };
    const auto withSecondSize = [&](int32_t size) {
        auto bytes = good;
        std::memcpy(bytes.data() + firstRecordEnd + 100, &size, 4);
        return bytes;
    };
    // The first record lies before the damage in the cases that cut or alter the second, so it
    // still loads. A count of 9 yields the two records that are there. Dropping the last byte
    // leaves 40 of the second template's 41 bytes, so that record is refused.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t loaded;
    } cases[] = {
        {"whole", good, 2},
        {"empty file", {}, 0},
        {"short count", {2, 0}, 0},
        {"count 0", withCount(0), 0},
        {"negative count", withCount(-3), 0},
        {"count above the records", withCount(9), 2},
        {"cut inside the second template", std::vector<uint8_t>(good.begin(), good.end() - 1), 1},
        {"cut inside the second header",
         std::vector<uint8_t>(good.begin(), good.begin() + firstRecordEnd + 50), 1},
        {"second size 0", withSecondSize(0), 1},
        {"second size negative", withSecondSize(-41), 1},
        {"second size oversized", withSecondSize(10001), 1},
    };
    for (const auto& c : cases) {
        WriteFile(path, c.bytes);
        // A fresh database for each case, because loading adds to the collection and counts would
        // otherwise carry over.
        CFingerprintDatabase database;
        database.LoadFile(path.c_str());
        EXPECT_EQ(database.GetCount(), c.loaded) << c.name;
    }
}

// The largest template the extractor can write loads; one byte more is a damaged size (above).
TEST_F(Database, RecordOfExactlyTheLargestSizeLoads) {
    CFingerprintDatabase source;
    source.Add(MakeRecord(u"large", TemplateWithG(9, 10000)));
    source.StoreFile(path.c_str());
    CFingerprintDatabase database;
    database.LoadFile(path.c_str());
    ASSERT_EQ(database.GetCount(), 1);
    ASSERT_EQ(database.Bucket(9).size(), 1u);
    EXPECT_EQ(database.Bucket(9)[0].nSize, 10000);
    EXPECT_EQ(std::u16string(database.Bucket(9)[0].szDescription), u"large");
}

TEST_F(Database, UnterminatedDescriptionIsCutAt49Units) {
    std::vector<uint8_t> bytes = {1, 0, 0, 0};
    // Fills all 50 units, leaving no room for a terminator. The load has to give up the last unit
    // for one, hence the 49 characters expected below.
    for (int i = 0; i < 50; ++i) {
        bytes.push_back('x');
        bytes.push_back(0);
    }
    const auto features = TemplateWithG(4);
    // The low byte of the size, 41; the three zeros after it complete the little-endian field.
    bytes.push_back(static_cast<uint8_t>(features.size()));
    bytes.insert(bytes.end(), {0, 0, 0});
    bytes.insert(bytes.end(), features.begin(), features.end());
    WriteFile(path, bytes);
    CFingerprintDatabase database;
    database.LoadFile(path.c_str());
    ASSERT_EQ(database.Bucket(4).size(), 1u);
    EXPECT_EQ(std::u16string(database.Bucket(4)[0].szDescription), std::u16string(49, u'x'));
}

TEST_F(Database, FailedStoreKeepsTheOldFile) {
    CFingerprintDatabase database;
    database.Add(MakeRecord(u"old", TemplateWithG(1)));
    EXPECT_TRUE(database.StoreFile(path.c_str()));
    const auto before = ReadFile(path);

    // A folder where the temporary file should go makes the store fail.
    std::filesystem::create_directory(path + ".tmp");
    RecordingLogger logger;
    database.SetLogger(&logger);
    database.Add(MakeRecord(u"new", TemplateWithG(2)));
    logger.lines.clear();
    EXPECT_FALSE(database.StoreFile(path.c_str()));
    EXPECT_EQ(ReadFile(path), before);
    ASSERT_EQ(logger.lines.size(), 4u);
    EXPECT_EQ(logger.lines[1].text, u"done");
    EXPECT_EQ(logger.lines[2].text, u"Fingerprints data stored (count: 2)");
    EXPECT_TRUE(logger.lines[3].newLine);
    EXPECT_EQ(logger.lines[3].text,
              u"Storing fingerprints failed: the previous database file is kept");
}

TEST(DatabaseLog, AddAndClearLines) {
    RecordingLogger logger;
    CFingerprintDatabase database;
    database.SetLogger(&logger);
    database.Add(MakeRecord(u"x", TemplateWithG(0)));
    database.Clear();
    EXPECT_EQ(database.GetCount(), 0);
    EXPECT_EQ(logger.Joined(),
              u"Fingerprint enrolled into database\nClearing fingerprints data... done");
}

struct MatcherHandle {
    MatcherHandle() { EXPECT_EQ(VMatcherCreate(&m), V_OK); }
    ~MatcherHandle() { VMatcherFree(m); }
    MatcherHandle(const MatcherHandle&) = delete;
    MatcherHandle& operator=(const MatcherHandle&) = delete;
    VMatcher* m = nullptr;
};

// A database with its log and dialogs recorded, and an identification of a probe over it.
struct Searched {
    Searched() {
        database.SetLogger(&logger);
        database.SetUi(&ui);
    }
    int Identify(const std::vector<uint8_t>& probe, bool matchAll, VMatcher* matcher) {
        return database.Identify(probe.data(), static_cast<int32_t>(probe.size()), matchAll,
                                 matcher);
    }
    RecordingLogger logger;
    RecordingUi ui;
    CFingerprintDatabase database;
};

// The template of an empty record: the matcher accepts it as a probe.
std::vector<uint8_t> EmptyRecordTemplate() {
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreate(300, 300, 500, 500, 0, &record), 0);
    std::vector<uint8_t> bytes(CFingerprintDatabase::kMaxTemplateSize);
    uint32_t saved = 0;
    EXPECT_EQ(
        VRecordSaveToMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &saved),
        0);
    VRecordFree(record);
    bytes.resize(saved);
    return bytes;
}

TEST(DatabaseIdentify, EmptyDatabaseVisitsEveryBucketWithoutPumping) {
    MatcherHandle matcher;
    ASSERT_NE(matcher.m, nullptr);
    Searched searched;
    const auto probe = EmptyRecordTemplate();
    ASSERT_FALSE(probe.empty());

    EXPECT_EQ(searched.Identify(probe, false, matcher.m), 0);
    EXPECT_EQ(searched.ui.processed, 0);
    EXPECT_TRUE(searched.ui.messages.empty());
    const auto& lines = searched.logger.lines;
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].text, u"Starting identification...");
    EXPECT_EQ(lines[1].text, u"Identification completed. Statistics:");
    EXPECT_EQ(lines[2].text.rfind(u"Identification time: ", 0), 0u);
    EXPECT_EQ(lines[3].text, u"DB record count: 0");
    EXPECT_EQ(lines[4].text, u"Matched fingerprint count: 0");
    EXPECT_EQ(lines[5].text.rfind(u"Matching speed (fingers/sec): 0.00", 0), 0u);
}

TEST(DatabaseIdentify, FailedStartShowsTheCodeAndSearchesNothing) {
    MatcherHandle matcher;
    ASSERT_NE(matcher.m, nullptr);
    Searched searched;
    searched.database.Add(MakeRecord(u"x", TemplateWithG(0)));
    searched.logger.lines.clear();

    EXPECT_EQ(searched.Identify({1, 2}, false, matcher.m), 0);
    ASSERT_EQ(searched.ui.messages.size(), 1u);
    EXPECT_EQ(searched.ui.messages[0], u"Identification failed (errorcode = -15)!");
    ASSERT_EQ(searched.logger.lines.size(), 1u); // only "Starting identification..."
}

// A template that fails to read is compared (and counted) but is no hit, even right after a
// comparison that left a high score behind.
TEST(DatabaseIdentify, FailingTemplateIsCountedButNeverFound) {
    MatcherHandle matcher;
    ASSERT_NE(matcher.m, nullptr);
    Searched searched;
    const auto probe = EmptyRecordTemplate();
    uint8_t g = 0;
    ASSERT_EQ(VRecordGetGFromMemory(probe.data(), static_cast<uint32_t>(probe.size()), &g), 0);
    // Same bucket as the probe, damaged body.
    searched.database.Add(MakeRecord(u"broken", TemplateWithG(g, 25)));
    searched.logger.lines.clear();

    EXPECT_EQ(searched.Identify(probe, false, matcher.m), 0);
    EXPECT_TRUE(searched.ui.results.empty());
    bool counted = false;
    for (const auto& line : searched.logger.lines) {
        EXPECT_EQ(line.text.find(u"Found"), std::u16string::npos);
        counted = counted || line.text == u"Matched fingerprint count: 1";
    }
    EXPECT_TRUE(counted);
    EXPECT_EQ(searched.ui.processed, 1); // one message after the one non-empty bucket
}

// A template that the matcher finds in itself with a high score: 54 minutiae with curvature
// bytes (5 bytes each) and two cores, 315 bytes in all, with the record G byte g. Made from the
// compact form, which the record reader turns into a record of just the features' size.
std::vector<uint8_t> MatchableTemplate(uint8_t g, uint32_t seed = 7) {
    std::vector<uint8_t> compact = {0x03, g, 0x00, 0x08, 0x80, 54, 0};
    const auto putWord = [&](uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            compact.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> x(40, 460), y(40, 560), angle(0, 239), type(1, 2);
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    while (placed.size() < 54) {
        const uint32_t mx = x(rng), my = y(rng);
        bool apart = true;
        for (const auto& [ox, oy] : placed) {
            apart = apart && (std::abs(static_cast<int>(ox - mx)) > 12 ||
                              std::abs(static_cast<int>(oy - my)) > 12);
        }
        if (apart) {
            placed.emplace_back(mx, my);
            putWord(angle(rng) | type(rng) << 8 | my << 10 | mx << 21);
            compact.push_back(255);
        }
    }
    compact.push_back(2);
    putWord(10 | 1u << 8 | 300u << 10 | 250u << 21);
    putWord(20 | 1u << 8 | 200u << 10 | 260u << 21);
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreateFromMemory(compact.data(), static_cast<uint32_t>(compact.size()), 0,
                                      nullptr, &record),
              V_OK);
    std::vector<uint8_t> bytes(CFingerprintDatabase::kMaxTemplateSize);
    uint32_t written = 0;
    EXPECT_EQ(
        VRecordSaveToMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &written),
        V_OK);
    VRecordFree(record);
    bytes.resize(written);
    return bytes;
}

int32_t SelfScore(VMatcher* matcher, const std::vector<uint8_t>& bytes) {
    int32_t score = -1;
    const auto size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(VMatcherVerify(matcher, bytes.data(), size, bytes.data(), size, nullptr, &score),
              V_OK);
    return score;
}

std::vector<std::u16string> FoundLines(const RecordingLogger& logger) {
    std::vector<std::u16string> found;
    for (const auto& line : logger.lines) {
        if (line.text.rfind(u"Found (sim., desc.): ", 0) == 0) {
            found.push_back(line.text);
        }
    }
    return found;
}

bool HasLine(const RecordingLogger& logger, const std::u16string& text) {
    for (const auto& line : logger.lines) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

TEST(DatabaseIdentify, MatchableTemplateFindsItself) {
    const auto probe = MatchableTemplate(40);
    ASSERT_EQ(probe.size(), 315u);
    MatcherHandle matcher;
    EXPECT_GE(SelfScore(matcher.m, probe), 100);
}

// A stored template is read only within its own block: a record cut to its first 120 bytes is
// compared and not found, also when the bytes after the cut are still in memory.
TEST(DatabaseIdentify, StoredTemplateIsReadWithinItsOwnSize) {
    const auto probe = MatchableTemplate(40);
    MatcherHandle matcher;
    for (const bool wholeBlock : {false, true}) {
        Searched searched;
        FingerprintRecord record = MakeRecord(u"cut", probe);
        if (!wholeBlock) {
            // The block itself ends at the cut.
            std::free(record.pFeatures);
            record.pFeatures = static_cast<uint8_t*>(std::malloc(120));
            std::memcpy(record.pFeatures, probe.data(), 120);
        }
        record.nSize = 120;
        searched.database.Add(record);
        EXPECT_EQ(searched.Identify(probe, false, matcher.m), 0) << wholeBlock;
        EXPECT_TRUE(searched.ui.results.empty()) << wholeBlock;
        EXPECT_TRUE(FoundLines(searched.logger).empty()) << wholeBlock;
        EXPECT_TRUE(HasLine(searched.logger, u"Matched fingerprint count: 1")) << wholeBlock;
    }
}

// Only a comparison that succeeded can be a hit: a damaged template right after one that
// scored high is counted but not found, even with a threshold of 0 that its zero score meets.
TEST(DatabaseIdentify, FailingTemplateAfterAHighScoreIsNoHit) {
    const auto probe = MatchableTemplate(40);
    for (const int32_t threshold : {48, 0}) {
        MatcherHandle matcher;
        ASSERT_EQ(VMatcherSetParameter(matcher.m, 200, &threshold), V_OK);
        Searched searched;
        searched.database.Add(MakeRecord(u"good", probe));
        searched.database.Add(MakeRecord(u"broken", TemplateWithG(40, 25)));
        EXPECT_EQ(searched.Identify(probe, true, matcher.m), 0);
        const auto found = FoundLines(searched.logger);
        ASSERT_EQ(found.size(), 1u) << threshold;
        EXPECT_NE(found[0].find(u" good"), std::u16string::npos) << threshold;
        EXPECT_TRUE(HasLine(searched.logger, u"Matched fingerprint count: 2")) << threshold;
        EXPECT_TRUE(searched.ui.results.empty());
    }
}

// A hit is a score of at least the threshold.
TEST(DatabaseIdentify, ScoreEqualToTheThresholdIsAHit) {
    const auto probe = MatchableTemplate(40);
    MatcherHandle matcher;
    const int32_t score = SelfScore(matcher.m, probe);
    ASSERT_GT(score, 0);
    for (const int32_t threshold : {score, score + 1}) {
        ASSERT_EQ(VMatcherSetParameter(matcher.m, 200, &threshold), V_OK);
        Searched searched;
        searched.database.Add(MakeRecord(u"same", probe));
        const int found = searched.Identify(probe, false, matcher.m);
        if (threshold == score) {
            EXPECT_EQ(found, 1);
            ASSERT_EQ(searched.ui.results.size(), 1u);
            EXPECT_EQ(searched.ui.results[0], u"Identified: same");
            EXPECT_EQ(searched.ui.colours[0], 0x00FF00);
            const std::string line = "Found (sim., desc.): " + std::to_string(score) + " same";
            EXPECT_EQ(FoundLines(searched.logger),
                      std::vector<std::u16string>{std::u16string(line.begin(), line.end())});
        } else {
            EXPECT_EQ(found, 0);
            EXPECT_TRUE(searched.ui.results.empty());
            EXPECT_TRUE(FoundLines(searched.logger).empty());
        }
    }
}

// A counter the speed tests move by a fixed step at every reading.
int64_t g_ticks = 0;
int64_t g_step = 0;
bool SteppingCounter(int64_t* pCount) {
    g_ticks += g_step;
    *pCount = g_ticks;
    return true;
}
bool MicrosecondFrequency(int64_t* pFrequency) {
    *pFrequency = 1000000;
    return true;
}

class DatabaseSpeed : public ::testing::Test {
  protected:
    void SetUp() override {
        g_ticks = 0;
        platform::SetPerformanceCounter(SteppingCounter, MicrosecondFrequency);
    }
    void TearDown() override { platform::SetPerformanceCounter(nullptr, nullptr); }

    // Three records, the first in the probe's bucket, where the search stops: one compared of
    // three enrolled. The last six lines logged.
    std::vector<std::u16string> Statistics(int64_t step) {
        g_step = step;
        const auto probe = MatchableTemplate(40);
        MatcherHandle matcher;
        RecordingLogger logger;
        CFingerprintDatabase database;
        database.Add(MakeRecord(u"hit", probe));
        database.Add(MakeRecord(u"far", TemplateWithG(200)));
        database.Add(MakeRecord(u"farther", TemplateWithG(250)));
        database.SetLogger(&logger);
        EXPECT_EQ(
            database.Identify(probe.data(), static_cast<int32_t>(probe.size()), false, matcher.m),
            1);
        std::vector<std::u16string> lines;
        for (size_t i = logger.lines.size() - 6; i < logger.lines.size(); ++i) {
            lines.push_back(logger.lines[i].text);
        }
        return lines;
    }
};

TEST_F(DatabaseSpeed, NoTimeShowsZeroSpeeds) {
    EXPECT_EQ(Statistics(0), (std::vector<std::u16string>{
                                 u"Identification completed. Statistics:",
                                 u"Identification time: 0 sec 0 mls 0 mcs",
                                 u"DB record count: 3",
                                 u"Matched fingerprint count: 1",
                                 u"Matching speed (fingers/sec): 0.00",
                                 u"Effective matching speed (fingers/sec): 0.00",
                             }));
}

// The accumulator reads the counter at start, pause, resume (per comparison), pause, resume
// and stop; the running segments are start..pause, resume..pause and resume..stop, 3 steps of
// 7 us: 21 us. Matching speed counts the compared templates, the effective one all enrolled.
TEST_F(DatabaseSpeed, SpeedLinesDivideTheirCountsByTheTime) {
    EXPECT_EQ(Statistics(7), (std::vector<std::u16string>{
                                 u"Identification completed. Statistics:",
                                 u"Identification time: 0 sec 0 mls 21 mcs",
                                 u"DB record count: 3",
                                 u"Matched fingerprint count: 1",
                                 u"Matching speed (fingers/sec): 47619.05",
                                 u"Effective matching speed (fingers/sec): 142857.14",
                             }));
}

} // namespace
