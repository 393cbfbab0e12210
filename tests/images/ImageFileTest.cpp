// The format registry and image files: filters, the format search, single- and multi-image
// files over formats made here, loading by name, and files written by another program
// (ImageMagick, kept in tests/images/fixtures) in each built-in format.
#include "CodecTestSupport.h"

#include "core/VError.h"
#include "core/VStream.h"
#include "images/VBmpFormat.h"
#include "images/VImageFile.h"
#include "images/VJpegFormat.h"
#include "images/VPixelFormatFields.h"
#include "images/VPngFormat.h"

#include <orvella/VImageFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using codectest::Fixture;
using codectest::ReadBytes;
using codectest::Row;
using codectest::ScratchFolder;
using codectest::Wide;
using codectest::WriteFile;

// Walks the table in order and compares whole names, case included, so "bmp" finds nothing.
// Callers that pass the result on or read through it check it for nullptr first.
const VImageFormat* FormatNamed(const std::u16string& name) {
    for (uint32_t i = 0; i < VImageFormatTableCount; ++i) {
        if (name == VImageFormatTable[i]->Name) {
            return VImageFormatTable[i];
        }
    }
    return nullptr;
}

TEST(ImageFileTest, TableInSearchOrder) {
    const std::u16string order[] = {u"BMP", u"TIFF", u"JPEG", u"PNG"};
    const std::u16string extensions[] = {u"bmp", u"tif", u"jpg", u"png"};
    const std::u16string filters[] = {u"*.bmp;*.dib", u"*.tif;*.tiff", u"*.jpg;*.jpeg;*.jpe;*.jfif",
                                      u"*.png"};
    // An ASSERT, not an EXPECT: the loop indexes the four-element arrays above with the table's
    // own count, so a longer table would read past their ends.
    ASSERT_EQ(VImageFormatTableCount, 4u);
    for (uint32_t i = 0; i < VImageFormatTableCount; ++i) {
        // The right side is a std::u16string, so this compares the text and not two pointers.
        EXPECT_EQ(VImageFormatTable[i]->Name, order[i]);
        EXPECT_EQ(VImageFormatTable[i]->DefaultExtension, extensions[i]);
        EXPECT_EQ(VImageFormatTable[i]->FileFilter, filters[i]);
        // Only TIFF holds several images.
        EXPECT_EQ(VImageFormatTable[i]->CreateState != nullptr, i == 1);
        EXPECT_NE(VImageFormatTable[i]->Read, nullptr);
        // TIFF is the one format without a writer. FindByFileName relies on this when it asks for
        // a writable "a.tif" and expects no format.
        EXPECT_EQ(VImageFormatTable[i]->Write == nullptr, i == 1);
        EXPECT_EQ(VImageFormatTable[i]->Reserved, nullptr);
        // The two state functions come as a pair or not at all: a state that is made must have a
        // function that frees it.
        EXPECT_EQ(VImageFormatTable[i]->CreateState == nullptr,
                  VImageFormatTable[i]->FreeState == nullptr);
    }
    // Compares addresses: the table must point at the exported format objects themselves, not at
    // copies of them.
    EXPECT_EQ(FormatNamed(u"JPEG"), &VJpegFormat);
    EXPECT_EQ(FormatNamed(u"PNG"), &VPngFormat);
}

// Each case pins one rule of the filter syntax. An element is "*" followed by literal text that
// must end the name: "*.bmp" takes ".bmp" but not "bmp", which lacks the dot. Elements are split
// at ";" and an empty one is passed over, as in ";*.bmp". An element without the star, with a
// second star or with "?" matches nothing, not even a name holding the same "?".
TEST(ImageFileTest, FilterMatching) {
    struct Case {
        const VChar* Name;
        const VChar* Filter;
        uint32_t Match;
    };
    const Case cases[] = {
        {u"a.BMP", u"*.bmp", 1},
        {u".bmp", u"*.bmp", 1},
        {u"bmp", u"*.bmp", 0},
        {u"a.bmpx", u"*.bmp", 0},
        {u"C:\\scans\\finger.Bmp", u"*.bmp", 1},
        {u"scans.bmp/finger", u"*.bmp", 0},
        {u"", u"*", 1},
        {u"anything", u"*", 1},
        {u"", u"*.bmp", 0},
        {u"a.dib", u"*.bmp;*.dib", 1},
        {u"a.tiff", u"*.tif;*.tiff", 1},
        {u"a.bmp", u";*.bmp", 1},
        {u"a.bmp", u"", 0},
        {u"a.bmp", u"*.b?p", 0},
        {u"a.b?p", u"*.b?p", 0},
        {u"a.bmp", u"**.bmp", 0},
        {u"a.bmp", u".bmp", 0},
        // Only ASCII letters change case.
        {u"a.\u00C4", u"*.\u00E4", 0},
        {u"a.\u00E4", u"*.\u00E4", 1},
        {u"a.\u0131", u"*.I", 0},
    };
    for (const Case& c : cases) {
        // The temporary string only counts the characters up to the terminator. Each is narrowed
        // to a char for the trace, so the non-ASCII names print wrongly in a failure message while
        // the match itself sees them whole.
        SCOPED_TRACE(std::string(c.Name, c.Name + std::u16string(c.Name).size()));
        EXPECT_EQ(VMatchFileFilter(c.Name, c.Filter), c.Match);
    }
    // Null is not taken as the empty string: "*" matches an empty name in the table above, but not
    // a null one.
    EXPECT_EQ(VMatchFileFilter(nullptr, u"*"), 0u);
    EXPECT_EQ(VMatchFileFilter(u"a", nullptr), 0u);
}

// Flag 1 asks for a format that can read and flag 2 for one that can write. A name that fits no
// suitable format is still V_OK, with a null format, so callers must test the pointer as well as
// the result.
TEST(ImageFileTest, FindByFileName) {
    // Starts at a format other than the expected one, so the first check passes only if the call
    // really stores its answer.
    const VImageFormat* format = &VJpegFormat;
    EXPECT_EQ(VImageFormatFindByFileName(u"a.png", 3, &format), V_OK);
    EXPECT_EQ(format, &VPngFormat);
    EXPECT_EQ(VImageFormatFindByFileName(u"scan.jfif", 1, &format), V_OK);
    EXPECT_EQ(format, &VJpegFormat);
    EXPECT_EQ(VImageFormatFindByFileName(u"scan.JPE", 2, &format), V_OK);
    EXPECT_EQ(format, &VJpegFormat);
    // TIFF cannot be written.
    EXPECT_EQ(VImageFormatFindByFileName(u"a.tif", 2, &format), V_OK);
    EXPECT_EQ(format, nullptr);
    // The call before left null here. Without a new non-null value, the next null check would pass
    // even if the call stored nothing.
    format = &VJpegFormat;
    EXPECT_EQ(VImageFormatFindByFileName(u"scan.gif", 1, &format), V_OK);
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(VImageFormatFindByFileName(u"scan.TIF", 1, &format), V_OK);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(std::u16string(format->Name), u"TIFF");
    EXPECT_EQ(VImageFormatFindByFileName(u"scan.dib", 3, &format), V_OK);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(std::u16string(format->Name), u"BMP");
    // Neither zero nor an unknown bit is accepted. 5 is 4 + 1 and 0x80000001 is the top bit + 1,
    // so a known bit does not excuse an unknown one beside it.
    for (uint32_t flags : {0u, 4u, 5u, 0x80000001u}) {
        EXPECT_EQ(VImageFormatFindByFileName(u"a.png", flags, &format), V_E_ARGUMENT) << flags;
    }
    EXPECT_EQ(VImageFormatFindByFileName(nullptr, 1, &format), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageFormatFindByFileName(u"a.png", 1, nullptr), V_E_ARGUMENT_NULL);
}

// Formats made here, to follow the file object's calls.
struct FakeState {
    // Counts every call of FakeMultiRead, including those that find no image left.
    uint32_t Reads;
    // Images still to be handed out; FakeCreateState starts it at 2.
    uint32_t Images;
};
// Calls of FakeFreeState. It is shared by the tests of this process, so a test that checks the
// count sets it to 0 first.
uint32_t fakeFreed = 0;

// The state is made with new and belongs to the file object from here on; FakeFreeState is its
// matching delete.
VResult FakeCreateState(VStream*, void** ppState) {
    FakeState* state = new FakeState{0, 2};
    *ppState = state;
    return V_OK;
}
// Fails without storing a state, so an open that uses it has nothing to hand to FakeFreeState.
VResult FailingCreateState(VStream*, void**) {
    return VErrorFail(V_E_INVALID_FORMAT);
}
void FakeFreeState(void* state) {
    ++fakeFreed;
    delete static_cast<FakeState*>(state);
}
// The caller owns the image. Its one pixel is never set, so tests may look at the pointer but not
// at the pixel value.
VResult OnePixel(VImage** ppImage) {
    return VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 1, 1, 0, 0, 0, ppImage);
}
// Two images, then none.
VResult FakeMultiRead(VStream*, void* state, VImage** ppImage, const VImageFormat*) {
    FakeState* s = static_cast<FakeState*>(state);
    // Counted before the check for remaining images, so two images and the empty read after them
    // make three.
    ++s->Reads;
    if (s->Images == 0) {
        *ppImage = nullptr;
        return V_OK;
    }
    --s->Images;
    return OnePixel(ppImage);
}
uint32_t singleReads = 0;
// Would give a new image on every call. When a second read through a file object yields none, that
// is therefore the file object's doing and not the format's.
VResult FakeSingleRead(VStream*, void*, VImage** ppImage, const VImageFormat*) {
    ++singleReads;
    return OnePixel(ppImage);
}
// Succeeds without an image on the very first read: the case that VImageLoadFromFile has to turn
// into an error, since it promises an image.
VResult EmptyRead(VStream*, void*, VImage** ppImage, const VImageFormat*) {
    *ppImage = nullptr;
    return V_OK;
}

// The fields run name, extension, filter, create state, free state, read, write, reserved. These
// formats are not in VImageFormatTable, so no search by name finds them and tests pass them by
// address.
const VImageFormat kMulti = {u"M",          u"m",          u"*.m",  FakeCreateState,
                             FakeFreeState, FakeMultiRead, nullptr, nullptr};
// Differs from kMulti only in the function that makes the state, so a failed open can come from
// nowhere else.
const VImageFormat kBadState = {u"B",          u"b",          u"*.b",  FailingCreateState,
                                FakeFreeState, FakeMultiRead, nullptr, nullptr};
// No state functions: this is what marks a format as holding a single image.
const VImageFormat kSingle = {u"S",    u"s",           u"*.s",  nullptr,
                              nullptr, FakeSingleRead, nullptr, nullptr};
const VImageFormat kEmpty = {u"E", u"e", u"*.e", nullptr, nullptr, EmptyRead, nullptr, nullptr};
// Has a real writer but no reader, so an attempt to open it for reading must be refused.
const VImageFormat kWriteOnly = {u"W",    u"w",    u"*.w",          nullptr,
                                 nullptr, nullptr, VPngFormatWrite, nullptr};

TEST(ImageFileTest, SingleImageFormatReadsOnce) {
    VStream* stream = codectest::StreamOver({1, 2, 3});
    VImageFile* file = nullptr;
    ASSERT_EQ(VImageFileOpenFromStream(&kSingle, stream, 0, &file), V_OK);
    EXPECT_EQ(file->Open, 1u);
    EXPECT_EQ(file->Format, &kSingle);
    EXPECT_EQ(file->Stream, stream);
    EXPECT_EQ(file->OwnsStream, 0u);
    // Reset after the open, so the count covers only what VImageFileReadImage causes.
    singleReads = 0;
    HVImage image = nullptr;
    ASSERT_EQ(VImageFileReadImage(file, &image), V_OK);
    EXPECT_NE(image, nullptr);
    VImageFree(image);
    // A non-null value, so that the null expected below must have been stored by the call. The
    // real image was freed just before, and the sentinel must never be.
    image = codectest::Sentinel();
    ASSERT_EQ(VImageFileReadImage(file, &image), V_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(singleReads, 1u);
    VImageFileFree(file);
    // Not owned: still usable.
    uint64_t position = 1;
    EXPECT_EQ(VStreamGetPosition(stream, &position), V_OK);
    VStreamFree(stream);
}

TEST(ImageFileTest, MultiImageFormatReadsUntilNone) {
    VStream* stream = codectest::StreamOver({});
    VImageFile* file = nullptr;
    fakeFreed = 0;
    // The 1 hands the stream to the file object, so this test does not free it itself.
    ASSERT_EQ(VImageFileOpenFromStream(&kMulti, stream, 1, &file), V_OK);
    for (int i = 0; i < 2; ++i) {
        HVImage image = nullptr;
        ASSERT_EQ(VImageFileReadImage(file, &image), V_OK);
        EXPECT_NE(image, nullptr) << i;
        VImageFree(image);
    }
    HVImage image = codectest::Sentinel();
    ASSERT_EQ(VImageFileReadImage(file, &image), V_OK);
    EXPECT_EQ(image, nullptr);
    // Looks into the state while the file still owns it. Unlike a single-image format, the third
    // request does reach the reader, which answers that nothing is left: 2 images + 1 empty read =
    // 3.
    EXPECT_EQ(static_cast<FakeState*>(file->State)->Reads, 3u);
    // Closes the file by hand. Reading is then an invalid operation, yet the free below must still
    // release the state and the stream.
    file->Open = 0;
    EXPECT_EQ(VImageFileReadImage(file, &image), V_E_INVALID_OPERATION);
    VImageFileFree(file); // frees the owned stream too (ASan checks it)
    EXPECT_EQ(fakeFreed, 1u);
    VImageFileFree(nullptr);
}

TEST(ImageFileTest, OpenFailures) {
    VStream* stream = codectest::StreamOver({});
    // Any non-null address will do, as it is never read through. It shows that a failed open sets
    // the result to null.
    VImageFile* file = reinterpret_cast<VImageFile*>(&fakeFreed);
    // Asks for the stream to be owned, yet the write further down still works: ownership passes
    // only when the open succeeds.
    EXPECT_EQ(VImageFileOpenFromStream(&kBadState, stream, 1, &file), V_E_INVALID_FORMAT);
    EXPECT_EQ(file, nullptr);
    file = reinterpret_cast<VImageFile*>(&fakeFreed);
    EXPECT_EQ(VImageFileOpenFromStream(&kWriteOnly, stream, 0, &file), V_E_NOT_SUPPORTED);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(VImageFileOpenFromStream(nullptr, stream, 0, &file), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageFileOpenFromStream(&kSingle, nullptr, 0, &file), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageFileOpenFromStream(&kSingle, stream, 0, nullptr), V_E_ARGUMENT_NULL);
    // The stream stayed with the caller through every failure.
    EXPECT_EQ(VStreamWrite(stream, "x", 1), V_OK);
    VStreamFree(stream);

    // The format is checked before the file: a missing file would give V_E_WIN32, as it does a few
    // lines below.
    EXPECT_EQ(VImageFileOpen(&kWriteOnly, u"a.w", &file), V_E_NOT_SUPPORTED);
    EXPECT_EQ(VImageFileOpen(nullptr, u"a.png", &file), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageFileOpen(&VPngFormat, u"a.png", nullptr), V_E_ARGUMENT_NULL);
    // ScratchFolder empties and remakes the folder, so no earlier run can have left a file of this
    // name.
    const std::u16string missing = Wide((ScratchFolder() / "missing.png").string());
    EXPECT_EQ(VImageFileOpen(&VPngFormat, missing.c_str(), &file), V_E_WIN32);
    EXPECT_EQ(file, nullptr);
    HVImage image = nullptr;
    EXPECT_EQ(VImageFileReadImage(nullptr, &image), V_E_ARGUMENT_NULL);
}

// The checks the three writers' can-save functions share, in their order: a NULL argument
// first (-11), then a side of 2^31 or more or a format without a colour kind (-6). Only the
// fields the checks read are set, so sides no image could have are tried too.
TEST(ImageFileTest, CanSaveChecksSharedByTheWriters) {
    struct Case {
        uint32_t Width;
        uint32_t Height;
        VPixelFormat Format;
        bool NullImage;
        bool NullOptions;
        bool NullResult;
        VResult Expected;
    };
    // The first row has both sides at 2^31 - 1 and passes, so each side is bounded but not their
    // product. The last two rows combine a side that is too large, a bad format and a null
    // argument; getting V_E_ARGUMENT_NULL shows that the null check comes first.
    const Case cases[] = {
        {0x7FFFFFFFu, 0x7FFFFFFFu, V_PIXEL_FORMAT_RGB_24, false, false, false, V_OK},
        {0x80000000u, 1, V_PIXEL_FORMAT_RGB_24, false, false, false, V_E_NOT_SUPPORTED},
        {1, 0x80000000u, V_PIXEL_FORMAT_GRAYSCALE_8, false, false, false, V_E_NOT_SUPPORTED},
        {1, 1, 0x301000, false, false, false, V_E_NOT_SUPPORTED},
        {1, 1, V_PIXEL_FORMAT_RGB_24, true, false, false, V_E_ARGUMENT_NULL},
        {0x80000000u, 1, 0x301000, false, true, false, V_E_ARGUMENT_NULL},
        {0x80000000u, 1, 0x301000, false, false, true, V_E_ARGUMENT_NULL},
    };
    for (const Case& c : cases) {
        // All planes stay null, so the functions must decide from the header fields alone. The
        // image lives on the stack and is not for VImageFree.
        VImage image{};
        image.PixelFormat = c.Format;
        image.Width = c.Width;
        image.Height = c.Height;
        const VImage* pImage = c.NullImage ? nullptr : &image;
        const VBmpSaveOptions bmp{11, 1};
        const VJpegSaveOptions jpeg{75};
        const VPngSaveOptions png{0, 6};
        // Only the result codes are compared; the answer stored here is not checked.
        uint32_t canSave = 0;
        uint32_t* pCanSave = c.NullResult ? nullptr : &canSave;
        const std::string what = std::to_string(c.Width) + " x " + std::to_string(c.Height) +
                                 " format " + std::to_string(c.Format);
        EXPECT_EQ(VBmpCanSaveImage(pImage, c.NullOptions ? nullptr : &bmp, 0, pCanSave), c.Expected)
            << what;
        EXPECT_EQ(VJpegCanSaveImage(pImage, c.NullOptions ? nullptr : &jpeg, pCanSave), c.Expected)
            << what;
        EXPECT_EQ(VPngCanSaveImage(pImage, c.NullOptions ? nullptr : &png, pCanSave), c.Expected)
            << what;
    }
}

TEST(ImageFileTest, LoadFromFile) {
    const std::filesystem::path folder = ScratchFolder();
    // The fake readers ignore the stream, so the bytes are arbitrary; the file only has to exist.
    WriteFile(folder / "x.e", {1, 2, 3});
    const std::u16string name = Wide((folder / "x.e").string());
    HVImage image = nullptr;
    // A null place for the image gives V_E_ARGUMENT, whereas a null format or name further down
    // gives V_E_ARGUMENT_NULL.
    EXPECT_EQ(VImageLoadFromFile(&kSingle, name.c_str(), nullptr), V_E_ARGUMENT);
    // A file that holds no image.
    EXPECT_EQ(VImageLoadFromFile(&kEmpty, name.c_str(), &image), V_E_ARGUMENT);
    EXPECT_EQ(image, nullptr);
    ASSERT_EQ(VImageLoadFromFile(&kSingle, name.c_str(), &image), V_OK);
    EXPECT_NE(image, nullptr);
    VImageFree(image);
    EXPECT_EQ(VImageLoadFromFile(nullptr, name.c_str(), &image), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageLoadFromFile(&kSingle, nullptr, &image), V_E_ARGUMENT_NULL);
    // The first image of a multi-image file.
    fakeFreed = 0;
    ASSERT_EQ(VImageLoadFromFile(&kMulti, name.c_str(), &image), V_OK);
    // One image is still unread at this point, but the state is already freed: the file object
    // lives only for the call, and the image outlives it.
    EXPECT_EQ(fakeFreed, 1u);
    VImageFree(image);
}

// Runs one of the format writers into a newly created file. The stream is freed before returning,
// so callers can open the path for reading at once. A failed ASSERT leaves only this helper; the
// calling test goes on.
void WriteWith(VResult (*write)(const VImage*, VStream*), const VImage* image,
               const std::filesystem::path& path) {
    const std::u16string name = Wide(path.string());
    VStream* stream = nullptr;
    ASSERT_EQ(VFileStreamCreate(name.c_str(), vfmCreate, vfaWrite, vfsNone, &stream), V_OK);
    ASSERT_EQ(write(image, stream), V_OK);
    VStreamFree(stream);
}

TEST(ImageFileTest, CreateFromFileChoosesByName) {
    const std::filesystem::path folder = ScratchFolder();
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 5, 3, 0, 500, 500, &image), V_OK);
    // Fills whole strides, padding included; the 64-bit product avoids overflow for any stride.
    std::memset(image->Planes[0], 77, uint64_t{image->Stride} * 3);
    WriteWith(VPngFormatWrite, image, folder / "scan.PNG");
    // PNG bytes under names that no filter covers. They show that the choice rests on the name and
    // not on the content.
    WriteWith(VPngFormatWrite, image, folder / "scan.gif");
    WriteWith(VPngFormatWrite, image, folder / "scan");
    WriteWith(VPngFormatWrite, image, folder / "scan.dat");
    WriteWith(VJpegFormatWrite, image, folder / "scan.jfif");

    HVImage read = nullptr;
    ASSERT_EQ(VImageCreateFromFile(Wide((folder / "scan.PNG").string()).c_str(), nullptr, &read),
              V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_8);
    // The last pixel of the 5 x 3 image, so a short read would show here.
    EXPECT_EQ(Row(read, 2)[4], 77);
    VImageFree(read);
    ASSERT_EQ(VImageCreateFromFile(Wide((folder / "scan.jfif").string()).c_str(), nullptr, &read),
              V_OK);
    EXPECT_EQ(read->HorzResolution, 500.0f);
    VImageFree(read);
    for (const char* name : {"scan.gif", "scan"}) {
        read = codectest::Sentinel();
        EXPECT_EQ(VImageCreateFromFile(Wide((folder / name).string()).c_str(), nullptr, &read),
                  V_E_NOT_SUPPORTED)
            << name;
        // A failure leaves the caller's pointer alone, unlike VImageFileOpen, which sets it to
        // null.
        EXPECT_EQ(read, codectest::Sentinel());
    }
    // An explicit format reads whatever the name says.
    ASSERT_EQ(
        VImageCreateFromFile(Wide((folder / "scan.gif").string()).c_str(), &VPngFormat, &read),
        V_OK);
    VImageFree(read);
    // A PNG file given to the JPEG reader: its failure reaches the caller.
    EXPECT_EQ(
        VImageCreateFromFile(Wide((folder / "scan.dat").string()).c_str(), &VJpegFormat, &read),
        V_E_FAILED);
    EXPECT_EQ(VImageCreateFromFile(nullptr, nullptr, &read), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageCreateFromFile(Wide((folder / "scan.PNG").string()).c_str(), nullptr, nullptr),
              V_E_ARGUMENT);
    VImageFree(image);
}

TEST(ImageFileTest, PngNamedBmpGoesToTheBmpReader) {
    const VImageFormat* bmp = FormatNamed(u"BMP");
    ASSERT_NE(bmp, nullptr);
    const std::filesystem::path folder = ScratchFolder();
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, 0, 0, &image), V_OK);
    std::memset(image->Planes[0], 0, uint64_t{image->Stride} * 4);
    WriteWith(VPngFormatWrite, image, folder / "x.bmp");
    const std::u16string name = Wide((folder / "x.bmp").string());
    HVImage read = codectest::Sentinel();
    const VResult result = VImageCreateFromFile(name.c_str(), nullptr, &read);
    // Any failure will do except "not supported", which would mean that no format was found for
    // the name.
    EXPECT_LT(result, 0);
    EXPECT_NE(result, V_E_NOT_SUPPORTED);
    EXPECT_EQ(read, codectest::Sentinel());
    // What the BMP reader itself says about the file.
    HVImage direct = nullptr;
    // The same code from a direct load shows that loading by name passes on the reader's result
    // unchanged.
    EXPECT_EQ(VImageLoadFromFile(bmp, name.c_str(), &direct), result);
    VImageFree(image);
}

// Files written by ImageMagick from a picture made here (a 23 x 17 grey ramp as binary PGM and
// the same pattern as a colour PPM), kept in tests/images/fixtures and loaded by name.
// make-fixtures.sh there gives the convert command of each.
class ConvertedFileTest : public testing::Test {
  protected:
    // Called for each test, as ScratchFolder builds the path from the running test's name.
    void SetUp() override { folder_ = ScratchFolder(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The largest value, at x = 22 and y = 16, is 88 + 144 + 20 = 252, so the ramp never wraps
    // within a byte.
    static uint8_t Grey(uint32_t x, uint32_t y) { return static_cast<uint8_t>(4 * x + 9 * y + 20); }

    // Loads the file by name and compares it, as 8-bit grey, with the ramp.
    void ExpectGreyRamp(const std::filesystem::path& path, int tolerance) {
        HVImage read = nullptr;
        ASSERT_EQ(VImageCreateFromFile(Wide(path.string()).c_str(), nullptr, &read), V_OK);
        HVImage grey = nullptr;
        // Converting first lets grey, 16-bit and true-colour files be held against the same ramp.
        ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_GRAYSCALE_8, 0, read, &grey), V_OK);
        // The sizes must be right before the loops, which index by the ramp's size and not by the
        // image's.
        ASSERT_EQ(grey->Width, kWidth);
        ASSERT_EQ(grey->Height, kHeight);
        int worst = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                // Keeps the largest difference, so a bad file gives one message instead of up to
                // 391. The subtraction is done in int and may go below zero.
                worst = std::max(worst, std::abs(int{Row(grey, y)[x]} - int{Grey(x, y)}));
            }
        }
        EXPECT_LE(worst, tolerance);
        VImageFree(grey);
        VImageFree(read);
    }

    static constexpr uint32_t kWidth = 23;
    static constexpr uint32_t kHeight = 17;
    std::filesystem::path folder_;
};

TEST_F(ConvertedFileTest, PngGreyAndColour) {
    ExpectGreyRamp(Fixture("grey.png"), 0);
    // Its pHYs is read among the text chunks ImageMagick adds.
    HVImage dense = nullptr;
    // -density 500 -units PixelsPerInch
    const std::filesystem::path dpi = Fixture("dpi.png");
    ASSERT_EQ(VImageCreateFromFile(Wide(dpi.string()).c_str(), nullptr, &dense), V_OK);
    // PNG stores whole pixels per metre, and 500 per inch is 19685.04, so the file cannot hold it
    // exactly. This exact comparison needs the reader to arrive back at 500.
    EXPECT_EQ(dense->HorzResolution, 500.0f);
    EXPECT_EQ(dense->VertResolution, 500.0f);
    VImageFree(dense);
    HVImage read = nullptr;
    ASSERT_EQ(VImageCreateFromFile(Wide(Fixture("colour.png").string()).c_str(), nullptr, &read),
              V_OK);
    ASSERT_EQ(read->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    // The colour pattern is the ramp, its inverse and a constant. At x = 5, y = 3 the ramp is 20 +
    // 27 + 20 = 67, so the three bytes are 67, 188 and 50; a swapped channel order would show.
    EXPECT_EQ(Row(read, 3)[3 * 5 + 0], Grey(5, 3));
    EXPECT_EQ(Row(read, 3)[3 * 5 + 1], 255 - Grey(5, 3));
    EXPECT_EQ(Row(read, 3)[3 * 5 + 2], 50);
    VImageFree(read);
}

TEST_F(ConvertedFileTest, PngPaletteAndSixteenBit) {
    // Four colours in an indexed file: -sample 4x1! -scale 400% PNG8:
    const std::filesystem::path indexed = Fixture("four.png");
    HVImage read = nullptr;
    ASSERT_EQ(VImageCreateFromFile(Wide(indexed.string()).c_str(), nullptr, &read), V_OK);
    EXPECT_NE(VPixelFormatIndexCode(read->PixelFormat), 0u);
    // A range and not an exact count, since it is the writing program that decides how many
    // entries the palette gets.
    EXPECT_GE(read->PaletteLength, 1u);
    EXPECT_LE(read->PaletteLength, 4u);
    VImageFree(read);
    // 16-bit samples: ImageMagick's file reads as the same values.
    ExpectGreyRamp(Fixture("deep.png"), 0);
    ASSERT_EQ(VImageCreateFromFile(Wide(Fixture("deep.png").string()).c_str(), nullptr, &read),
              V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_16);
    // Times 257 repeats the byte: 24 becomes 0x1818. Both halves are equal, so this checks the
    // scaling but not the byte order, which the next test covers.
    EXPECT_EQ(static_cast<const uint16_t*>(read->Planes[0])[1], Grey(1, 0) * 257);
    VImageFree(read);
}

TEST_F(ConvertedFileTest, OurSixteenBitPngReadsBigEndianElsewhere) {
    // The two bytes of each sample differ, so swapped bytes cannot go unnoticed.
    const uint16_t samples[2] = {0x1234, 0xABCD};
    HVImage image = nullptr;
    ASSERT_EQ(
        VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_16, 2, 1, 0, 500, 500, 4, samples, &image),
        V_OK);
    // The file that ImageMagick read is the one the writer writes.
    WriteWith(VPngFormatWrite, image, folder_ / "ours.png");
    // Ties the stored results below to the present writer: they were made from the fixture, so
    // they speak for our output only while both files are identical. Another deflate
    // implementation may also change the bytes without changing the image.
    EXPECT_EQ(ReadBytes(folder_ / "ours.png"), ReadBytes(Fixture("ours.png")))
        << "the writer's bytes changed: see make-fixtures.sh about " << (folder_ / "ours.png");
    // -depth 16 -endian MSB GRAY:
    EXPECT_EQ(ReadBytes(Fixture("ours.raw")), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
    // And ImageMagick sees the 500 dpi.
    std::ifstream dpi(Fixture("ours-dpi.txt"));
    // Stays 0 when the text file cannot be read, which then fails the comparison.
    double value = 0;
    dpi >> value;
    EXPECT_NEAR(value, 500.0, 0.01);
    VImageFree(image);
}

TEST_F(ConvertedFileTest, Jpeg) {
    // -quality 95
    ExpectGreyRamp(Fixture("grey.jpg"), 4);
    ExpectGreyRamp(Fixture("grey.JPEG"), 4);
    HVImage read = nullptr;
    ASSERT_EQ(VImageCreateFromFile(Wide(Fixture("colour.jpe").string()).c_str(), nullptr, &read),
              V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    VImageFree(read);
    // CMYK from another program.
    const std::filesystem::path cmyk = Fixture("cmyk.jpg");
    // The name leads to the JPEG reader, so this code is the refusal of the colour space and not a
    // failed search.
    EXPECT_EQ(VImageCreateFromFile(Wide(cmyk.string()).c_str(), nullptr, &read), V_E_FAILED);
}

TEST_F(ConvertedFileTest, Bmp) {
    ASSERT_NE(FormatNamed(u"BMP"), nullptr);
    // ImageMagick's own choice of header (V5 here), and the plain Windows 3 header.
    ExpectGreyRamp(Fixture("grey.bmp"), 0);
    // The same ramp with three equal channels. With a tolerance of 0, the conversion must turn
    // equal red, green and blue back into exactly that grey.
    ExpectGreyRamp(Fixture("colour.BMP"), 0); // -type TrueColor BMP3:
    // ImageMagick writes *.dib without a file header by default; with one it is a BMP file.
    ExpectGreyRamp(Fixture("grey.dib"), 0);
}

TEST_F(ConvertedFileTest, Tiff) {
    ASSERT_NE(FormatNamed(u"TIFF"), nullptr);
    ExpectGreyRamp(Fixture("grey.tif"), 0);  // -compress None
    ExpectGreyRamp(Fixture("grey.TIFF"), 0); // -compress LZW
    // Two pages, the grey ramp and the colour pattern: two images, then none.
    const std::filesystem::path two = Fixture("two.tif");
    VImageFile* file = nullptr;
    // Opened as a file object, since loading by name gives only the first image.
    ASSERT_EQ(VImageFileOpen(FormatNamed(u"TIFF"), Wide(two.string()).c_str(), &file), V_OK);
    HVImage first = nullptr;
    HVImage second = nullptr;
    HVImage third = codectest::Sentinel();
    ASSERT_EQ(VImageFileReadImage(file, &first), V_OK);
    ASSERT_EQ(VImageFileReadImage(file, &second), V_OK);
    ASSERT_EQ(VImageFileReadImage(file, &third), V_OK);
    // V_OK alone does not prove that there is an image, as the third read shows, so the pointers
    // are checked before use.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Kind 1 is grey and kind 3 is colour, so this also checks that the pages come in file order.
    EXPECT_EQ(VPixelFormatKind(first->PixelFormat), 1u);
    EXPECT_EQ(VPixelFormatKind(second->PixelFormat), 3u);
    EXPECT_EQ(third, nullptr);
    VImageFree(second);
    VImageFree(first);
    VImageFileFree(file);
}

} // namespace
