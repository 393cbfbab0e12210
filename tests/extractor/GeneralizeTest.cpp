// Generalization: whole runs on packed templates made in code (copies, quarter turns, other
// rotations, non-matching sets), the base choice and header copy on crafted match details,
// and the clustering on hand-built sub-records and parts.
#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VGeneralize.h"
#include "matcher/VMatcherTables.h"
#include "records/VRecord.h"
#include "tests/common/LastError.h"
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using templates::Minutia;
using templates::Moved;
using templates::Random;

struct RecordDeleter {
    void operator()(VRecord* record) const { VRecordFree(record); }
};
using RecordPtr = std::unique_ptr<VRecord, RecordDeleter>;

RecordPtr Unpack(const std::vector<uint8_t>& bytes) {
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr,
                                      &record),
              V_OK);
    return RecordPtr(record);
}

// A packed template with its header values and singular points.
struct TemplateLayout {
    uint16_t width = 500, height = 600, horzResolution = 500, vertResolution = 500;
    uint32_t fieldA = 0, fieldB = 0, fieldC = 0;
    uint8_t quality = 80, g = 120;
    std::vector<Minutia> main;
    std::vector<Minutia> inverted;
    bool hasInverted = false;
    std::vector<VCore> cores;
    std::vector<VDelta> deltas;
    std::vector<VDoubleCore> doubleCores;
};

std::vector<uint8_t> Pack(const TemplateLayout& layout) {
    VRecord* raw = nullptr;
    EXPECT_EQ(VRecordCreate(layout.width, layout.height, layout.horzResolution,
                            layout.vertResolution, 0, &raw),
              V_OK);
    RecordPtr record(raw);
    record->Kind = 0x0200;
    record->Flags = layout.hasInverted ? 1 : 0;
    record->FieldA = layout.fieldA;
    record->FieldB = layout.fieldB;
    record->FieldC = layout.fieldC;
    record->Quality = layout.quality;
    record->G = layout.g;
    record->MinutiaFields = 7;
    auto fill = [](VSubRecord& sub, const std::vector<Minutia>& minutiae) {
        for (const Minutia& m : minutiae) {
            const VMinutia v{static_cast<uint16_t>(m.x),
                             static_cast<uint16_t>(m.y),
                             m.type,
                             m.direction,
                             static_cast<uint8_t>(30 + m.curvature % 60),
                             m.curvature,
                             m.g};
            EXPECT_EQ(VListAdd(sub.Minutiae, v, u"count"), V_OK);
        }
    };
    fill(record->SubRecord, layout.main);
    fill(record->InvertedSubRecord, layout.inverted);
    for (const VCore& c : layout.cores) {
        EXPECT_EQ(VListAdd(record->Cores, c, u"count"), V_OK);
    }
    for (const VDelta& d : layout.deltas) {
        EXPECT_EQ(VListAdd(record->Deltas, d, u"count"), V_OK);
    }
    for (const VDoubleCore& d : layout.doubleCores) {
        EXPECT_EQ(VListAdd(record->DoubleCores, d, u"count"), V_OK);
    }
    uint32_t size = 0;
    EXPECT_EQ(VRecordGetSize(record.get(), 0, &size), V_OK);
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(VRecordSaveToMemory(record.get(), bytes.data(), size, 0, &size), V_OK);
    return bytes;
}

TemplateLayout WithMain(std::vector<Minutia> main) {
    TemplateLayout layout;
    layout.main = std::move(main);
    return layout;
}

// The three directions as the test data give them: curvature and G vary by minutia so that
// their means are checked too.
std::vector<Minutia> Varied(std::vector<Minutia> minutiae) {
    for (size_t k = 0; k < minutiae.size(); ++k) {
        minutiae[k].curvature = static_cast<uint8_t>(10 + k);
        minutiae[k].g = static_cast<uint8_t>(200 - k);
    }
    return minutiae;
}

class ExtractorHandle {
  public:
    ExtractorHandle() { EXPECT_EQ(VExtractorCreate(&extractor_), V_OK); }
    ~ExtractorHandle() { VExtractorFree(extractor_); }
    ExtractorHandle(const ExtractorHandle&) = delete;
    ExtractorHandle& operator=(const ExtractorHandle&) = delete;
    VExtractor* get() const { return extractor_; }

  private:
    VExtractor* extractor_ = nullptr;
};

struct Outcome {
    VResult result = 1;
    int32_t base = -2;
    uint32_t size = 0xFFFFFFFFu;
    std::vector<uint8_t> bytes;
};

Outcome Generalize(VExtractor* extractor, const std::vector<std::vector<uint8_t>>& set) {
    std::vector<const uint8_t*> pointers;
    std::vector<uint32_t> sizes;
    for (const auto& t : set) {
        pointers.push_back(t.data());
        sizes.push_back(static_cast<uint32_t>(t.size()));
    }
    Outcome out;
    out.bytes.assign(10000, 0);
    out.result = VExtractorGeneralize(extractor, static_cast<uint32_t>(set.size()), pointers.data(),
                                      sizes.data(), out.bytes.data(), 10000, &out.size, &out.base);
    if (out.result == V_OK) {
        out.bytes.resize(out.size);
    }
    return out;
}

void ExpectSameMinutiae(const VSubRecord& actual, const VSubRecord& expected) {
    ASSERT_EQ(actual.Minutiae.Count, expected.Minutiae.Count);
    for (int32_t k = 0; k < actual.Minutiae.Count; ++k) {
        const VMinutia& a = actual.Minutiae.Items[k];
        const VMinutia& e = expected.Minutiae.Items[k];
        EXPECT_EQ(a.X, e.X) << k;
        EXPECT_EQ(a.Y, e.Y) << k;
        EXPECT_EQ(a.Direction, e.Direction) << k;
        EXPECT_EQ(a.Type, e.Type) << k;
        EXPECT_EQ(a.Quality, e.Quality) << k;
        EXPECT_EQ(a.Curvature, e.Curvature) << k;
        EXPECT_EQ(a.G, e.G) << k;
    }
}

// ---- Whole runs on packed templates ----

TEST(Generalize, ThreeCopiesGiveTheBaseTemplate) {
    TemplateLayout layout = WithMain(Varied(Random(1, 40)));
    layout.hasInverted = true;
    layout.inverted = Random(2, 30);
    layout.fieldA = 4;
    layout.fieldB = 3;
    layout.fieldC = 2;
    layout.cores = {{200, 250, 17}, {260, 330, -1}};
    layout.deltas = {{150, 420, 10, 90, -1}};
    layout.doubleCores = {{240, 280}};
    const std::vector<uint8_t> t = Pack(layout);
    ExtractorHandle extractor;
    const Outcome out = Generalize(extractor.get(), {t, t, t});
    ASSERT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, 0); // all score sums equal: the first wins
    // The merged template is the base again, byte for byte.
    EXPECT_EQ(out.bytes, t);
}

TEST(Generalize, QuarterTurnsAndWholeShiftsGiveExactBasePositions) {
    // Quarter turns are exact in the sine and cosine tables, so every member maps onto its
    // base minutia exactly, whichever template is the base.
    const std::vector<Minutia> original = Varied(Random(7, 45));
    const std::vector<std::vector<uint8_t>> set = {
        Pack(WithMain(original)),
        Pack(WithMain(Moved(original, 64, 5, -7))),
        Pack(WithMain(Moved(original, 192, -3, 4))),
        Pack(WithMain(Moved(original, 128, 2, 9))),
    };
    ExtractorHandle extractor;
    const Outcome out = Generalize(extractor.get(), set);
    ASSERT_EQ(out.result, V_OK);
    ASSERT_GE(out.base, 0);
    RecordPtr result = Unpack(out.bytes);
    RecordPtr base = Unpack(set[static_cast<size_t>(out.base)]);
    ASSERT_TRUE(result && base);
    ExpectSameMinutiae(result->SubRecord, base->SubRecord);
}

TEST(Generalize, OtherRotationsStayWithinTwoUnitsOfTheBase) {
    // Turns that are not quarter turns round every coordinate twice (making the copy and
    // mapping it back) and the translation is found to the nearest unit: each mean lies within
    // 2 units and 1 direction step of the base minutia, and no base minutia is lost.
    const int32_t kPositionTolerance = 2;
    const int32_t kDirectionTolerance = 1;
    const std::vector<Minutia> original = Random(11, 40);
    const std::vector<std::vector<uint8_t>> set = {
        Pack(WithMain(original)),
        Pack(WithMain(Moved(original, 20, 6, -4))),
        Pack(WithMain(Moved(original, -13, -8, 3))),
    };
    ExtractorHandle extractor;
    const Outcome out = Generalize(extractor.get(), set);
    ASSERT_EQ(out.result, V_OK);
    ASSERT_GE(out.base, 0);
    RecordPtr result = Unpack(out.bytes);
    RecordPtr base = Unpack(set[static_cast<size_t>(out.base)]);
    ASSERT_TRUE(result && base);
    const VList<VMinutia>& got = result->SubRecord.Minutiae;
    const VList<VMinutia>& want = base->SubRecord.Minutiae;
    ASSERT_EQ(got.Count, want.Count);
    for (int32_t k = 0; k < got.Count; ++k) {
        EXPECT_LE(std::abs(got.Items[k].X - want.Items[k].X), kPositionTolerance) << k;
        EXPECT_LE(std::abs(got.Items[k].Y - want.Items[k].Y), kPositionTolerance) << k;
        const int32_t turn = static_cast<uint8_t>(got.Items[k].Direction - want.Items[k].Direction);
        EXPECT_LE(turn < 128 ? turn : 256 - turn, kDirectionTolerance) << k;
        EXPECT_EQ(got.Items[k].Type, want.Items[k].Type) << k;
    }
}

TEST(Generalize, NonMatchingTripleGivesNoTemplate) {
    const std::vector<uint8_t> a = Pack(WithMain(Random(1, 40)));
    const std::vector<uint8_t> b = Pack(WithMain(Random(2, 40)));
    ExtractorHandle extractor;
    for (const auto& set :
         {std::vector<std::vector<uint8_t>>{a, a, b}, std::vector<std::vector<uint8_t>>{b, a, a}}) {
        const Outcome out = Generalize(extractor.get(), set);
        EXPECT_EQ(out.result, V_OK);
        EXPECT_EQ(out.size, 0u);
        EXPECT_EQ(out.base, -1);
    }
}

TEST(Generalize, GeneralizationThresholdDecidesWhetherThePairsMatch) {
    const std::vector<Minutia> original = Random(3, 40);
    const std::vector<std::vector<uint8_t>> set = {Pack(WithMain(original)),
                                                   Pack(WithMain(Moved(original, 9, 4, 4))),
                                                   Pack(WithMain(Moved(original, -9, -4, 2)))};
    ExtractorHandle extractor;
    const int32_t unreachable = 100000;
    ASSERT_EQ(VExtractorSetParameter(extractor.get(), 300, &unreachable), V_OK);
    Outcome out = Generalize(extractor.get(), set);
    EXPECT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, -1);
    EXPECT_EQ(out.size, 0u);
    const int32_t low = 1;
    ASSERT_EQ(VExtractorSetParameter(extractor.get(), 300, &low), V_OK);
    out = Generalize(extractor.get(), set);
    EXPECT_EQ(out.result, V_OK);
    EXPECT_GE(out.base, 0);
    EXPECT_GT(out.size, 0u);
}

TEST(Generalize, GeneralizationMaximalRotationLimitsTheVerifications) {
    // Quarter-turned copies match only while the rotation limit allows a quarter turn.
    const std::vector<Minutia> original = Random(8, 40);
    const std::vector<std::vector<uint8_t>> set = {Pack(WithMain(original)),
                                                   Pack(WithMain(Moved(original, 64, 0, 0))),
                                                   Pack(WithMain(Moved(original, 192, 0, 0)))};
    ExtractorHandle extractor;
    const uint8_t narrow = 10;
    ASSERT_EQ(VExtractorSetParameter(extractor.get(), 301, &narrow), V_OK);
    Outcome out = Generalize(extractor.get(), set);
    EXPECT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, -1);
    const uint8_t wide = 128;
    ASSERT_EQ(VExtractorSetParameter(extractor.get(), 301, &wide), V_OK);
    out = Generalize(extractor.get(), set);
    EXPECT_EQ(out.result, V_OK);
    EXPECT_GE(out.base, 0);
}

TEST(Generalize, ArgumentsAreCheckedBeforeAnyMatching) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 30)));
    const uint8_t* pointers[11];
    uint32_t sizes[11];
    for (int k = 0; k < 11; ++k) {
        pointers[k] = t.data();
        sizes[k] = static_cast<uint32_t>(t.size());
    }
    ExtractorHandle extractor;
    std::vector<uint8_t> buffer(10000);
    uint32_t size = 77;
    int32_t base = 77;
    struct Case {
        uint32_t count;
        bool nullExtractor, nullTemplates, nullSizes, nullBuffer, nullSize, nullBase;
        VResult expected;
    };
    const Case cases[] = {
        {2, false, false, false, false, false, false, V_E_ARGUMENT_OUT_OF_RANGE},
        {11, false, false, false, false, false, false, V_E_ARGUMENT_OUT_OF_RANGE},
        {0, false, false, false, false, false, false, V_E_ARGUMENT_OUT_OF_RANGE},
        {3, true, false, false, false, false, false, V_E_ARGUMENT_NULL},
        {3, false, true, false, false, false, false, V_E_ARGUMENT_NULL},
        {3, false, false, true, false, false, false, V_E_ARGUMENT_NULL},
        {3, false, false, false, true, false, false, V_E_ARGUMENT_NULL},
        {3, false, false, false, false, true, false, V_E_ARGUMENT_NULL},
        {3, false, false, false, false, false, true, V_E_ARGUMENT_NULL},
    };
    for (const Case& c : cases) {
        const VResult r = VExtractorGeneralize(
            c.nullExtractor ? nullptr : extractor.get(), c.count,
            c.nullTemplates ? nullptr : pointers, c.nullSizes ? nullptr : sizes,
            c.nullBuffer ? nullptr : buffer.data(), 10000, c.nullSize ? nullptr : &size,
            c.nullBase ? nullptr : &base);
        EXPECT_EQ(r, c.expected) << c.count;
        EXPECT_EQ(LastCode(), c.expected);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(base, 77);
    }
    // A missing template among valid ones.
    pointers[1] = nullptr;
    EXPECT_EQ(VExtractorGeneralize(extractor.get(), 3, pointers, sizes, buffer.data(), 10000, &size,
                                   &base),
              V_E_ARGUMENT);
    EXPECT_EQ(base, 77);
}

TEST(Generalize, UnreadableTemplateReturnsTheReadersCode) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 30)));
    const std::vector<uint8_t> garbage = {'V', 'F', 'R', 0x23, 0xFF, 0xFF, 0x1C};
    ExtractorHandle extractor;
    const Outcome out = Generalize(extractor.get(), {t, t, garbage});
    EXPECT_LT(out.result, 0);
    EXPECT_NE(out.result, V_E_OUT_OF_MEMORY);
    EXPECT_EQ(out.base, -2); // not written
}

TEST(Generalize, SmallBufferFailsThePacking) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 30)));
    const uint8_t* pointers[] = {t.data(), t.data(), t.data()};
    const uint32_t sizes[] = {static_cast<uint32_t>(t.size()), static_cast<uint32_t>(t.size()),
                              static_cast<uint32_t>(t.size())};
    ExtractorHandle extractor;
    std::vector<uint8_t> buffer(t.size() - 1);
    uint32_t size = 77;
    int32_t base = 77;
    EXPECT_EQ(VExtractorGeneralize(extractor.get(), 3, pointers, sizes, buffer.data(),
                                   static_cast<uint32_t>(buffer.size()), &size, &base),
              V_E_ARGUMENT);
    EXPECT_EQ(size, 77u);
}

TEST(Generalize, EveryAllocationFailureIsReportedAndLeaksNothing) {
    const std::vector<Minutia> original = Random(5, 25);
    TemplateLayout layout = WithMain(original);
    layout.hasInverted = true;
    layout.inverted = Random(6, 20);
    layout.cores = {{200, 250, 17}};
    const std::vector<uint8_t> t = Pack(layout);
    TemplateLayout moved = WithMain(Moved(original, 64, 3, 3));
    moved.hasInverted = true;
    moved.inverted = Moved(layout.inverted, 64, 3, 3);
    const std::vector<uint8_t> u = Pack(moved);
    ExtractorHandle extractor;
    const Outcome reference = Generalize(extractor.get(), {t, u, t});
    ASSERT_EQ(reference.result, V_OK);
    ASSERT_GT(reference.size, 0u);
    bool reachedTheEnd = false;
    for (uint32_t n = 1; n < 5000 && !reachedTheEnd; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        const Outcome out = Generalize(extractor.get(), {t, u, t});
        vmemory_internal::FailAllocationAfter(0);
        if (out.result == V_OK) {
            EXPECT_EQ(out.bytes, reference.bytes);
            reachedTheEnd = true;
        } else {
            ASSERT_EQ(out.result, V_E_OUT_OF_MEMORY) << n;
        }
    }
    EXPECT_TRUE(reachedTheEnd);
}

// ---- Base choice and the new record, on crafted match details ----

// A details table of count x count entries owned here; parts start as computed with no pairs.
class CraftedDetails {
  public:
    explicit CraftedDetails(uint32_t count) : count_(count), entries_(count * count) {
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t j = 0; j < count; ++j) {
                if (i != j) {
                    Entry& e = entries_[i * count + j];
                    e.details = std::make_unique<VMatchDetails>();
                    e.details->Score = 100;
                    for (VMatchDetailsPart* part :
                         {&e.details->MainPart, &e.details->InvertedPart}) {
                        *part = VMatchDetailsPart{};
                        part->MatedCount = 0;
                    }
                }
            }
        }
    }
    VMatchDetails& At(uint32_t i, uint32_t j) { return *entries_[i * count_ + j].details; }
    void Pair(uint32_t i, uint32_t j, int32_t a, int32_t b, bool inverted = false) {
        Entry& e = entries_[i * count_ + j];
        std::vector<VMatedMinutiaPair>& pairs = inverted ? e.invertedPairs : e.mainPairs;
        pairs.push_back({a, b});
        VMatchDetailsPart& part = inverted ? e.details->InvertedPart : e.details->MainPart;
        part.MatedPairs = pairs.data();
        part.MatedCount = static_cast<int32_t>(pairs.size());
    }
    // Entries from (i, j) on in the matching order, as the matching leaves them after a pair
    // that scored 0: never made.
    void DropFrom(uint32_t i, uint32_t j) {
        bool dropping = false;
        for (uint32_t a = 0; a < count_; ++a) {
            for (uint32_t b = 0; b < count_; ++b) {
                dropping = dropping || (a == i && b == j);
                if (dropping && a != b) {
                    entries_[a * count_ + b].details.reset();
                }
            }
        }
    }
    std::vector<VMatchDetails*> Table() {
        std::vector<VMatchDetails*> table;
        for (Entry& e : entries_) {
            table.push_back(e.details.get());
        }
        return table;
    }

  private:
    struct Entry {
        std::unique_ptr<VMatchDetails> details;
        std::vector<VMatedMinutiaPair> mainPairs, invertedPairs;
    };
    uint32_t count_;
    std::vector<Entry> entries_;
};

struct Merged {
    VResult result = 1;
    RecordPtr record;
    int32_t base = -2;
};

Merged RecordGeneralize(const std::vector<std::vector<uint8_t>>& set, CraftedDetails& details) {
    std::vector<const uint8_t*> pointers;
    std::vector<uint32_t> sizes;
    for (const auto& t : set) {
        pointers.push_back(t.data());
        sizes.push_back(static_cast<uint32_t>(t.size()));
    }
    std::vector<VMatchDetails*> table = details.Table();
    Merged out;
    VRecord* record = nullptr;
    out.result = VRecordGeneralize(static_cast<uint32_t>(set.size()), pointers.data(), sizes.data(),
                                   table.data(), &record, &out.base);
    if (out.result == V_OK) {
        out.record.reset(record);
    }
    return out;
}

TEST(RecordGeneralize, BaseIsTheTemplateWithTheLargestScoreSum) {
    TemplateLayout a = WithMain(Random(1, 20));
    TemplateLayout b = WithMain(Random(2, 20));
    b.width = 520;
    b.height = 610;
    b.horzResolution = 510;
    b.vertResolution = 490;
    b.fieldA = 7;
    b.fieldB = 5;
    b.fieldC = 12;
    b.quality = 33;
    b.g = 44;
    b.hasInverted = true;
    b.inverted = Random(3, 10);
    b.cores = {{100, 110, 5}, {120, 130, -1}};
    b.deltas = {{140, 150, 1, 2, 3}};
    b.doubleCores = {{160, 170}, {180, 190}};
    TemplateLayout c = WithMain(Random(4, 20));
    c.cores = {{300, 300, 9}};
    const std::vector<std::vector<uint8_t>> set = {Pack(a), Pack(b), Pack(c)};
    CraftedDetails details(3);
    // Each score counts for both its templates: sums 420, 470 and 450.
    details.At(0, 1).Score = 120;
    details.At(1, 2).Score = 150;
    const Merged out = RecordGeneralize(set, details);
    ASSERT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, 1);
    ASSERT_TRUE(out.record);
    const VRecord& r = *out.record;
    EXPECT_EQ(r.Width, 520);
    EXPECT_EQ(r.Height, 610);
    EXPECT_EQ(r.HorzResolution, 510);
    EXPECT_EQ(r.VertResolution, 490);
    EXPECT_EQ(r.FieldA, 7u);
    EXPECT_EQ(r.FieldB, 5u);
    EXPECT_EQ(r.FieldC, 12u);
    EXPECT_EQ(r.Quality, 33);
    EXPECT_EQ(r.G, 44);
    EXPECT_EQ(r.Kind, 0x0200);
    EXPECT_EQ(r.Flags, 1u);
    EXPECT_EQ(r.MinutiaFields, 7u);
    ASSERT_EQ(r.Cores.Count, 2);
    EXPECT_EQ(r.Cores.Items[0].X, 100);
    EXPECT_EQ(r.Cores.Items[1].Angle, -1);
    ASSERT_EQ(r.Deltas.Count, 1);
    EXPECT_EQ(r.Deltas.Items[0].Angle3, 3);
    ASSERT_EQ(r.DoubleCores.Count, 2);
    EXPECT_EQ(r.DoubleCores.Items[1].Y, 190);
    // No mated pairs: every base minutia has one member of three and is dropped.
    EXPECT_EQ(r.SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(r.InvertedSubRecord.Minutiae.Count, 0);
}

TEST(RecordGeneralize, EqualSumsChooseTheFirstTemplate) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 10)));
    CraftedDetails details(4);
    const Merged out = RecordGeneralize({t, t, t, t}, details);
    ASSERT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, 0);
}

TEST(RecordGeneralize, ZeroScoreStopsBeforeEntriesThatWereNeverMade) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 10)));
    CraftedDetails details(3);
    details.At(1, 0).Score = 0;
    details.DropFrom(1, 2); // the matching stopped at (1, 0)
    const Merged out = RecordGeneralize({t, t, t}, details);
    EXPECT_EQ(out.result, V_OK);
    EXPECT_EQ(out.base, -1);
    EXPECT_FALSE(out.record);
}

TEST(RecordGeneralize, UnreadableTemplateFailsWithTheReadersCodeAndWritesNothing) {
    const std::vector<uint8_t> t = Pack(WithMain(Random(1, 10)));
    const std::vector<uint8_t> truncated(t.begin(), t.begin() + 20);
    CraftedDetails details(3);
    const Merged out = RecordGeneralize({t, t, truncated}, details);
    EXPECT_EQ(out.result, V_E_END_OF_STREAM);
    EXPECT_EQ(out.base, -2);
}

TEST(RecordGeneralize, MergedSubRecordAboveTheLimitFailsPacking) {
    // 255 minutiae per template on a grid; the base keeps all its own (each mated with one
    // other template) and templates 1 and 2 add 105 clusters of their own: 360 in all.
    std::vector<Minutia> grid;
    for (int k = 0; k < 255; ++k) {
        grid.push_back({20 + (k % 17) * 27, 20 + (k / 17) * 36, 1, static_cast<uint8_t>(k)});
    }
    const std::vector<uint8_t> t = Pack(WithMain(grid));
    CraftedDetails details(3);
    for (int32_t k = 0; k < 150; ++k) {
        details.Pair(0, 1, k, k);
    }
    for (int32_t k = 150; k < 255; ++k) {
        details.Pair(0, 2, k, k);
        details.Pair(1, 2, k, k - 150);
    }
    const Merged out = RecordGeneralize({t, t, t}, details);
    ASSERT_EQ(out.result, V_OK);
    ASSERT_TRUE(out.record);
    EXPECT_EQ(out.record->SubRecord.Minutiae.Count, 360);
    std::vector<uint8_t> buffer(10000);
    uint32_t size = 0;
    EXPECT_EQ(VRecordSaveToMemory(out.record.get(), buffer.data(), 10000, 0, &size), V_E_ARGUMENT);
}

// ---- Clustering on hand-built sub-records ----

// count sub-records filled minutia by minutia, and count x count parts that start computed,
// without pairs and with the identity alignment.
class Clustering : public ::testing::Test {
  protected:
    void Init(uint32_t count) {
        count_ = count;
        for (uint32_t t = 0; t < count; ++t) {
            ASSERT_EQ(VSubRecordInit(&subs_[t]), V_OK);
            subs_[t].HeaderByte = static_cast<uint8_t>(t + 1);
        }
        for (VMatchDetailsPart& part : parts_) {
            part = VMatchDetailsPart{};
            part.MatedCount = 0;
        }
        ASSERT_EQ(VRecordCreate(500, 600, 500, 500, 0, &record_), V_OK);
        ASSERT_EQ(VSubRecordInit(&out_), V_OK);
        initialized_ = true;
    }
    void TearDown() override {
        if (!initialized_) {
            return;
        }
        for (uint32_t t = 0; t < count_; ++t) {
            VSubRecordFree(&subs_[t]);
        }
        VSubRecordFree(&out_);
        VRecordFree(record_);
    }
    // Appends a minutia to template t and returns its index.
    int32_t Add(uint32_t t, int32_t x, int32_t y, uint8_t direction = 0, int32_t type = 1,
                uint8_t quality = 50, uint8_t curvature = 255, uint8_t g = 255) {
        const VMinutia m{static_cast<uint16_t>(x),
                         static_cast<uint16_t>(y),
                         type,
                         direction,
                         quality,
                         curvature,
                         g};
        EXPECT_EQ(VListAdd(subs_[t].Minutiae, m, u"count"), V_OK);
        return subs_[t].Minutiae.Count - 1;
    }
    VMatchDetailsPart& Part(uint32_t i, uint32_t j) { return parts_[i * count_ + j]; }
    void Pair(uint32_t i, uint32_t j, int32_t a, int32_t b) {
        std::vector<VMatedMinutiaPair>& pairs = pairs_[i * count_ + j];
        pairs.push_back({a, b});
        Part(i, j).MatedPairs = pairs.data();
        Part(i, j).MatedCount = static_cast<int32_t>(pairs.size());
    }
    VResult Run(int32_t base = 0) {
        const VSubRecord* subs[kVGeneralizeMaxCount];
        const VMatchDetailsPart* parts[kVGeneralizeMaxCount * kVGeneralizeMaxCount] = {};
        for (uint32_t t = 0; t < count_; ++t) {
            subs[t] = &subs_[t];
        }
        for (uint32_t k = 0; k < count_ * count_; ++k) {
            parts[k] = k / count_ == k % count_ ? nullptr : &parts_[k];
        }
        return VSubRecordGeneralizeMinutiae(count_, subs, base, parts, record_, &out_);
    }
    const VList<VMinutia>& Result() const { return out_.Minutiae; }

    uint32_t count_ = 0;
    bool initialized_ = false;
    VSubRecord subs_[kVGeneralizeMaxCount] = {};
    VMatchDetailsPart parts_[kVGeneralizeMaxCount * kVGeneralizeMaxCount] = {};
    std::vector<VMatedMinutiaPair> pairs_[kVGeneralizeMaxCount * kVGeneralizeMaxCount];
    VRecord* record_ = nullptr;
    VSubRecord out_ = {};
};

TEST_F(Clustering, MembersAreMappedWithTheBaseAsProbe) {
    Init(3);
    Add(0, 100, 100, 10);
    Add(1, 150, 100, 10); // mapped by P[0][1]: a quarter turn about (100, 100), then (5, -3)
    Add(2, 100, 100, 10);
    Part(0, 1).Rotation = 64;
    Part(0, 1).CenterX = 100;
    Part(0, 1).CenterY = 100;
    Part(0, 1).TranslationX = 5;
    Part(0, 1).TranslationY = -3;
    // The opposite direction's alignment must not be used.
    Part(1, 0).Rotation = 3;
    Part(1, 0).TranslationX = -99;
    Pair(0, 1, 0, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    // Base (100, 100) and mapped (105, 147): means (103, 124) rounded half up.
    EXPECT_EQ(Result().Items[0].X, 103); // (2 + 410) / 4
    EXPECT_EQ(Result().Items[0].Y, 124); // (2 + 494) / 4
    // Directions 10 and 10 + 64 = 74: their mean is 42.
    EXPECT_EQ(Result().Items[0].Direction, 42);
    EXPECT_EQ(out_.HeaderByte, 1);
}

TEST_F(Clustering, SignedTruncatingMeansDecideAtTheLeftEdge) {
    // Two clusters without a base member, each held by templates 1 and 2 (2 of 3), whose
    // members land at X' -1 and -1 (mean 0, kept) and at -2 and -1 (mean -1, dropped).
    Init(3);
    Add(0, 300, 300);
    Add(1, 10, 200);
    Add(1, 10, 400);
    Add(2, 20, 200);
    Add(2, 19, 400);
    Part(0, 1).TranslationX = -11;
    Part(0, 2).TranslationX = -21;
    Pair(1, 2, 0, 0); // X' = -1 and -1
    Pair(1, 2, 1, 1); // X' = -1 and -2
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    EXPECT_EQ(Result().Items[0].X, 0);
    EXPECT_EQ(Result().Items[0].Y, 200);
}

TEST_F(Clustering, MeansOutsideTheImageAreDropped) {
    Init(3);
    // The new record is 500 x 600 pixels at 500 ppi: X must stay below 500 after scaling.
    Add(0, 499, 100);
    Add(0, 500, 100);
    Add(0, 100, 599);
    Add(0, 100, 600);
    for (int32_t k = 0; k < 4; ++k) {
        Add(1, subs_[0].Minutiae.Items[k].X, subs_[0].Minutiae.Items[k].Y);
        Pair(0, 1, k, k);
    }
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 2);
    EXPECT_EQ(Result().Items[0].X, 499);
    EXPECT_EQ(Result().Items[1].Y, 599);
}

TEST_F(Clustering, MinutiaTheBaseMissedIsKeptWithEnoughMembers) {
    Init(3);
    Add(0, 100, 100);
    Add(1, 200, 210, 0, 2, 30);
    Add(2, 202, 213, 0, 2, 61);
    Pair(1, 2, 0, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    const VMinutia& m = Result().Items[0];
    EXPECT_EQ(m.X, 201);
    EXPECT_EQ(m.Y, 212); // 211.5 rounds up
    EXPECT_EQ(m.Type, 2);
    EXPECT_EQ(m.Quality, 46); // 45.5 rounds up
    EXPECT_EQ(m.Curvature, 255);
    EXPECT_EQ(m.G, 255);
}

TEST_F(Clustering, PairsWithTheBaseAsGalleryJoinTheBaseClusters) {
    // Step 3 sees nothing (P[0][1] has no pairs); the pair of P[1][0] still links the base
    // minutia with its mate, so it has 2 of 3 members.
    Init(3);
    Add(0, 100, 100);
    Add(1, 104, 100);
    Pair(1, 0, 0, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    EXPECT_EQ(Result().Items[0].X, 102);
}

TEST_F(Clustering, FourTemplatesNeedThreeMembers) {
    Init(4);
    Add(0, 100, 100);
    Add(0, 300, 300);
    Add(1, 100, 100);
    Add(1, 300, 300);
    Add(2, 100, 100);
    Pair(0, 1, 0, 0);
    Pair(0, 2, 0, 0); // 3 of 4
    Pair(0, 1, 1, 1); // 2 of 4
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    EXPECT_EQ(Result().Items[0].X, 100);
}

TEST_F(Clustering, MergeTakesOverIndexesAndMovesLaterClustersUp) {
    Init(4);
    Add(0, 100, 100); // base cluster 0
    Add(1, 400, 100); // template 1: minutia 0 goes to X, 1 to Z
    Add(1, 300, 500);
    Add(2, 402, 100);
    Add(2, 302, 500);
    Add(3, 101, 100); // mate of the base minutia
    Add(3, 304, 500);
    Pair(0, 3, 0, 0); // cluster 0 {0:0, 3:0}
    Pair(1, 2, 0, 0); // X {1:0, 2:0}
    Pair(1, 2, 1, 1); // Z {1:1, 2:1}
    Pair(1, 3, 1, 1); // Z takes 3:1
    // (2, 3): X holds 2:0, cluster 0 holds 3:0: they merge into cluster 0 and X goes.
    Pair(2, 3, 0, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 2);
    // Cluster 0 now has four members: (100 + 400 + 402 + 101) / 4 = 250.75 -> 251.
    EXPECT_EQ(Result().Items[0].X, 251);
    // Z follows, whole: (300 + 302 + 304) / 3 = 302.
    EXPECT_EQ(Result().Items[1].X, 302);
    EXPECT_EQ(Result().Items[1].Y, 500);
}

TEST_F(Clustering, ClustersHoldingDifferentMinutiaeOfOneTemplateBecomeInactive) {
    Init(3);
    Add(0, 100, 100);
    Add(0, 300, 300);
    Add(1, 100, 100);
    Add(1, 300, 300);
    Add(2, 100, 100);
    Add(2, 300, 300);
    Pair(0, 1, 0, 0); // cluster 0 {0:0, 1:0}
    Pair(0, 1, 1, 1); // cluster 1 {0:1, 1:1, 2:1}
    Pair(0, 2, 1, 1);
    // Template 1's minutia 0 mated with template 2's minutia 1 joins clusters 0 and 1, which
    // hold different minutiae of templates 0 and 1: both become inactive.
    Pair(1, 2, 0, 1);
    Pair(2, 1, 0, 0); // touches cluster 0, now inactive: blocked
    ASSERT_EQ(Run(), V_OK);
    EXPECT_EQ(Result().Count, 0);
}

TEST_F(Clustering, ClusterWithAnotherMinutiaOfTheTemplateLeavesABlockingStandIn) {
    Init(3);
    Add(0, 100, 100);
    Add(1, 100, 100);
    Add(1, 110, 100);
    Add(2, 100, 100);
    Pair(0, 1, 0, 0); // cluster 0 {0:0, 1:0}
    // Template 1's minutia 1 paired with the base minutia: cluster 0 already holds minutia 0
    // of template 1, so it becomes inactive and a stand-in for minutia 1 is appended.
    Pair(1, 0, 1, 0);
    // Minutia 1 of template 1 would now form a new cluster with template 2's minutia 0: the
    // stand-in blocks it.
    Pair(1, 2, 1, 0);
    ASSERT_EQ(Run(), V_OK);
    EXPECT_EQ(Result().Count, 0);
}

TEST_F(Clustering, WalkStopsOnceBothClustersAreFound) {
    // Cluster 0 holds a = minutia 0 of template 1 and b = minutia 0 of template 2; cluster 2,
    // later in the list, also names a (crafted duplicate) and is inactive. The walk for the
    // pair (a, b) finds both in cluster 0 and stops there: the pair changes nothing and
    // cluster 0 stays.
    Init(3);
    Add(0, 100, 100);
    Add(0, 200, 200);
    Add(0, 300, 300);
    for (int k = 0; k < 6; ++k) {
        Add(1, 100, 100);
    }
    Add(2, 100, 100);
    Pair(0, 1, 0, 0);
    Pair(0, 1, 2, 0); // duplicate: cluster 2 also holds template 1's minutia 0
    Pair(0, 2, 0, 0);
    Pair(1, 0, 5, 2); // cluster 2 already holds a template 1 minutia: it becomes inactive
    Pair(1, 2, 0, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 1);
    EXPECT_EQ(Result().Items[0].X, 100);
}

TEST_F(Clustering, InactiveClusterMetBeforeAReplacingMatchBlocksThePair) {
    // Clusters 2 (inactive) and 3 (active) both name a = minutia 0 of template 1. The walk for
    // (a, b) meets cluster 2 first, then replaces it with cluster 3: having met an inactive
    // cluster, the pair is blocked and cluster 3 becomes inactive as well.
    Init(3);
    for (int k = 0; k < 4; ++k) {
        Add(0, 100 + 50 * k, 100);
    }
    for (int k = 0; k < 6; ++k) {
        Add(1, 100, 100);
    }
    Add(2, 250, 100);
    Pair(0, 1, 2, 0);
    Pair(0, 1, 3, 0); // duplicate: clusters 2 and 3 hold template 1's minutia 0
    Pair(1, 0, 5, 2); // cluster 2 becomes inactive
    Pair(1, 2, 0, 0); // blocked
    ASSERT_EQ(Run(), V_OK);
    // Without the block, cluster 3 would have taken b and been kept with three members.
    EXPECT_EQ(Result().Count, 0);
}

TEST_F(Clustering, TypeVoteAndDirectionOfMembers) {
    Init(3);
    Add(0, 100, 100, 250, 1);
    Add(1, 100, 100, 10, 2); // one ending, one bifurcation: 2
    Add(0, 200, 200, 0, 1);
    Add(1, 200, 200, 128, 0);
    Add(2, 200, 200, 64, 0); // others win: 0
    Pair(0, 1, 0, 0);
    Pair(0, 1, 1, 1);
    Pair(0, 2, 1, 0);
    ASSERT_EQ(Run(), V_OK);
    ASSERT_EQ(Result().Count, 2);
    EXPECT_EQ(Result().Items[0].Type, 2);
    EXPECT_EQ(Result().Items[0].Direction, 2);
    EXPECT_EQ(Result().Items[1].Type, 0);
    EXPECT_EQ(Result().Items[1].Direction, 64); // {0, 128, 64}: the two opposites cancel
}

TEST_F(Clustering, MatedPairNamingNoMinutiaIsRefused) {
    Init(3);
    Add(0, 100, 100);
    Add(1, 100, 100);
    Pair(0, 1, 0, 1); // template 1 has one minutia
    EXPECT_EQ(Run(), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(Result().Count, 0);
}

TEST_F(Clustering, ClusterListAllocationFailureReturnsOutOfMemory) {
    // The first allocation is the cluster list; with more than 16 new clusters the list grows,
    // and that allocation fails too. Either way nothing is added and nothing leaks.
    Init(3);
    Add(0, 100, 100);
    for (int32_t k = 0; k < 40; ++k) {
        Add(1, 20 + 10 * k, 300);
        Add(2, 20 + 10 * k, 300);
        Pair(1, 2, k, k);
    }
    for (uint32_t n : {1u, 2u}) {
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = Run();
        vmemory_internal::FailAllocationAfter(0);
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
        EXPECT_EQ(Result().Count, 0);
    }
    ASSERT_EQ(Run(), V_OK);
    EXPECT_EQ(Result().Count, 40);
}

TEST_F(Clustering, NegativeBaseCountIsRefused) {
    Init(3);
    subs_[0].Minutiae.Count = -1;
    EXPECT_EQ(Run(), V_E_ARGUMENT_OUT_OF_RANGE);
    const VError* record = verror_internal::Current();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(record->Message), u"bmc is less than zero");
    subs_[0].Minutiae.Count = 0;
}

// ---- Direction and type votes ----

TEST(GeneralizeVotes, MeanDirectionOfMemberDirections) {
    struct Case {
        std::vector<uint8_t> directions;
        uint8_t expected;
    };
    const Case cases[] = {
        {{0, 128}, 192}, {{0, 64}, 32},          {{64, 128}, 96}, {{250, 10}, 2},    {{0}, 0},
        {{200}, 200},    {{100, 100, 100}, 100}, {{192, 0}, 224}, {{128, 192}, 160},
    };
    for (const Case& c : cases) {
        int32_t sumCos = 0, sumSin = 0;
        for (uint8_t d : c.directions) {
            sumCos += VCosTable[d];
            sumSin += VSinTable[d];
        }
        EXPECT_EQ(VGeneralizeMeanDirection(sumCos, sumSin), c.expected)
            << static_cast<int>(c.directions[0]);
    }
    // Every single direction, and three of it, comes back as itself.
    for (int d = 0; d < 256; ++d) {
        EXPECT_EQ(VGeneralizeMeanDirection(VCosTable[d], VSinTable[d]), d);
        EXPECT_EQ(VGeneralizeMeanDirection(3 * VCosTable[d], 3 * VSinTable[d]), d);
    }
}

TEST(GeneralizeVotes, TypeVote) {
    struct Case {
        int32_t ends, bifurcations, others, expected;
    };
    const Case cases[] = {
        {1, 1, 0, 2}, {2, 1, 0, 1}, {1, 2, 0, 2}, {1, 1, 1, 0},
        {2, 0, 1, 1}, {0, 0, 3, 0}, {0, 0, 0, 0}, {3, 3, 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VGeneralizeVoteType(c.ends, c.bifurcations, c.others), c.expected)
            << c.ends << " " << c.bifurcations << " " << c.others;
    }
}

} // namespace
