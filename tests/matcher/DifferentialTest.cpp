// The matcher against its plain reference implementation (ReferenceMatcher.h): the same
// verifications, identifications and self-matches through both, and every result code,
// score and field of both match-details parts, mated pairs included, must agree.
//
// - every ordered pair (and every self-pair) of the templates of each FVC2002 B set, by
//   verification and by identification, and the self-match of every template;
// - a few hundred parameter settings, random and extreme, over real and synthetic templates.
//
// A failure names the set, the two templates and the field. The sanitizer build runs a
// subset (ORVELLA_DIFFERENTIAL_SUBSET).
#include "ReferenceMatcher.h"
#include "TemplateUtil.h"

#include "bench/FvcEvaluation.h"
#include "tests/common/TestData.h"

#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef ORVELLA_DIFFERENTIAL_SUBSET
// A subset run takes every fifth probe in the FVC test's verifications and identifications, and 60
// random settings instead of 300. Self-matches, galleries and the extreme settings are not
// thinned.
constexpr bool kSubset = true;
#else
constexpr bool kSubset = false;
#endif

using Bytes = std::vector<uint8_t>;

// Owns one matcher for the length of a scope. Copying is deleted because two handles with the same
// pointer would free it twice.
struct MatcherHandle {
    VMatcher* m = nullptr;
    MatcherHandle() { EXPECT_EQ(VMatcherCreate(&m), V_OK); }
    ~MatcherHandle() { VMatcherFree(m); }
    MatcherHandle(const MatcherHandle&) = delete;
    MatcherHandle& operator=(const MatcherHandle&) = delete;
};

uint32_t Size(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

// Collects disagreements; reports the first few in full and counts the rest.
struct Report {
    // Counts agreeing comparisons too, so it is the total that failures is measured against in the
    // closing message.
    int comparisons = 0;
    int failures = 0;
    std::string text;
    // An empty diff stands for agreement, so the checks must return text for each difference they
    // want counted.
    void Add(const std::string& where, const std::string& diff) {
        ++comparisons;
        if (diff.empty()) {
            return;
        }
        // The increment comes before the test, so the 12th failure is still written out and the
        // 13th is only counted. This keeps the message readable when one difference shows up in
        // thousands of pairs.
        if (++failures <= 12) {
            text += where + ":\n" + diff;
        }
    }
};

// Two equal codes give an empty string whether they mean success or failure. A template that both
// implementations refuse with the same code therefore counts as agreement.
std::string CodeDiff(VResult expected, VResult actual) {
    if (expected == actual) {
        return {};
    }
    return "result: reference " + std::to_string(expected) + ", matcher " + std::to_string(actual) +
           "\n";
}

// Verification of gallery b against probe a, with and without details.
std::string CheckVerify(VMatcher* m, const reference::Params& p, const Bytes& a, const Bytes& b) {
    reference::Details expected;
    const VResult code = reference::Verify(p, a.data(), Size(a), b.data(), Size(b), &expected);
    VMatchDetails* details = nullptr;
    // An unlikely start value: if the matcher reports success without writing the score, this
    // number appears in the failure text.
    int32_t score = -12345;
    const VResult actual =
        VMatcherVerify(m, a.data(), Size(a), b.data(), Size(b), &details, &score);
    std::string diff = CodeDiff(code, actual);
    // Details and scores are compared only when both sides succeed. With equal failure codes the
    // diff stays empty, with different ones it already holds the line from CodeDiff.
    if (code == V_OK && actual == V_OK) {
        if (details == nullptr) {
            diff += "no details\n";
        } else {
            diff += reference::Compare(expected, *details);
            // The score comes back twice, through the out parameter and inside the details, and
            // the two must be the same number.
            if (score != details->Score) {
                diff += "score " + std::to_string(score) + " differs from details' " +
                        std::to_string(details->Score) + "\n";
            }
        }
        // A second verification passes no details pointer and must still arrive at the reference
        // score. It catches a score that depends on whether the caller asked for details.
        int32_t plain = -12345;
        if (VMatcherVerify(m, a.data(), Size(a), b.data(), Size(b), nullptr, &plain) != V_OK ||
            plain != expected.Score) {
            diff += "score without details: reference " + std::to_string(expected.Score) +
                    ", matcher " + std::to_string(plain) + "\n";
        }
    }
    VMatcherFreeMatchDetails(details);
    return diff;
}

// One identification: probe a against every gallery template in order.
void CheckIdentify(VMatcher* m, const reference::Params& p, const Bytes& a,
                   const std::vector<const Bytes*>& galleries, const std::string& where,
                   const std::vector<std::string>& names, Report* report) {
    // Holds the reference's side of the session: Start takes the probe once, then each Next takes
    // one gallery, in step with the matcher's own start, next and end calls.
    reference::Identification id;
    const VResult code = id.Start(p, a.data(), Size(a));
    VMatchDetails* details = nullptr;
    const VResult actual = VMatcherIdentifyStart(m, a.data(), Size(a), &details);
    std::string diff = CodeDiff(code, actual);
    // Without a session on both sides there is nothing to compare for the galleries, so one result
    // is reported and the function returns.
    if (code != V_OK || actual != V_OK) {
        report->Add(where + " identify start", diff);
        // If only the matcher started, its session still has to be ended, because the caller goes
        // on using the same handle for further checks.
        if (actual == V_OK) {
            VMatcherIdentifyEnd(m);
        }
        VMatcherFreeMatchDetails(details);
        return;
    }
    // Capacities are compared before the first gallery, when they can depend on nothing but the
    // probe and the parameters.
    if (details->MainPart.MatedPairCapacity != id.MainCapacity() ||
        details->InvertedPart.MatedPairCapacity != id.InvertedCapacity()) {
        diff += "capacities: reference " + std::to_string(id.MainCapacity()) + "/" +
                std::to_string(id.InvertedCapacity()) + ", matcher " +
                std::to_string(details->MainPart.MatedPairCapacity) + "/" +
                std::to_string(details->InvertedPart.MatedPairCapacity) + "\n";
    }
    report->Add(where + " identify start", diff);
    for (size_t k = 0; k < galleries.size(); ++k) {
        const Bytes& b = *galleries[k];
        reference::Details expected;
        // Both sides are given each gallery, in the same order, even after one was refused. State
        // left over from an earlier gallery would then show up as a difference in a later one.
        const VResult nextCode = id.Next(b.data(), Size(b), &expected);
        int32_t score = -12345;
        const VResult nextActual = VMatcherIdentifyNext(m, b.data(), Size(b), details, &score);
        std::string d = CodeDiff(nextCode, nextActual);
        // Equal codes are enough here, success is not required. When both refuse a gallery, the
        // details and the score left behind must agree as well, which is stricter than
        // CheckVerify.
        if (nextCode == nextActual) {
            d += reference::Compare(expected, *details);
            if (score != expected.Score) {
                d += "score: reference " + std::to_string(expected.Score) + ", matcher " +
                     std::to_string(score) + "\n";
            }
        }
        report->Add(where + " identify next " + names[k], d);
    }
    // The session has to be closed before the handle is used for the next probe. The details came
    // from the start call and were reused by each next call, so they are freed once, after the
    // end.
    EXPECT_EQ(VMatcherIdentifyEnd(m), V_OK);
    VMatcherFreeMatchDetails(details);
}

// Compares the four combinations of main and inverted part. The first index of the arrays and of
// the names is one side of the match and the second index the other, so the order of both must
// stay in step.
std::string CheckSelfMatch(VMatcher* m, const reference::Params& p, const Bytes& a,
                           int32_t maximalRotation) {
    reference::Part expected[2][2];
    const VResult code = reference::SelfMatch(p, a.data(), Size(a), maximalRotation, expected);
    VMatchDetailsPart parts[2][2];
    // Zeroing makes every MatedPairs pointer null beforehand, so the check for an unexpected pair
    // array below cannot trip over stack garbage.
    std::memset(parts, 0, sizeof(parts));
    const VResult actual = VMatcherSelfMatch(m, a.data(), Size(a), maximalRotation, parts);
    std::string diff = CodeDiff(code, actual);
    if (code == V_OK && actual == V_OK) {
        static const char* names[2][2] = {{"[main][main]", "[main][inverted]"},
                                          {"[inverted][main]", "[inverted][inverted]"}};
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                diff += reference::Compare(expected[i][j], parts[i][j], names[i][j]);
                // The reference marks a part it did not compute with a negative MatedCount. The
                // matcher must then leave that part without a pair array, while a count of 0 is a
                // computed part with no pairs.
                if (expected[i][j].MatedCount < 0 && parts[i][j].MatedPairs != nullptr) {
                    diff += std::string(names[i][j]) + ": a pair array for a part not computed\n";
                }
            }
        }
    }
    // The parts array lives on this stack frame, but what the matcher attached to each part has to
    // be released part by part. This is done only after a success.
    if (actual == V_OK) {
        for (auto& row : parts) {
            for (VMatchDetailsPart& part : row) {
                VMatchDetailsPartFree(&part);
            }
        }
    }
    return diff;
}

// Reads the parameters back from the matcher instead of rebuilding them from the settings, so the
// reference also sees values changed indirectly, such as by a mode preset. Call it after the last
// parameter is set; a later change would reach only the matcher.
reference::Params ParamsOf(VMatcher* m) {
    reference::Params p;
    EXPECT_EQ(reference::ReadParams(m, &p), V_OK);
    return p;
}

// ---- The FVC2002 B sets.

std::string ImageName(int k) {
    // Turns a running image index into finger and impression, both counted from a base: index 0
    // gives "101_1", and index kImpressions, the first image of the second finger, gives "102_1".
    return std::to_string(101 + k / fvc::kImpressions) + "_" +
           std::to_string(1 + k % fvc::kImpressions);
}

class FvcSet : public ::testing::TestWithParam<const char*> {};

// Templates are extracted once per set and then compared in all ordered pairs, an image with
// itself included. Differences are gathered in one report, so a single disagreement does not hide
// the others.
TEST_P(FvcSet, EveryPairAgreesWithTheReference) {
    const std::string set = GetParam();
    const auto folder = testdata::Path("fvc2002/" + set);
    ORVELLA_REQUIRE_DATA(folder);
    VExtractor* extractor = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    const fvc::Templates t = fvc::ExtractSet(extractor, folder, fvc::Fvc2002SetResolution(set));
    // Freed before the assertion on the result, since a failing ASSERT returns from the test at
    // once and would leak the extractor.
    VExtractorFree(extractor);
    ASSERT_EQ(t.Result, V_OK) << t.FailedImage;

    MatcherHandle h;
    // Every score, not only those above the threshold.
    const int32_t zero = 0;
    ASSERT_EQ(VMatcherSetParameter(h.m, 200, &zero), V_OK);
    // Taken after the threshold was set to zero, so that the reference runs with the same
    // threshold as the matcher.
    const reference::Params p = ParamsOf(h.m);

    // Holds the indices of images that gave a template. Keeping the original index, not a position
    // in this list, lets ImageName still name the right image when some are left out.
    std::vector<int> images;
    for (int k = 0; k < fvc::kImages; ++k) {
        if (!t.Data[k].empty()) {
            images.push_back(k);
        }
    }
    // Guards against a hollow pass: if extraction produced few templates, the loops below would
    // have little to compare and could find no difference.
    ASSERT_GE(images.size(), 70u);
    std::vector<const Bytes*> galleries;
    std::vector<std::string> names;
    for (int k : images) {
        galleries.push_back(&t.Data[k]);
        names.push_back(ImageName(k));
    }
    // The subset: every probe by self-match, every fifth probe against every gallery.
    Report report;
    for (int a : images) {
        const std::string probe = set + " probe " + ImageName(a);
        report.Add(probe + " self-match", CheckSelfMatch(h.m, p, t.Data[a], 128));
        // The test is on the image index, so probes 0, 5, 10 and so on are kept. If one of these
        // has no template, no other image takes its place.
        if (kSubset && a % 5 != 0) {
            continue;
        }
        for (int b : images) {
            report.Add(probe + " verify gallery " + ImageName(b),
                       CheckVerify(h.m, p, t.Data[a], t.Data[b]));
        }
        CheckIdentify(h.m, p, t.Data[a], galleries, probe, names, &report);
    }
    // The only check on the comparisons themselves; the loops above merely collect, and the text
    // holds the first differences in full.
    EXPECT_EQ(report.failures, 0) << report.failures << " of " << report.comparisons
                                  << " comparisons differ; the first:\n"
                                  << report.text;
    std::printf("%s: %d comparisons\n", set.c_str(), report.comparisons);
}

// The last argument names each test after its set, for example DB1_B, instead of by its position
// in the list.
INSTANTIATE_TEST_SUITE_P(Fvc2002, FvcSet, ::testing::Values("DB1_B", "DB2_B", "DB3_B", "DB4_B"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Parameter settings.

// Raw engine output only, the same on every standard library.
class Rng {
  public:
    // A given seed repeats the whole run. Each draw advances the engine, so adding, removing or
    // reordering a draw changes all inputs generated after it.
    explicit Rng(uint32_t seed) : engine_(seed) {}
    // n must not be 0, as it is the divisor. The modulo slightly favours small results, which does
    // not matter for making test input.
    uint32_t Below(uint32_t n) { return engine_() % n; }
    // Both ends are included: Between(-3, 3) draws 0 to 6 from Below(7) and shifts it to -3 to 3.
    // hi must not be less than lo.
    int Between(int lo, int hi) { return lo + static_cast<int>(Below(hi - lo + 1)); }
    template <class T>
    T Pick(const std::vector<T>& values) {
        // The list must not be empty. Repeating a value in it raises its chance, which the tables
        // in RandomSetting use.
        return values[Below(static_cast<uint32_t>(values.size()))];
    }

  private:
    std::mt19937 engine_;
};

// The value is 64 bits wide so that one type serves all parameters; Set narrows it to the type the
// parameter takes.
struct Setting {
    uint32_t id;
    int64_t value;
};

enum Kind { I32, U8, BOOL };

// Decides how many bytes Set hands over for a parameter. An id that is not listed goes out as a
// 32-bit integer, so a new one-byte parameter has to be added to the first group.
Kind KindOf(uint32_t id) {
    switch (id) {
    case 201:
    case 20202:
    case 20221:
    case 20231:
    case 20232:
        return U8;
    case 29001:
    case 29002:
    case 29003:
    case 25100:
    case 20300:
        return BOOL;
    default:
        return I32;
    }
}

// The parameter is passed by address with no size beside it, so the local variable must have
// exactly the width the matcher reads. For example 20202=255 is handed over as one byte, while
// 20102=256 needs the four-byte form. Values for one-byte parameters must stay within 0 to 255, or
// the cast would wrap them silently.
VResult Set(VMatcher* m, uint32_t id, int64_t value) {
    if (KindOf(id) == U8) {
        const uint8_t v = static_cast<uint8_t>(value);
        return VMatcherSetParameter(m, id, &v);
    }
    if (KindOf(id) == BOOL) {
        const uint32_t v = static_cast<uint32_t>(value);
        return VMatcherSetParameter(m, id, &v);
    }
    const int32_t v = static_cast<int32_t>(value);
    return VMatcherSetParameter(m, id, &v);
}

// Part of each failure's heading, so that a failing setting can be rebuilt by hand. The order is
// kept because it matters: {1000, 201} followed by {20201, 30} prints as "{ 1000=201 20201=30 }",
// and no settings print as "{ }".
std::string Describe(const std::vector<Setting>& settings) {
    std::ostringstream out;
    out << "{";
    for (const Setting& s : settings) {
        out << " " << s.id << "=" << s.value;
    }
    out << " }";
    return out.str();
}

constexpr int64_t kMax = 0x7FFFFFFF;
// Gives -2147483648, the smallest 32-bit value. The arithmetic is done in 64 bits and cannot
// overflow.
constexpr int64_t kMin = -kMax - 1;

// Gives a mode in one of three cases and then each listed parameter with a chance of two in five,
// about 11 of the 28 on average. Parameters not drawn keep the matcher's default or the mode's
// preset.
std::vector<Setting> RandomSetting(Rng& rng) {
    struct Choice {
        uint32_t id;
        std::vector<int64_t> values;
    };
    // Values sit at and around the ends of the ranges as well as in ordinary use. Each one must be
    // accepted by the matcher, because ParameterSettings treats a refused value as a test failure.
    // Repeats are weights: threshold 200 is drawn as 0 in three of seven cases, so that low scores
    // are often reported.
    const std::vector<Choice> choices = {
        {200, {0, 0, 0, 20, 48, 100, kMax}},
        {201, {0, 3, 12, 30, 64, 127, 128}},
        {20101, {0, 30, 60, 100, 150, 200, 255, 256, 300, 2000, kMax}},
        {20102, {0, 1, 5, 10, 20, 30, 50, 100, 254, 255, 256}},
        {20201, {0, 1, 4, 8, 16, 24, 40, 100, 1000, 2047, 5000, kMax}},
        {20202, {0, 1, 3, 6, 12, 20, 40, 64, 100, 128, 200, 254, 255}},
        {20211, {0, 1, 500, 1000, 1200, 2000, 5000, 100000, kMax}},
        {20212, {0, 1, 500, 833, 1000, 3000, 100000, kMax}},
        {20221, {0, 1, 5, 15, 30, 60, 100, 255}},
        {20231, {0, 1, 5, 10, 20, 100, 255}},
        {20232, {0, 1, 5, 15, 30, 60, 255}},
        {20291, {0, 1, 10, 30, 50, 100, 1000, kMax}},
        {20301, {0, 1, 50, 150, 200, 300, 1000, 100000, kMax}},
        {28001, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {28002, {0, 1, 2}},
        {29100, {1, 2, 3}},
        {29001, {0, 1}},
        {29002, {0, 1}},
        {29003, {0, 1}},
        {25100, {0, 1, 1}},
        {25101, {0, 1, 1}},
        {25151, {kMin, -1000, -1, 0, 10, 20, 50, 100, 200, kMax}},
        {25152, {kMin, -1, 0, 20, 50, 100, 200, 1000, kMax}},
        {25110, {0, 1, 2, 3, 10, 1000, kMax}},
        {25111, {0, 1, 2, 3, 10, 1000, kMax}},
        {20300, {0, 1}},
        {20311, {0, 1, 500, 1000, 1200, 5000, kMax}},
        {20312, {0, 1, 500, 1400, 3000, kMax}},
    };
    std::vector<Setting> out;
    // The mode first: its preset overwrites eleven of the values below.
    if (rng.Below(3) == 0) {
        out.push_back({1000, rng.Pick<int64_t>({0, 100, 200, 201, 500, 900, 1000, 2100})});
    }
    for (const Choice& c : choices) {
        if (rng.Below(5) < 2) {
            out.push_back({c.id, rng.Pick(c.values)});
        }
    }
    return out;
}

// The settings every run includes, each alone and then a few together.
std::vector<std::vector<Setting>> ExtremeSettings() {
    // The empty first entry runs the defaults. Within an entry the settings are applied from left
    // to right, which is why the last one sets the mode before the two values that override its
    // preset. An entry's position also selects the templates and rotation limits it is tested
    // with, so inserting one in the middle changes the inputs of all that follow; append new ones
    // at the end.
    return {
        {},
        {{20201, kMax}},
        {{20202, 255}},
        {{20201, kMax}, {20202, 255}},
        {{28001, 0}},
        {{28001, 1}},
        {{28001, 8}, {28002, 1}},
        {{28002, 0}},
        {{20102, 256}},
        {{20102, 255}, {20101, 255}},
        {{20101, 2000}},
        {{20101, 2000}, {20201, kMax}, {20102, 0}},
        {{20101, kMax}},
        {{20211, kMax}},
        {{20212, kMax}, {29001, 1}},
        {{25110, kMax}, {25111, kMax}},
        {{25110, kMax}, {25111, kMax}, {20312, kMax}, {20311, kMax}},
        {{20301, kMax}, {20291, kMax}},
        {{20301, kMax}, {20291, 0}, {25110, kMax}},
        {{25151, kMin}, {25152, kMax}},
        {{25151, -20}, {20300, 0}},
        {{25151, kMin}, {25152, kMin}, {20300, 0}, {25110, kMax}},
        {{25152, -1}},
        {{20300, 0}},
        {{20300, 0}, {20301, 0}},
        {{20300, 0}, {20301, 1}, {25110, kMax}},
        {{20300, 0}, {20301, 1}, {25110, kMax}, {25151, 0}},
        {{20300, 0}, {20301, 1}, {25110, kMax}, {25151, -1}, {25152, kMax}},
        {{20300, 0}, {25151, 0}, {25152, 0}},
        {{25100, 0}},
        {{25100, 0}, {25101, 0}},
        {{25101, 0}},
        {{25110, 0}},
        {{25110, 0}, {25111, 0}},
        {{29100, 1}},
        {{29100, 2}},
        {{29002, 0}, {29003, 0}, {29001, 0}},
        {{20221, 0}, {20232, 0}},
        {{20221, 255}, {20231, 255}, {20232, 255}},
        {{201, 0}},
        {{201, 0}, {20202, 255}},
        {{200, kMax}},
        {{20201, 0}, {20202, 0}},
        {{1000, 201}, {20201, 30}, {20202, 30}},
    };
}

// A finger made in code and a second impression of it: rotated, moved, perturbed, thinned
// and with a few spurious minutiae; curvatures and G values on most minutiae.
struct Synthetic {
    Bytes first, second;
};

// Draws positions at random and keeps one only if it is clear of all kept before. The attempt
// limit ends the loop when the area gets too crowded, so the result can hold fewer than count
// minutiae.
std::vector<templates::Minutia> RandomMinutiae(Rng& rng, int count, bool extras) {
    std::vector<templates::Minutia> out;
    for (int attempts = 0; static_cast<int>(out.size()) < count && attempts < 100000; ++attempts) {
        // The braces matter: initialisers in a braced list are evaluated from left to right, so
        // the draws happen in a fixed order with every compiler. Arguments in parentheses would
        // not guarantee that.
        templates::Minutia m{rng.Between(5, 494), rng.Between(5, 594), rng.Between(0, 2),
                             static_cast<uint8_t>(rng.Below(256))};
        // About one in six values is 255, which Impression passes on unchanged as the mark for no
        // value; the others stay well below it. Without extras both fields keep the defaults of
        // Minutia.
        if (extras) {
            m.curvature = rng.Below(6) == 0 ? 255 : static_cast<uint8_t>(rng.Below(70));
            m.g = rng.Below(6) == 0 ? 255 : static_cast<uint8_t>(rng.Below(90));
        }
        bool apart = true;
        for (const auto& o : out) {
            // Two minutiae are far enough apart when they differ by more than 4 in x or in y. Next
            // to (100, 100), the point (104, 103) is rejected and (105, 100) is kept.
            apart = apart && (std::abs(o.x - m.x) > 4 || std::abs(o.y - m.y) > 4);
        }
        if (apart) {
            out.push_back(m);
        }
    }
    return out;
}

// Makes the second impression: each minutia is rotated about a random centre, then shifted by a
// common offset, then jittered by up to 3 in x and y. The input is not changed, since the loop
// works on copies.
std::vector<templates::Minutia> Impression(Rng& rng, const std::vector<templates::Minutia>& in) {
    // The rotation is drawn in direction units, 256 to a full turn, so the same number can turn
    // the positions and be added to the directions. The limit of 30 steps is about 42 degrees.
    const int steps = rng.Between(-30, 30);
    const double a = steps * 2 * std::acos(-1.0) / 256;
    const double cx = rng.Between(150, 350), cy = rng.Between(150, 450);
    const int sx = rng.Between(-50, 50), sy = rng.Between(-50, 50);
    std::vector<templates::Minutia> out;
    for (templates::Minutia m : in) {
        // Drops about one minutia in five, so that some in the first impression have no partner in
        // the second.
        if (rng.Below(5) == 0) {
            continue;
        }
        const double dx = m.x - cx, dy = m.y - cy;
        m.x = static_cast<int>(std::lround(cx + dx * std::cos(a) - dy * std::sin(a))) + sx +
              rng.Between(-3, 3);
        m.y = static_cast<int>(std::lround(cy + dx * std::sin(a) + dy * std::cos(a))) + sy +
              rng.Between(-3, 3);
        // The cast wraps the angle round the circle as intended: direction 250 turned by 10
        // becomes 260, which is stored as 4.
        m.direction = static_cast<uint8_t>(m.direction + steps + rng.Between(-5, 5));
        // 255 is left alone as a mark. Other values are clamped to 0 to 254, so that jitter cannot
        // turn them into the mark or wrap them: 2 - 6 becomes 0, not 252.
        if (m.curvature != 255) {
            m.curvature =
                static_cast<uint8_t>(std::clamp(m.curvature + rng.Between(-6, 6), 0, 254));
        }
        if (m.g != 255) {
            m.g = static_cast<uint8_t>(std::clamp(m.g + rng.Between(-10, 10), 0, 254));
        }
        // Rotation and shift can carry a minutia out of the 500 by 600 area, and those are left
        // out.
        if (m.x >= 0 && m.x < 500 && m.y >= 0 && m.y < 600) {
            out.push_back(m);
        }
    }
    const int added = rng.Between(0, 5);
    // Spurious minutiae keep their distance from each other only; they may fall close to one that
    // was moved here. They carry extras even when the finger itself has none.
    const auto extra = RandomMinutiae(rng, added, true);
    for (const auto& m : extra) {
        // Keeps the list at 255 entries or fewer, the largest count SyntheticFingers asks for.
        if (out.size() < 255) {
            out.push_back(m);
        }
    }
    return out;
}

// The fixed seed gives the same eight fingers in every run, so a name such as "synthetic 4b" in a
// failure always means the same template.
std::vector<Synthetic> SyntheticFingers() {
    Rng rng(20240607);
    std::vector<Synthetic> out;
    // Runs from an empty main part through one and two minutiae up to 255. The loop below takes
    // one finger per count, so its bound must change with this list.
    const int counts[] = {0, 1, 2, 12, 30, 45, 70, 255};
    for (int k = 0; k < 8; ++k) {
        // Fingers 0, 3 and 6 go without curvature and G values.
        const bool extras = k % 3 != 0;
        const auto main = RandomMinutiae(rng, counts[k], extras);
        const auto inverted = RandomMinutiae(rng, rng.Between(0, 40), extras);
        // Fingers 3 and 7 have no inverted part. Their inverted minutiae are still drawn and only
        // left out when packing, so changing this condition does not disturb the random sequence
        // of later fingers.
        const bool withInverted = k % 4 != 3;
        const auto main2 = Impression(rng, main);
        const auto inverted2 = Impression(rng, inverted);
        Synthetic s;
        s.first = templates::Pack(main, withInverted ? &inverted : nullptr);
        s.second = templates::Pack(main2, withInverted ? &inverted2 : nullptr);
        // Even finger 0, whose main part has no minutiae, must pack into a template with bytes in
        // it.
        EXPECT_FALSE(s.first.empty());
        EXPECT_FALSE(s.second.empty());
        out.push_back(std::move(s));
    }
    return out;
}

// A few real templates: two fingers of DB1_B and of DB3_B, three impressions each.
std::vector<Bytes> RealTemplates() {
    // Missing folders, unreadable images and failed extractions are passed over, so the list has
    // up to 12 templates and may be empty. Callers must not rely on a fixed size or on which
    // impression an index stands for.
    std::vector<Bytes> out;
    VExtractor* extractor = nullptr;
    EXPECT_EQ(VExtractorCreate(&extractor), V_OK);
    for (const char* set : {"fvc2002/DB1_B", "fvc2002/DB3_B"}) {
        const auto folder = testdata::Path(set);
        if (!std::filesystem::exists(folder)) {
            continue;
        }
        for (int f = 0; f < 2; ++f) {
            for (int i = 0; i < 3; ++i) {
                HVImage image = nullptr;
                if (fvc::LoadGrey(fvc::ImagePath(folder, f, i),
                                  fvc::Fvc2002SetResolution(folder.filename().string()),
                                  &image) != V_OK) {
                    continue;
                }
                // The extractor writes into a buffer of the largest size, which is then cut to the
                // bytes used. The tests pass the vector's size as the template's length, so unused
                // bytes at the end would count as template data.
                Bytes buffer(fvc::kBufferSize);
                uint32_t size = 0;
                if (VExtractorExtract(extractor, image, 0, 0, buffer.data(), fvc::kBufferSize,
                                      &size) == V_OK &&
                    size > 0) {
                    buffer.resize(size);
                    out.push_back(std::move(buffer));
                }
                VImageFree(image);
            }
        }
    }
    VExtractorFree(extractor);
    return out;
}

// Templates the reader refuses: cut short, and with a damaged header.
std::vector<Bytes> Damaged(const Bytes& good) {
    std::vector<Bytes> out;
    // Keeps the first 30 bytes, or all of them if the template is shorter.
    out.emplace_back(good.begin(), good.begin() + std::min<size_t>(good.size(), 30));
    Bytes bad = good;
    for (size_t k = 0; k < std::min<size_t>(bad.size(), 8); ++k) {
        // XOR with a nonzero constant changes each of the first eight bytes whatever it held, for
        // example 0x00 becomes 0x5A. The length stays right, so only the content can give the
        // damage away.
        bad[k] = static_cast<uint8_t>(bad[k] ^ 0x5A);
    }
    out.push_back(bad);
    return out;
}

TEST(Differential, ParameterSettings) {
    const auto real = RealTemplates();
    if (real.empty()) {
        ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002/DB1_B"));
    }
    const auto synthetic = SyntheticFingers();
    // Probes and galleries: real impressions of one finger and of others, synthetic pairs.
    std::vector<std::pair<const Bytes*, const Bytes*>> pairs;
    for (size_t a = 0; a < real.size(); ++a) {
        // With all 12 templates loaded, the next index is mostly another impression of the same
        // finger, as 0 with 1, and the index three further on is another finger, as 0 with 3. The
        // modulo wraps the last ones round to the start. The pairs hold pointers, so the template
        // vectors must not be changed from here on.
        pairs.emplace_back(&real[a], &real[(a + 1) % real.size()]);
        pairs.emplace_back(&real[a], &real[(a + 3) % real.size()]);
    }
    for (const Synthetic& s : synthetic) {
        pairs.emplace_back(&s.first, &s.second);
        pairs.emplace_back(&s.second, &s.first);
    }
    // Two different fingers, and then the fullest finger against one asked to have a single main
    // minutia.
    pairs.emplace_back(&synthetic[4].first, &synthetic[5].second);
    pairs.emplace_back(&synthetic[7].first, &synthetic[1].first);

    std::vector<Bytes> damaged = Damaged(synthetic[4].second);
    std::vector<const Bytes*> galleries;
    std::vector<std::string> names;
    for (size_t k = 0; k < synthetic.size(); ++k) {
        galleries.push_back(&synthetic[k].second);
        names.push_back("synthetic " + std::to_string(k) + "b");
        // The damaged templates go into the middle of the list, so that the galleries after them
        // show whether a refusal disturbs the rest of an identification.
        if (k == 5) {
            for (size_t d = 0; d < damaged.size(); ++d) {
                galleries.push_back(&damaged[d]);
                names.push_back("damaged " + std::to_string(d));
            }
        }
    }
    for (size_t k = 0; k < real.size(); ++k) {
        galleries.push_back(&real[k]);
        names.push_back("real " + std::to_string(k));
    }

    std::vector<std::vector<Setting>> settings = ExtremeSettings();
    Rng rng(7);
    const int randomCount = kSubset ? 60 : 300;
    for (int k = 0; k < randomCount; ++k) {
        settings.push_back(RandomSetting(rng));
    }
    Report report;
    for (size_t k = 0; k < settings.size(); ++k) {
        // A new matcher for each setting, so that no parameter carries over from the one before.
        MatcherHandle h;
        bool applied = true;
        for (const Setting& s : settings[k]) {
            const VResult r = Set(h.m, s.id, s.value);
            EXPECT_EQ(r, V_OK) << "setting " << s.id << " to " << s.value;
            applied = applied && r == V_OK;
        }
        // The refusal has already failed the test; comparing under a half-applied setting would
        // add reports under a misleading heading.
        if (!applied) {
            continue;
        }
        const reference::Params p = ParamsOf(h.m);
        const std::string where = "setting " + std::to_string(k) + " " + Describe(settings[k]);
        for (size_t q = 0; q < pairs.size(); ++q) {
            report.Add(where + " verify pair " + std::to_string(q),
                       CheckVerify(h.m, p, *pairs[q].first, *pairs[q].second));
        }
        // Even settings take a synthetic probe and odd ones a real probe, so 10 uses synthetic
        // finger 2 and, with 12 real templates, 13 uses real template 1. Without real data the odd
        // ones fall back to synthetic finger 3, which has no inverted part.
        const Bytes& probe = k % 2 == 0
                                 ? synthetic[k % synthetic.size()].first
                                 : (real.empty() ? synthetic[3].first : real[k % real.size()]);
        CheckIdentify(h.m, p, probe, galleries, where, names, &report);
        // Covers half a turn, no rotation, a small limit and two values outside 0 to 255. The real
        // template takes the entry two places further on, so at setting 3 the synthetic one runs
        // with -1 and the real one with 128.
        const int32_t rotations[] = {128, 0, 20, -1, 300};
        report.Add(where + " self-match synthetic",
                   CheckSelfMatch(h.m, p, synthetic[k % synthetic.size()].first, rotations[k % 5]));
        if (!real.empty()) {
            report.Add(where + " self-match real",
                       CheckSelfMatch(h.m, p, real[k % real.size()], rotations[(k + 2) % 5]));
        }
        // Both sides are expected to refuse these, and the comparison is then on the code alone.
        // Even settings use the shortened template and odd ones the one with the damaged header.
        report.Add(where + " self-match damaged",
                   CheckSelfMatch(h.m, p, damaged[k % damaged.size()], 128));
    }
    EXPECT_EQ(report.failures, 0) << report.failures << " of " << report.comparisons
                                  << " comparisons differ; the first:\n"
                                  << report.text;
    std::printf("%zu settings, %d comparisons\n", settings.size(), report.comparisons);
}

} // namespace
