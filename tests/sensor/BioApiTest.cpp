/*
 * Tests the capture service against a virtual image device instead of a real sensor. The fixture
 * enables the device before BioAPI_Init; a test then queues an image or a code on the sensor,
 * calls Capture and examines the two blocks it fills. Pixels arrive in the image block only, which
 * the caller has to free. The last two tests do without the fixture, one because it needs the
 * device switched off, the other because it only checks the memory layout.
 */
#include "demo/sensor/BioApi.h"
#include "tests/common/GreyTiff.h"
#include "tests/common/TestData.h"
#include "tests/common/VirtualSensor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = BioAPI_IMAGE_WIDTH;
constexpr int kHeight = BioAPI_IMAGE_HEIGHT;
// Passed to each capture and expected back in the header of the image block.
constexpr uint8_t kPurposeVerify = 3;

// Opens the service on the virtual device; without it the test cannot run (and under CI the
// device library installed by the project's dependencies must provide it).
class BioApiTest : public ::testing::Test {
  protected:
    // The device has to be enabled before BioAPI_Init, which fails without it. FAIL and GTEST_SKIP
    // both return from here, so m_open is set only after a successful start.
    void SetUp() override {
        testdata::VirtualSensor::Enable();
        BioAPI_VERSION version{1, 10};
        if (BioAPI_Init(&version, 0, nullptr, 0, nullptr) != BioAPI_OK) {
            if (testdata::RunningUnderCi()) {
                FAIL() << "the virtual image device of the fingerprint library is missing";
            }
            GTEST_SKIP() << "the virtual image device of the fingerprint library is missing";
        }
        m_open = true;
    }
    // Runs even when SetUp failed or skipped, hence the check of m_open before terminating. The
    // quality set through the hook outlives a test and is reset for the next one. Freeing a null
    // pointer does nothing, so tests without an image need no special case.
    void TearDown() override {
        m_sensor.Finish();
        BioApiTestSetQuality(BioAPI_QUALITY_NOT_REPORTED);
        if (m_open) {
            EXPECT_EQ(BioAPI_Terminate(), BioAPI_OK);
        }
        std::free(m_image.BiometricData);
    }

    // A missing file gives an empty image instead of a failure; the tests then check the path with
    // ORVELLA_REQUIRE_DATA before they use the size or pixels.
    testdata::GreyImage Load(const char* relative) {
        const auto path = testdata::Path(relative);
        if (!std::filesystem::exists(path)) {
            return {};
        }
        return testdata::ReadGreyTiff(path);
    }

    // Whatever the device is to deliver must be sent before this call. Finish comes after the
    // capture has returned, so that a test can send again in a loop.
    BioAPI_RETURN Capture(int32_t timeout = 5000) {
        const BioAPI_RETURN result =
            BioAPI_Capture(0, kPurposeVerify, &m_header, &m_image, timeout);
        m_sensor.Finish();
        return result;
    }

    testdata::VirtualSensor m_sensor;
    BioAPI_BIR m_header{};
    BioAPI_BIR m_image{};
    bool m_open = false;
};

// Expects the source image centred (or cropped around its centre) on white.
void ExpectPlaced(const testdata::GreyImage& source, const uint8_t* pixels) {
    const int copyWidth = std::min<int>(static_cast<int>(source.width), kWidth);
    const int copyHeight = std::min<int>(static_cast<int>(source.height), kHeight);
    const int targetX = (kWidth - copyWidth) / 2;
    const int targetY = (kHeight - copyHeight) / 2;
    const int sourceX = (static_cast<int>(source.width) - copyWidth) / 2;
    const int sourceY = (static_cast<int>(source.height) - copyHeight) / 2;
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside =
                x >= targetX && x < targetX + copyWidth && y >= targetY && y < targetY + copyHeight;
            const uint8_t expected =
                inside ? source.pixels[static_cast<size_t>(sourceY + y - targetY) * source.width +
                                       static_cast<size_t>(sourceX + x - targetX)]
                       : 255;
            // Counted rather than expected one by one, so a misplaced image gives one failure and
            // not one for each pixel.
            wrong += pixels[static_cast<size_t>(y) * kWidth + x] != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(BioApiTest, CapturedImageIsCentredOnWhiteInABlockOfItsOwn) {
    const auto source = Load("fvc2002/DB1_B/101_1.tif");
    ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002/DB1_B/101_1.tif"));
    ASSERT_EQ(source.width, 388u);
    m_sensor.SendImage(source.width, source.height, source.pixels);
    ASSERT_EQ(Capture(), BioAPI_OK);
    ASSERT_NE(m_image.BiometricData, nullptr);
    EXPECT_EQ(m_header.BiometricData, nullptr);
    EXPECT_EQ(m_header.Header.Quality, BioAPI_QUALITY_NOT_REPORTED);
    EXPECT_EQ(m_image.Header.Quality, BioAPI_QUALITY_NOT_REPORTED);
    EXPECT_EQ(m_image.Header.Purpose, kPurposeVerify);
    ExpectPlaced(source, m_image.BiometricData);
}

TEST_F(BioApiTest, TallerImageIsCroppedAroundItsCentre) {
    // 296 x 560: narrower than the service's image and taller.
    const auto source = Load("fvc2002/DB2_B/101_1.tif");
    ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002/DB2_B/101_1.tif"));
    ASSERT_EQ(source.height, 560u);
    m_sensor.SendImage(source.width, source.height, source.pixels);
    ASSERT_EQ(Capture(), BioAPI_OK);
    ExpectPlaced(source, m_image.BiometricData);
}

TEST_F(BioApiTest, RetriesAndErrorsOfTheDeviceAreFailuresWithoutPixels) {
    const struct {
        int32_t kind;
        int32_t value;
    } cases[] = {{testdata::VirtualSensor::kRetry, 1}, {testdata::VirtualSensor::kError, 1}};
    for (const auto& c : cases) {
        // A failed capture has to replace this with null, since TearDown frees whatever pointer is
        // left in the block.
        m_image.BiometricData = reinterpret_cast<uint8_t*>(&m_open); // must be overwritten
        m_sensor.SendCode(c.kind, c.value);
        EXPECT_EQ(Capture(), BioAPI_ERRCODE_CAPTURE_FAILED) << c.kind;
        EXPECT_EQ(m_image.BiometricData, nullptr) << c.kind;
        // The device stays usable for the next capture of the same session.
        EXPECT_EQ(BioAPI_Terminate(), BioAPI_OK);
        // The service ends each round open again, so m_open stays true and the call to
        // BioAPI_Terminate in TearDown still has its match. A null version is accepted.
        ASSERT_EQ(BioAPI_Init(nullptr, 0, nullptr, 0, nullptr), BioAPI_OK);
    }
}

TEST_F(BioApiTest, PatternWithoutMinutiaeComesBackAsARetry) {
    std::vector<uint8_t> stripes(64 * 64);
    for (size_t i = 0; i < stripes.size(); ++i) {
        // The width 64 is a multiple of 8, so each row starts at the same phase and the result is
        // straight vertical stripes, 4 dark and 4 light, without ridge endings or forks.
        stripes[i] = i % 8 < 4 ? 0 : 255;
    }
    m_sensor.SendImage(64, 64, stripes);
    EXPECT_EQ(Capture(), BioAPI_ERRCODE_CAPTURE_FAILED);
    EXPECT_EQ(m_image.BiometricData, nullptr);
}

TEST_F(BioApiTest, NoFingerWithinTheTimeOut) {
    // Nothing is sent, so the wait runs out; this has a code of its own, apart from the one for a
    // failed capture.
    EXPECT_EQ(Capture(200), BioAPI_ERRCODE_TIMEOUT);
    EXPECT_EQ(m_image.BiometricData, nullptr);
}

TEST_F(BioApiTest, QualityHookSetsTheCodeOfBothBlocks) {
    const auto source = Load("fvc2002/DB1_B/102_1.tif");
    ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002/DB1_B/102_1.tif"));
    for (const int quality : {0, 1, 2, 5}) {
        BioApiTestSetQuality(quality);
        m_sensor.SendImage(source.width, source.height, source.pixels);
        ASSERT_EQ(Capture(), BioAPI_OK) << quality;
        EXPECT_EQ(m_header.Header.Quality, quality);
        EXPECT_EQ(m_image.Header.Quality, quality);
        // The next capture overwrites the pointer, so the block must be freed in each round.
        // Setting it to null keeps TearDown from freeing it twice.
        std::free(m_image.BiometricData);
        m_image.BiometricData = nullptr;
    }
}

TEST_F(BioApiTest, BadArgumentsAreRefused) {
    // Calls the service directly because the Capture helper always passes both blocks and 0 as
    // first argument, the very values varied here.
    EXPECT_EQ(BioAPI_Capture(0, kPurposeVerify, nullptr, &m_image, 100),
              BioAPI_ERRCODE_INVALID_ARGUMENT);
    EXPECT_EQ(BioAPI_Capture(0, kPurposeVerify, &m_header, nullptr, 100),
              BioAPI_ERRCODE_INVALID_ARGUMENT);
    EXPECT_EQ(BioAPI_Capture(7, kPurposeVerify, &m_header, &m_image, 100),
              BioAPI_ERRCODE_INVALID_ARGUMENT);
}

// Not a fixture test, as SetUp would enable the device and open the service. The checks are all
// EXPECT, so a failure cannot skip the last line, which enables the device again for later tests.
TEST(BioApiWithoutDevice, InitFailsAndNothingElseWorks) {
    testdata::VirtualSensor::Disable();
    EXPECT_NE(BioAPI_Init(nullptr, 0, nullptr, 0, nullptr), BioAPI_OK);
    BioAPI_BIR header{};
    BioAPI_BIR image{};
    EXPECT_EQ(BioAPI_Capture(0, kPurposeVerify, &header, &image, 100),
              BioAPI_ERRCODE_NOT_INITIALIZED);
    EXPECT_EQ(image.BiometricData, nullptr);
    EXPECT_EQ(BioAPI_Terminate(), BioAPI_ERRCODE_NOT_INITIALIZED);
    testdata::VirtualSensor::Enable();
}

TEST(BioApiBlocks, LayoutTheDemoReads) {
    EXPECT_EQ(offsetof(BioAPI_BIR, Header.Quality), 10u);
    EXPECT_EQ(offsetof(BioAPI_BIR, BiometricData), 16u);
    // The total depends on the size of a pointer: with 8 bytes the pointer ends at 24, and 8 more
    // follow it. The two offsets above are checked for every pointer size.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(sizeof(BioAPI_BIR), 32u);
    }
}

} // namespace
