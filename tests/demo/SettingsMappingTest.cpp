/*
 * Checks the conversions between what the settings dialog shows and what the SDK parameters hold:
 * error rates and thresholds, degrees and steps, percent and bytes, list rows and mode ids. They
 * are plain functions and a table, so no dialog or SDK object is needed. Degrees and percent lose
 * their fractions on the way, so a value converted there and back need not return unchanged.
 */
#include "demo/SettingsMapping.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The threshold is -12 * log10(FAR / 100) with the FAR in percent: 0.1 gives -12 * -3 = 36, and
// each tenfold smaller rate adds 12.
TEST(SettingsMapping, FarToThreshold) {
    EXPECT_EQ(settings::ThresholdOfFar(0.1), 36);
    EXPECT_EQ(settings::ThresholdOfFar(0.01), 48);
    EXPECT_EQ(settings::ThresholdOfFar(0.001), 60);
    // Past 100 percent the value is negative and rounds away from zero: 12 * (2 - 2.5) = -6.
    EXPECT_EQ(settings::ThresholdOfFar(316.2277660168379), -6);
}

// Doubles are compared exactly, so the functions have to return the very constants. A row outside
// 0 to 2 falls back to 0.1.
TEST(SettingsMapping, FarOfAnIndex) {
    EXPECT_EQ(settings::GeneralizationFar(0), 0.1);
    EXPECT_EQ(settings::GeneralizationFar(2), 0.001);
    EXPECT_EQ(settings::GeneralizationFar(7), 0.1);
    EXPECT_EQ(settings::MatchingFar(1, 0), 0.01);
    // Another index takes the FAR generalization used.
    EXPECT_EQ(settings::MatchingFar(-1, 2), 0.001);
    // Both rows are out of range, so the fallback runs twice: first to the generalization row,
    // then to 0.1.
    EXPECT_EQ(settings::MatchingFar(3, 5), 0.1);
}

// A full turn is 255 steps, not 256: 181 * 255 / 360 = 128.2, cut to 128.
TEST(SettingsMapping, RotationBothWays) {
    const struct {
        int degrees;
        int steps;
    } toSteps[] = {{0, 0}, {180, 127}, {181, 128}, {360, 255}, {72, 51}};
    for (const auto& c : toSteps) {
        EXPECT_EQ(settings::DegreesToSteps(c.degrees), c.steps) << c.degrees;
    }
    // Read back with the double just below 360 / 255: whole products come out one lower.
    const struct {
        int steps;
        int degrees;
    } toDegrees[] = {{128, 180}, {17, 23}, {0, 0}, {255, 359}, {1, 1}};
    // 17 * 360 / 255 is exactly 24, but the slightly smaller factor leaves it just below, and the
    // cut gives 23. In the same way 255 ends at 359.
    for (const auto& c : toDegrees) {
        EXPECT_EQ(settings::StepsToDegrees(static_cast<uint8_t>(c.steps)), c.degrees) << c.steps;
    }
}

TEST(SettingsMapping, QualityPercentBothWays) {
    const struct {
        int percent;
        int value;
    } cases[] = {{0, 0}, {20, 51}, {39, 99}, {40, 102}, {100, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(settings::PercentToQuality(c.percent), c.value) << c.percent;
    }
    // 100 * 100 / 255 = 39.2 is cut to 39, while 39 percent gives 99 above.
    EXPECT_EQ(settings::QualityToPercent(100), 39);
    EXPECT_EQ(settings::QualityToPercent(255), 100);
}

TEST(SettingsMapping, ModeTableOfTwentySixInOrder) {
    EXPECT_EQ(settings::kModes[0].id, 0u);
    EXPECT_EQ(std::u16string(settings::kModes[0].text), u"General");
    EXPECT_EQ(settings::kModes[2].id, 200u);
    EXPECT_EQ(std::u16string(settings::kModes[2].text), u"Biometrika FX2000");
    EXPECT_EQ(settings::kModes[12].id, 811u);
    EXPECT_EQ(settings::kModes[13].id, 900u);
    EXPECT_EQ(std::u16string(settings::kModes[23].text), u"Futronic's FS80");
    EXPECT_EQ(settings::kModes[25].id, 2100u);
    // Strictly rising ids also rule out duplicates.
    for (int i = 1; i < settings::kModeCount; ++i) {
        EXPECT_LT(settings::kModes[i - 1].id, settings::kModes[i].id);
    }
    EXPECT_EQ(settings::ModeIdAt(25), 2100u);
    // One past the last row gives 0, the same id as General in row 0.
    EXPECT_EQ(settings::ModeIdAt(26), 0u);
}

} // namespace
