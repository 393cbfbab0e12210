// The pieces of the minutiae stage that move minutiae between the sub-records, and the
// bad-area mask of the returned image.
#include "extractor/VExtractionStages.h"

#include "core/VError.h"
#include "core/VList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fields other than X and Type are zero.
VMinutia M(uint16_t x, int32_t type) {
    VMinutia m{};
    m.X = x;
    m.Type = type;
    return m;
}

// Turns the list into pairs of X and type, so that one comparison checks members, order and count
// together.
std::vector<std::pair<int, int>> Of(const VSubRecord& sub) {
    std::vector<std::pair<int, int>> out;
    for (int32_t k = 0; k < sub.Minutiae.Count; ++k) {
        out.emplace_back(sub.Minutiae.Items[k].X, sub.Minutiae.Items[k].Type);
    }
    return out;
}

// Owns both sub-records for the length of a test. They are initialised before anything is added to
// their lists, and the destructor frees them even when an ASSERT leaves the test early.
struct Subs {
    VSubRecord main{}, inverted{};
    Subs(std::initializer_list<VMinutia> m, std::initializer_list<VMinutia> i) {
        VSubRecordInit(&main);
        VSubRecordInit(&inverted);
        for (const VMinutia& x : m) {
            VListAdd(main.Minutiae, x, u"count");
        }
        for (const VMinutia& x : i) {
            VListAdd(inverted.Minutiae, x, u"count");
        }
    }
    ~Subs() {
        VSubRecordFree(&main);
        VSubRecordFree(&inverted);
    }
};

TEST(ExchangeMinutiaeByType, EachKeepsItsTypeFollowedByTheOthersOfOtherTypes) {
    // Ridge minutiae 1..4 in the main sub-record; valley minutiae 10..12 in the inverted one,
    // their types already swapped (a valley end stored as 2, a valley branch as 1).
    Subs s({M(1, 1), M(2, 2), M(3, 1), M(4, 0)}, {M(10, 2), M(11, 1), M(12, 2)});
    // Type 2 is what the main sub-record keeps: 2 stays and 11 comes over. The inverted one keeps
    // its own type 2, which is 10 and 12, and receives 1, 3 and 4; type 0 counts as another type.
    // Order is preserved within both groups.
    ASSERT_EQ(VExchangeMinutiaeByType(&s.main, &s.inverted, 2), V_OK);
    EXPECT_EQ(Of(s.main), (std::vector<std::pair<int, int>>{{2, 2}, {11, 1}}));
    EXPECT_EQ(Of(s.inverted),
              (std::vector<std::pair<int, int>>{{10, 2}, {12, 2}, {1, 1}, {3, 1}, {4, 0}}));

    // An empty partner gives nothing but still receives the minutia of the other type.
    Subs e({M(1, 1), M(2, 2)}, {});
    ASSERT_EQ(VExchangeMinutiaeByType(&e.main, &e.inverted, 1), V_OK);
    EXPECT_EQ(Of(e.main), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(Of(e.inverted), (std::vector<std::pair<int, int>>{{2, 2}}));
}

TEST(ExchangeMinutiaeByType, MoreThanTheInitialStorage) {
    std::vector<VMinutia> many;
    Subs s({}, {});
    for (int k = 0; k < 100; ++k) {
        // Even k has type 1 and odd k type 2, so 50 minutiae cross over in each direction and both
        // counts stay at 100.
        VListAdd(s.main.Minutiae, M(static_cast<uint16_t>(k), 1 + k % 2), u"count");
        VListAdd(s.inverted.Minutiae, M(static_cast<uint16_t>(1000 + k), 1 + k % 2), u"count");
    }
    ASSERT_EQ(VExchangeMinutiaeByType(&s.main, &s.inverted, 1), V_OK);
    EXPECT_EQ(s.main.Minutiae.Count, 100);
    EXPECT_EQ(s.inverted.Minutiae.Count, 100);
    for (int32_t k = 0; k < 50; ++k) {
        EXPECT_EQ(s.main.Minutiae.Items[k].X, 2 * k);
        // The second half holds the odd ones of the inverted list: 1001, 1003 and so on.
        EXPECT_EQ(s.main.Minutiae.Items[50 + k].X, 1001 + 2 * k);
    }
}

TEST(MaskBadAreas, WhitensOnlyMarkedPixels) {
    uint8_t rows[2][3] = {{0, 10, 20}, {30, 40, 50}};
    // The marked values are those of 0x80 and above: 0x80, 0x85 and 0xFF turn their pixels white,
    // while 0x7F, 64 and 0 leave theirs alone.
    uint8_t aRows[2][3] = {{0x80, 0x7F, 0x85}, {0, 0xFF, 64}};
    uint8_t* image[2] = {rows[0], rows[1]};
    uint8_t* a[2] = {aRows[0], aRows[1]};
    ASSERT_EQ(VMaskBadAreas(3, 2, image, a), V_OK);
    EXPECT_EQ(std::vector<uint8_t>(rows[0], rows[0] + 3), (std::vector<uint8_t>{255, 10, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rows[1], rows[1] + 3), (std::vector<uint8_t>{30, 255, 50}));
    EXPECT_EQ(VMaskBadAreas(3, 2, nullptr, a), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMaskBadAreas(3, 2, image, nullptr), V_E_ARGUMENT_NULL);
}

} // namespace
