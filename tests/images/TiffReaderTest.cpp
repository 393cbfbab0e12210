// The TIFF reader on files written here: the directory chain, the tag rules, the layout and
// support checks, value ranges, resolutions and the decoders' edge cases.
#include "TiffTestSupport.h"

#include "core/VError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace {

using tifftest::Entry;
using tifftest::TiffWriter;

using Edit = std::function<void(TiffWriter&, std::vector<Entry>&)>;

// The value grows by 1 per column and by 10 per row, so in an image at most 10 wide and 25 high no
// two pixels are equal and a shifted read shows up. The added 1 keeps pixel (0,0) from being 0,
// which zeroed memory would match. Larger coordinates wrap: (31,31) gives 342, stored as 86.
uint8_t Pixel(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(x + 10 * y + 1);
}

// The rows follow each other without padding, so the result is exactly width * height bytes.
// GreyEntries announces that same number as the strip's byte count, and the two have to stay
// equal.
std::vector<uint8_t> GreyPixels(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels.push_back(Pixel(x, y));
        }
    }
    return pixels;
}

// Replaces the entry of the tag, or inserts it in tag order.
void Set(std::vector<Entry>& entries, const Entry& entry) {
    // Replacing happens in place and ends at the first match, so Set can't create a repeated tag.
    // A test that wants one has to insert into the vector itself.
    for (Entry& e : entries) {
        if (e.Tag == entry.Tag) {
            e = entry;
            return;
        }
    }
    // The new entry goes before the first larger tag, or at the end when there is none. The order
    // matters because the reader refuses a directory with descending tags, which would hide the
    // error a test is after.
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.Tag > entry.Tag; });
    entries.insert(at, entry);
}

// Erases each entry with this tag and leaves the order of the others alone. A tag that isn't there
// changes nothing, so a misspelt number goes unnoticed.
void Remove(std::vector<Entry>& entries, uint16_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.Tag == tag; }),
                  entries.end());
}

// The entries of an 8-bit BlackIsZero image in one uncompressed strip at offset data.
std::vector<Entry> GreyEntries(uint32_t width, uint32_t height, uint32_t data) {
    // Each entry is tag, field type, values; type 3 is SHORT, 4 is LONG and 5 is RATIONAL, whose
    // values are numerator and denominator pairs. Compression is 1 (none), and RowsPerStrip equals
    // the height, which is what makes it a single strip. The resolution is 500/1 per inch on both
    // axes.
    return {{256, 4, {width}},  {257, 4, {height}}, {258, 3, {8}},
            {259, 3, {1}},      {262, 3, {1}},      {273, 4, {data}},
            {277, 3, {1}},      {278, 4, {height}}, {279, 4, {width * height}},
            {282, 5, {500, 1}}, {283, 5, {500, 1}}, {296, 3, {2}}};
}

// One directory of a width x height 8-bit grey image, changed by edit before it is written.
// Returns the directory's offset.
uint32_t AddGrey(TiffWriter& w, uint32_t width, uint32_t height, const Edit& edit = {}) {
    // The pixels have to be written before the directory, since the strip entry needs their
    // offset. The edit runs between the two, so it can add blobs of its own through the writer and
    // point entries at them.
    const uint32_t data = w.Blob(GreyPixels(width, height));
    std::vector<Entry> entries = GreyEntries(width, height, data);
    // The default edit is an empty std::function, and calling one throws std::bad_function_call.
    if (edit) {
        edit(w, entries);
    }
    return w.Directory(entries);
}

// Gives a complete file with a single directory. Tests that need several directories or a link
// back use AddGrey on their own writer instead, because only there the directory offsets are at
// hand.
std::vector<uint8_t> Grey(uint32_t width, uint32_t height, const Edit& edit = {},
                          bool big = false) {
    TiffWriter w(big);
    AddGrey(w, width, height, edit);
    return w.Bytes();
}

// Stride is counted in bytes, so the row is found on a byte pointer and callers with 16-bit
// samples cast the result. Widening y first keeps the product from wrapping at 32 bits. The plane
// index isn't checked.
const uint8_t* Row(const VImage* image, uint32_t y, uint32_t plane = 0) {
    return static_cast<const uint8_t*>(image->Planes[plane]) + uint64_t{y} * image->Stride;
}

// A fatal assertion leaves only this helper, not the calling test, and compiles only because the
// helper returns void. Null and the size are checked first, since the loop would otherwise read
// outside the image.
void ExpectGreyPixels(const VImage* image, uint32_t width, uint32_t height) {
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, width);
    ASSERT_EQ(image->Height, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(Row(image, y)[x], Pixel(x, y)) << x << "," << y;
        }
    }
}

// Reads the first image and gives back just the result code. On failure it also checks two rules
// of the reader: the output pointer stays null, and the current error carries the same code as the
// return value. EXPECT is used because gtest's ASSERT macros can't be used in a function that
// returns a value.
VResult ReadResult(const std::vector<uint8_t>& bytes) {
    VImage* image = nullptr;
    const VResult result = tifftest::ReadFirst(bytes, &image);
    if (result != V_OK) {
        EXPECT_EQ(image, nullptr);
        const VError* error = verror_internal::Current();
        EXPECT_TRUE(error != nullptr && error->Code == result);
    }
    VImageFree(image);
    return result;
}

TEST(TiffFormat, Descriptor) {
    // The names are wrapped in std::u16string so that the characters are compared and not the
    // pointers.
    EXPECT_EQ(std::u16string(VTiffFormat.Name), u"TIFF");
    EXPECT_EQ(std::u16string(VTiffFormat.DefaultExtension), u"tif");
    EXPECT_EQ(std::u16string(VTiffFormat.FileFilter), u"*.tif;*.tiff");
    EXPECT_EQ(VTiffFormat.CreateState, &VTiffFormatCreateState);
    EXPECT_EQ(VTiffFormat.FreeState, &VTiffFormatFreeState);
    EXPECT_EQ(VTiffFormat.Read, &VTiffFormatRead);
    // A null Write marks the format as one that can be read but not written.
    EXPECT_EQ(VTiffFormat.Write, nullptr);
    EXPECT_EQ(VTiffFormat.Reserved, nullptr);
}

// --- Header and chain ---

TEST(TiffHeader, Failures) {
    // A file too short for the field being read gives end of stream, while complete but wrong
    // bytes give an invalid format. So an empty file and a lone 'I' fail for length, and the mixed
    // mark 'I','M' fails for content.
    EXPECT_EQ(ReadResult({}), V_E_END_OF_STREAM);
    EXPECT_EQ(ReadResult({'I'}), V_E_END_OF_STREAM);
    EXPECT_EQ(ReadResult({'I', 'M', 42, 0, 8, 0, 0, 0}), V_E_INVALID_FORMAT);
    // 43 is the number BigTIFF uses in this place; it is refused just like any other wrong number.
    EXPECT_EQ(ReadResult({'I', 'I', 43, 0, 8, 0, 0, 0}), V_E_INVALID_FORMAT);
    EXPECT_EQ(ReadResult({'M', 'M', 42, 0, 8, 0, 0, 0}), V_E_INVALID_FORMAT); // 42 is 0x2A00
    // The offset of the first directory takes four bytes, and only two of them are here.
    EXPECT_EQ(ReadResult({'I', 'I', 42, 0, 8, 0}), V_E_END_OF_STREAM);
    // A first directory beyond the end.
    EXPECT_EQ(ReadResult({'I', 'I', 42, 0, 80, 0, 0, 0}), V_E_END_OF_STREAM);
}

// Single-byte pixels look the same in both byte orders, so this covers the header, the counts, the
// tags, the offsets and the two halves of the resolution, all of which must be swapped.
TEST(TiffChain, BigEndianGreyReadsLikeLittleEndian) {
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(Grey(7, 5, {}, true), &image), V_OK);
    ExpectGreyPixels(image, 7, 5);
    EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_8);
    EXPECT_EQ(image->HorzResolution, 500.0f);
    VImageFree(image);
}

// Offsets in a TIFF count from its own header, so the reader has to add the base to each of them.
// Used without it they would land in the 0xAB filler, which can't pass for image data: the largest
// pixel of the 9 x 4 image is 8 + 30 + 1 = 39.
TEST(TiffChain, FileAtBaseOffset1000ReadsLikeOneAt0) {
    std::vector<uint8_t> bytes(1000, 0xAB);
    const std::vector<uint8_t> file = Grey(9, 4);
    bytes.insert(bytes.end(), file.begin(), file.end());
    tifftest::TiffSource source(bytes, 1000);
    ASSERT_EQ(source.OpenResult(), V_OK);
    EXPECT_EQ(source.State()->BasePosition, 1000u);
    VImage* image = nullptr;
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 9, 4);
    VImageFree(image);
}

// The end of the chain isn't an error: Next returns V_OK with a null image. The sizes of the two
// directories differ, so an image read twice or out of order is noticed.
TEST(TiffChain, TwoDirectoriesGiveImageImageThenNone) {
    TiffWriter w(true);
    AddGrey(w, 3, 2);
    AddGrey(w, 5, 6);
    tifftest::TiffSource source(w.Bytes());
    VImage* image = nullptr;
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 3, 2);
    VImageFree(image);
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 5, 6);
    VImageFree(image);
    // Asking twice checks that the end is a lasting state. At the first call image still holds the
    // pointer that was just freed, so null proves that the reader wrote to it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(source.Next(&image), V_OK);
        EXPECT_EQ(image, nullptr);
    }
}

TEST(TiffChain, ReadNextImageReportsWhetherItRead) {
    tifftest::TiffSource source(Grey(2, 2));
    VImage* image = nullptr;
    // 7 is a value that neither outcome gives, so the checks show that the function sets the flag
    // itself.
    uint32_t read = 7;
    ASSERT_EQ(VTiffReadNextImage(nullptr, source.State(), &image, &read), V_OK);
    EXPECT_EQ(read, 1u);
    VImageFree(image);
    ASSERT_EQ(VTiffReadNextImage(nullptr, source.State(), &image, &read), V_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(image, nullptr);
}

TEST(TiffChain, ChainPointingBackEndsThere) {
    // Second directory links back to the first: image, image, none.
    TiffWriter w(false);
    // AddGrey returns the directory's offset, and Link stores it as the next-directory field of
    // the directory written last. The reader has to remember the offsets it has visited, or this
    // chain would give images for ever.
    const uint32_t first = AddGrey(w, 3, 2);
    AddGrey(w, 4, 4);
    w.Link(first);
    tifftest::TiffSource source(w.Bytes());
    VImage* image = nullptr;
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 3, 2);
    VImageFree(image);
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 4, 4);
    VImageFree(image);
    ASSERT_EQ(source.Next(&image), V_OK);
    EXPECT_EQ(image, nullptr);

    // A directory linking to itself.
    TiffWriter self(false);
    // The inner call finishes first, so the directory exists before its own offset is put into its
    // link. The loop has to be noticed after a single image.
    self.Link(AddGrey(self, 3, 2));
    tifftest::TiffSource selfSource(self.Bytes());
    ASSERT_EQ(selfSource.Next(&image), V_OK);
    ASSERT_NE(image, nullptr);
    VImageFree(image);
    ASSERT_EQ(selfSource.Next(&image), V_OK);
    EXPECT_EQ(image, nullptr);
}

// Three directories: the first lacks the photometric tag, the second names compression 7, and the
// third is good. To reach the third, the reader has to know the next link before it refuses the
// directory, so each failure costs one call to Next and no more.
TEST(TiffChain, DirectoryFailingLaterChecksDoesNotEndTheChain) {
    TiffWriter w(false);
    const uint32_t first =
        AddGrey(w, 3, 2, [](TiffWriter&, std::vector<Entry>& e) { Remove(e, 262); });
    AddGrey(w, 4, 3, [](TiffWriter&, std::vector<Entry>& e) { Set(e, {259, 3, {7}}); });
    AddGrey(w, 5, 2);
    w.Link(first); // back to the first, which failed: the loop check still knows it
    tifftest::TiffSource source(w.Bytes());
    VImage* image = nullptr;
    EXPECT_EQ(source.Next(&image), V_E_INVALID_FORMAT);
    EXPECT_EQ(source.Next(&image), V_E_NOT_SUPPORTED);
    ASSERT_EQ(source.Next(&image), V_OK);
    ExpectGreyPixels(image, 5, 2);
    VImageFree(image);
    ASSERT_EQ(source.Next(&image), V_OK);
    EXPECT_EQ(image, nullptr);
}

// --- Tags ---

TEST(TiffTags, RepeatedTagKeepsTheFirst) {
    // ImageWidth 4 then 8: the strip holds 4 x 3 pixels.
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(Grey(4, 3,
                                       [](TiffWriter&, std::vector<Entry>& e) {
                                           // The second width is inserted directly because Set
                                           // would replace the first. Equal tags pass the order
                                           // check, which refuses only descending ones. If the
                                           // last value won, a width of 8 would need 24 bytes
                                           // where the strip has 12.
                                           e.insert(e.begin() + 1, {256, 4, {8}});
                                       }),
                                  &image),
              V_OK);
    ExpectGreyPixels(image, 4, 3);
    VImageFree(image);
}

// Values shorter than four bytes sit at the left of the value field, which matters in big-endian
// files. The SHORT 6 is stored as 00 06 00 00, and reading the field as a LONG would give a width
// of 393216.
TEST(TiffTags, WidthAsShortOrByte) {
    for (uint16_t type : {uint16_t{3}, uint16_t{1}}) {
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(Grey(
                                          6, 2,
                                          [type](TiffWriter&, std::vector<Entry>& e) {
                                              Set(e, {256, type, {6}});
                                              Set(e, {257, type, {2}});
                                          },
                                          true),
                                      &image),
                  V_OK);
        ExpectGreyPixels(image, 6, 2);
        VImageFree(image);
    }
}

// Without the tag, TIFF takes RowsPerStrip as 2^32 - 1, so the strip must be cut to the 7 rows of
// the image rather than used at its nominal height.
TEST(TiffTags, RowsPerStripAbsentGivesOneStrip) {
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(
                  Grey(5, 7, [](TiffWriter&, std::vector<Entry>& e) { Remove(e, 278); }), &image),
              V_OK);
    ExpectGreyPixels(image, 5, 7);
    VImageFree(image);
}

// One way to spoil a valid file: Change edits the entries of a 4 x 3 grey image, and Expected is
// the result of reading it. Name appears in the trace when the case fails.
struct Refusal {
    const char* Name;
    Edit Change;
    VResult Expected;
};

TEST(TiffTags, Refusals) {
    using E = std::vector<Entry>;
    // The unchanged file would read well, so each refusal comes from the edit. An edit should
    // therefore break one rule at a time; one that breaks two may be refused by the check that
    // runs first and say nothing about the other.
    const Refusal cases[] = {
        {"descending tags", [](TiffWriter&, E& e) { std::swap(e[0], e[1]); }, V_E_INVALID_FORMAT},
        {"width 0",
         [](TiffWriter&, E& e) {
             Set(e, {256, 4, {0}});
         },
         V_E_INVALID_FORMAT},
        {"length 0",
         [](TiffWriter&, E& e) {
             Set(e, {257, 4, {0}});
         },
         V_E_INVALID_FORMAT},
        {"width as SLONG",
         [](TiffWriter&, E& e) {
             // The value 4 would be a fine width, but the signed type is refused whatever it
             // holds. BYTE and SHORT are accepted for a width, as WidthAsShortOrByte shows.
             Set(e, {256, 9, {4}});
         },
         V_E_INVALID_FORMAT},
        {"width with two values",
         [](TiffWriter&, E& e) {
             Set(e, {256, 3, {4, 4}});
         },
         V_E_INVALID_FORMAT},
        {"no BitsPerSample values",
         [](TiffWriter&, E& e) {
             Set(e, {258, 3, {}});
         },
         V_E_INVALID_FORMAT},
        {"BitsPerSample 0",
         [](TiffWriter&, E& e) {
             // Zero bits are a contradiction and so invalid, while leaving the tag out, as the
             // next case does, counts as unsupported.
             Set(e, {258, 3, {0}});
         },
         V_E_INVALID_FORMAT},
        {"no BitsPerSample", [](TiffWriter&, E& e) { Remove(e, 258); }, V_E_NOT_SUPPORTED},
        {"strip offset 0",
         [](TiffWriter&, E& e) {
             // Offset 0 is the file header itself, so it can't be where pixels start.
             Set(e, {273, 4, {0}});
         },
         V_E_INVALID_FORMAT},
        {"SamplesPerPixel 2 for one sample",
         [](TiffWriter&, E& e) {
             // BitsPerSample still has one value, and the number of its values has to agree with
             // SamplesPerPixel.
             Set(e, {277, 3, {2}});
         },
         V_E_INVALID_FORMAT},
        {"RowsPerStrip 0",
         [](TiffWriter&, E& e) {
             Set(e, {278, 3, {0}});
         },
         V_E_INVALID_FORMAT},
        {"byte counts without offsets", [](TiffWriter&, E& e) { Remove(e, 273); },
         V_E_INVALID_FORMAT},
        {"byte count 0",
         [](TiffWriter&, E& e) {
             Set(e, {279, 4, {0}});
         },
         V_E_INVALID_FORMAT},
        {"two byte counts for one strip",
         [](TiffWriter&, E& e) {
             // The two counts add up to the right 12 bytes, yet there is one strip offset, and
             // both tables need the same number of values.
             Set(e, {279, 4, {6, 6}});
         },
         V_E_INVALID_FORMAT},
        {"XResolution as SHORT",
         [](TiffWriter&, E& e) {
             Set(e, {282, 3, {500}});
         },
         V_E_INVALID_FORMAT},
        {"XResolution with two RATIONALs",
         [](TiffWriter&, E& e) {
             // A RATIONAL takes two numbers, so these four are the two values 1/1 and 2/1 where
             // one is allowed.
             Set(e, {282, 5, {1, 1, 2, 1}});
         },
         V_E_INVALID_FORMAT},
        {"tile width 20",
         [](TiffWriter&, E& e) {
             // TIFF requires tile sizes that are multiples of 16, which 20 is not.
             Set(e, {322, 3, {20}});
         },
         V_E_INVALID_FORMAT},
        {"tile length 0",
         [](TiffWriter&, E& e) {
             Set(e, {323, 3, {0}});
         },
         V_E_INVALID_FORMAT},
        {"tile offsets after strip offsets",
         [](TiffWriter&, E& e) {
             // Tag 273 is still in the directory, so this gives the same image a second table of
             // segments.
             Set(e, {324, 4, {8}});
         },
         V_E_INVALID_FORMAT},
        {"tile byte counts for strips",
         [](TiffWriter&, E& e) {
             Set(e, {325, 4, {6}});
         },
         V_E_INVALID_FORMAT},
        {"more extra samples than samples",
         [](TiffWriter&, E& e) {
             // The image has one sample, so it can't have two that are extra.
             Set(e, {338, 3, {0, 0}});
         },
         V_E_INVALID_FORMAT},
        {"SampleFormat count",
         [](TiffWriter&, E& e) {
             Set(e, {339, 3, {1, 1}});
         },
         V_E_INVALID_FORMAT},
        {"no width", [](TiffWriter&, E& e) { Remove(e, 256); }, V_E_INVALID_FORMAT},
        {"no length", [](TiffWriter&, E& e) { Remove(e, 257); }, V_E_INVALID_FORMAT},
        {"no photometric", [](TiffWriter&, E& e) { Remove(e, 262); }, V_E_INVALID_FORMAT},
        {"no segments", [](TiffWriter&, E& e) { Remove(e, 279), Remove(e, 273); },
         V_E_INVALID_FORMAT},
        {"compressed without byte counts",
         [](TiffWriter&, E& e) {
             // The size of an uncompressed strip follows from the layout, and FormatOf relies on
             // that by writing no byte counts. The size of compressed data can't be worked out, so
             // here the missing tag is an error.
             Remove(e, 279), Set(e, {259, 3, {5}});
         },
         V_E_INVALID_FORMAT},
        {"strip count not the layout's",
         [](TiffWriter&, E& e) {
             // One row per strip makes three strips of the 3 rows, but the table still has one
             // offset.
             Set(e, {278, 3, {1}});
         },
         V_E_INVALID_FORMAT},
        // Tile offsets without tile sizes: a tile table is checked as tiles.
        {"tile offsets without tile sizes",
         [](TiffWriter&, E& e) {
             Remove(e, 273), Remove(e, 279), Set(e, {324, 4, {8}}), Set(e, {325, 4, {8}});
         },
         V_E_INVALID_FORMAT},
        {"tiles with only a tile width",
         [](TiffWriter&, E& e) {
             Remove(e, 273), Remove(e, 279), Set(e, {322, 3, {16}}), Set(e, {324, 4, {8}});
         },
         V_E_INVALID_FORMAT},
        {"strip offsets with both tile sizes, strip count",
         [](TiffWriter&, E& e) {
             Set(e, {322, 3, {16}}), Set(e, {323, 3, {16}});
         },
         V_E_INVALID_FORMAT}, // 4 x 3 in 16 x 16 tiles: one tile of 256 bytes, not 12
        {"planar strips count the samples",
         [](TiffWriter&, E& e) {
             // With separate planes each sample has strips of its own. Two samples of one strip
             // each need two offsets, and the table has one.
             Set(e, {284, 3, {2}}), Set(e, {258, 3, {8, 8}}), Set(e, {277, 3, {2}});
         },
         V_E_INVALID_FORMAT},
        {"value beyond the stream",
         [](TiffWriter&, E& e) {
             // The last two fields set the count and the raw value field by hand. Two LONGs take 8
             // bytes and don't fit in the field, so its four bytes are read as an offset: F0 FF 00
             // 00 is 65520, far beyond the end of this small file.
             Set(e, {273, 4, {8, 9}, 2, {0xF0, 0xFF, 0, 0}});
         },
         V_E_END_OF_STREAM},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadResult(Grey(4, 3, c.Change)), c.Expected);
    }
}

TEST(TiffTags, StripOffsetsWithTileSizesAreTiles) {
    // 20 x 18 in 16 x 16 tiles: 2 x 2 tiles of 256 bytes, given as strip offsets.
    TiffWriter w(false);
    std::vector<uint32_t> offsets;
    // Tiles are stored left to right and then top to bottom, so tx has to be the inner loop for
    // the offsets to come out in the order of the table.
    for (uint32_t ty = 0; ty < 2; ++ty) {
        for (uint32_t tx = 0; tx < 2; ++tx) {
            std::vector<uint8_t> tile(256, 0);
            for (uint32_t y = 0; y < 16; ++y) {
                for (uint32_t x = 0; x < 16; ++x) {
                    // Pixels are computed from their place in the whole image: tile (1,1) starts
                    // at (16,16) with 16 + 160 + 1 = 177. The columns from 20 and the rows from 18
                    // are padding that the reader has to cut off.
                    tile[y * 16 + x] = Pixel(tx * 16 + x, ty * 16 + y);
                }
            }
            offsets.push_back(w.Blob(tile));
        }
    }
    // It is the tile sizes that make these segments tiles, although the offsets stand under the
    // strip tag. Byte counts are left out, which is allowed because the data isn't compressed.
    w.Directory({{256, 3, {20}},
                 {257, 3, {18}},
                 {258, 3, {8}},
                 {262, 3, {1}},
                 {273, 4, offsets},
                 {322, 3, {16}},
                 {323, 3, {16}}});
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(w.Bytes(), &image), V_OK);
    ExpectGreyPixels(image, 20, 18);
    VImageFree(image);
}

// --- Entry readers ---

TEST(TiffEntries, ReadEntryConvertsAndTerminates) {
    // Reads one directory entry by entry. After each entry the next tag is read straight from the
    // stream, which proves that VTiffReadEntry ends just behind the 12-byte entry even when the
    // values were fetched from somewhere else.
    TiffWriter w(true);
    w.Directory({{270, 2, {}, 5, {'a', 'b', 0, 'c', 'd'}}, // two strings, second unterminated
                 {271, 3, {0x1234, 0xBEEF}},               // inline SHORTs
                 {272, 5, {3, 7}},                         // RATIONAL at an offset
                 {273, 99, {1}}});                         // unknown type
    tifftest::TiffSource source(w.Bytes());
    VBinaryReader* reader = source.State()->Reader;
    const uint64_t ifd = source.State()->NextIfdPosition;
    // The 4 skips the directory's two-byte entry count and the first two-byte tag, because
    // VTiffReadEntry starts at the type field and leaves the tag to its caller.
    ASSERT_EQ(VBinaryReaderSetPosition(reader, static_cast<uint32_t>(ifd + 4), 0), V_OK);
    VTiffEntry text = {};
    ASSERT_EQ(VTiffReadEntry(reader, 0, &text), V_OK);
    EXPECT_EQ(text.Type, 2u);
    // For ASCII the count becomes the number of strings, here "ab" and "cd", and no longer the 5
    // bytes of the file.
    EXPECT_EQ(text.Count, 2u);
    // "cd" starts at byte 3, behind 'a', 'b' and the zero. The file has no zero after it, so
    // building this string stays inside the buffer only because the reader adds one.
    EXPECT_EQ(std::string(static_cast<char*>(text.Values) + 3), "cd");
    uint16_t tag = 0;
    ASSERT_EQ(VBinaryReaderReadUInt16(reader, &tag), V_OK);
    EXPECT_EQ(tag, 271);
    VTiffEntry shorts = {};
    ASSERT_EQ(VTiffReadEntry(reader, 0, &shorts), V_OK);
    ASSERT_EQ(shorts.Count, 2u);
    // 0xBEEF in a big-endian file shows that the values are swapped one by one; swapping the
    // four-byte field as a whole would exchange the two SHORTs.
    EXPECT_EQ(static_cast<uint16_t*>(shorts.Values)[1], 0xBEEF);
    ASSERT_EQ(VBinaryReaderReadUInt16(reader, &tag), V_OK);
    EXPECT_EQ(tag, 272);
    VTiffEntry rational = {};
    ASSERT_EQ(VTiffReadEntry(reader, 0, &rational), V_OK);
    EXPECT_EQ(static_cast<uint32_t*>(rational.Values)[0], 3u);
    EXPECT_EQ(static_cast<uint32_t*>(rational.Values)[1], 7u);
    ASSERT_EQ(VBinaryReaderReadUInt16(reader, &tag), V_OK);
    EXPECT_EQ(tag, 273);
    VTiffEntry unknown = {};
    // An unknown type isn't an error, so a reader can step over tags it doesn't understand. No
    // values are returned, but the position still moves past the entry, and the link read below is
    // the proper 0.
    ASSERT_EQ(VTiffReadEntry(reader, 0, &unknown), V_OK);
    EXPECT_EQ(unknown.Type, 99u);
    EXPECT_EQ(unknown.Values, nullptr);
    uint32_t next = 1;
    ASSERT_EQ(VBinaryReaderReadUInt32(reader, &next), V_OK);
    EXPECT_EQ(next, 0u);
    VTiffEntryFree(&text);
    VTiffEntryFree(&shorts);
    VTiffEntryFree(&rational);
}

// Accepted types are the expected one or a smaller one whose values all fit into it. SLONG (9)
// takes SHORT (3) but not LONG (4), whose upper half it couldn't hold, and DOUBLE (12) takes FLOAT
// (11) but not the other way round.
TEST(TiffEntries, HeaderAcceptedTypes) {
    struct Case {
        int32_t Expected;
        uint16_t Type;
        bool Accepted;
    };
    const Case cases[] = {{1, 1, true},    {1, 3, false},  {3, 1, true},   {3, 4, false},
                          {4, 3, true},    {4, 1, true},   {4, 9, false},  {6, 1, false},
                          {8, 6, true},    {8, 3, false},  {9, 3, true},   {9, 4, false},
                          {11, 12, false}, {12, 11, true}, {5, 10, false}, {2, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Expected) + " " + std::to_string(c.Type));
        // Six bytes are a little-endian type and a count of 1. The tag before them and the value
        // field behind them aren't needed, as only the header is read.
        const uint8_t bytes[6] = {static_cast<uint8_t>(c.Type), 0, 1, 0, 0, 0};
        VStream* stream = nullptr;
        ASSERT_EQ(VMemoryStreamCreateFromBuffer(const_cast<uint8_t*>(bytes), 6, &stream), V_OK);
        VBinaryReader* reader = nullptr;
        ASSERT_EQ(VBinaryReaderCreate(stream, 1, 0, &reader), V_OK);
        uint32_t type = 0;
        uint32_t count = 0;
        EXPECT_EQ(VTiffReadEntryHeader(reader, c.Expected, 1, &type, &count),
                  c.Accepted ? V_OK : V_E_INVALID_FORMAT);
        VBinaryReaderFree(reader);
    }
}

TEST(TiffEntries, ArraySizesBeyondTheStreamAreRefusedBeforeAllocating) {
    // 0x40000000 LONGs at offset 8: 4 GB that the file does not hold.
    uint8_t bytes[16] = {4, 0, 0, 0, 0, 0x40, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    VStream* stream = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(bytes, 16, &stream), V_OK);
    VBinaryReader* reader = nullptr;
    ASSERT_EQ(VBinaryReaderCreate(stream, 1, 0, &reader), V_OK);
    uint32_t* values = nullptr;
    uint32_t count = 0;
    vmemory_internal::FailAllocationAfter(1); // an allocation would show as -4
    EXPECT_EQ(VTiffReadUIntArray(reader, 0, 0, &values, &count), V_E_END_OF_STREAM);
    // Ends the forced failure, since the array read further down has to be able to allocate.
    vmemory_internal::FailAllocationAfter(0);
    // Three SHORTs at an offset before the entry, which starts at 6.
    const uint8_t entry[16] = {1, 0, 2, 0, 3, 0, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    // The new bytes go into the buffer the stream already reads from, so stream and reader are
    // kept. Bytes 0 to 5 are the SHORTs 1, 2, 3; the entry from byte 6 has type 3, count 3 and
    // offset 0.
    std::memcpy(bytes, entry, 16);
    ASSERT_EQ(VBinaryReaderSetPosition(reader, 6, 0), V_OK);
    ASSERT_EQ(VTiffReadUIntArray(reader, 0, 3, &values, &count), V_OK);
    ASSERT_EQ(count, 3u);
    // The SHORTs come back widened to 32 bits, so callers deal with one element type whatever the
    // file used.
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[2], 3u);
    uint64_t position = 0;
    ASSERT_EQ(VBinaryReaderGetPosition(reader, &position), V_OK);
    // The values were read at offset 0, and afterwards the reader has to return to the end of the
    // entry: 6 + 2 for the type + 4 for the count + 4 for the offset = 16.
    EXPECT_EQ(position, 16u);
    // The same three at offset 12 of a 16-byte stream reach past its end.
    bytes[12] = 12;
    // Byte 12 is the low byte of the entry's offset. Six bytes from 12 would end at 18, past the
    // 16 that exist.
    ASSERT_EQ(VBinaryReaderSetPosition(reader, 6, 0), V_OK);
    VFree(values);
    // Without this reset, a refused read that leaves the pointer alone would make the last VFree
    // release the first array again.
    values = nullptr;
    EXPECT_EQ(VTiffReadUIntArray(reader, 0, 3, &values, &count), V_E_END_OF_STREAM);
    VFree(values);
    VBinaryReaderFree(reader);
}

// --- Decoding ---

TEST(TiffDecode, WhiteIsZeroHasAnInvertedRange) {
    // WhiteIsZero is expressed through the value range alone: the minimum, black, becomes 255 and
    // the maximum 0. The stored pixels stay as they are, so code that shows them has to look at
    // the range.
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(Grey(3, 3,
                                       [](TiffWriter&, std::vector<Entry>& e) {
                                           Set(e, {262, 3, {0}});
                                       }),
                                  &image),
              V_OK);
    EXPECT_EQ(*static_cast<uint8_t*>(image->MinValue), 255);
    EXPECT_EQ(*static_cast<uint8_t*>(image->MaxValue), 0);
    ExpectGreyPixels(image, 3, 3);
    VImageFree(image);
}

// A 2 x 2 image with the given samples per pixel and sample-related tags.
VResult FormatOf(const std::vector<Entry>& changes, VPixelFormat* pFormat, uint32_t samples) {
    TiffWriter w(false);
    // Four pixels at two bytes per sample are enough for the 16-bit cases; smaller samples leave
    // the rest unused. The content doesn't matter, since only the result and the pixel format are
    // looked at.
    const uint32_t data = w.Blob(std::vector<uint8_t>(4 * samples * 2, 0x11));
    std::vector<Entry> e = {
        {256, 3, {2}}, {257, 3, {2}},    {258, 3, std::vector<uint32_t>(samples, 8)},
        {262, 3, {1}}, {273, 4, {data}}, {277, 3, {samples}}};
    for (const Entry& c : changes) {
        Set(e, c);
        // Separate planes need one strip offset per sample, or the strip count check would refuse
        // the file first. All planes may share the same bytes. The value 3 is left out on purpose,
        // so that the refusal of an unknown planar setting is what gets tested.
        if (c.Tag == 284 && c.Values == std::vector<uint32_t>{2}) {
            Set(e, {273, 4, std::vector<uint32_t>(samples, data)}); // one strip per plane
        }
    }
    w.Directory(e);
    VImage* image = nullptr;
    const VResult result = tifftest::ReadFirst(w.Bytes(), &image);
    *pFormat = image != nullptr ? image->PixelFormat : 0;
    VImageFree(image);
    return result;
}

TEST(TiffDecode, FormatsAndSupportChecks) {
    struct Case {
        const char* Name;
        uint32_t Samples;
        std::vector<Entry> Changes;
        VResult Result;
        VPixelFormat Format;
    };
    // V_E_NOT_SUPPORTED stands for legal settings the reader can't handle, such as 12 bits, and
    // V_E_INVALID_FORMAT for tags that contradict each other, such as RGB with two samples.
    // Associated alpha gets the same format as a plain second sample; only unassociated alpha gets
    // one of its own. The compression 7 case adds byte counts, as compressed data without them is
    // refused for that reason.
    const Case cases[] = {
        {"grey", 1, {}, V_OK, 0x301001},
        {"grey 16", 1, {{258, 3, {16}}}, V_OK, 0x401001},
        {"signed grey", 1, {{339, 3, {2}}}, V_OK, 0x311001},
        {"grey 4", 1, {{258, 3, {4}}}, V_OK, 0x201001},
        {"two grey samples", 2, {}, V_OK, 0x302201},
        {"grey and unassociated alpha", 2, {{338, 3, {2}}}, V_OK, 0x302101},
        {"grey and associated alpha", 2, {{338, 3, {1}}}, V_OK, 0x302201},
        {"planar grey and alpha", 2, {{284, 3, {2}}, {338, 3, {2}}}, V_OK, 0x10302101},
        {"rgb", 3, {{262, 3, {2}}}, V_OK, 0x303003},
        {"rgb with a fourth sample", 4, {{262, 3, {2}}}, V_OK, 0x304203},
        {"rgba", 4, {{262, 3, {2}}, {338, 3, {2}}}, V_OK, 0x304103},
        {"planar rgb", 3, {{262, 3, {2}}, {284, 3, {2}}}, V_OK, 0x10303003},
        {"compression 7", 1, {{259, 3, {7}}, {279, 4, {8}}}, V_E_NOT_SUPPORTED, 0},
        {"orientation 2", 1, {{274, 3, {2}}}, V_E_NOT_SUPPORTED, 0},
        {"fill order 3", 1, {{266, 3, {3}}}, V_E_NOT_SUPPORTED, 0},
        {"planar 3", 1, {{284, 3, {3}}}, V_E_NOT_SUPPORTED, 0},
        {"bits 12", 1, {{258, 3, {12}}}, V_E_NOT_SUPPORTED, 0},
        {"two 4-bit samples", 2, {{258, 3, {4, 4}}}, V_E_NOT_SUPPORTED, 0},
        {"signed 4 bits", 1, {{258, 3, {4}}, {339, 3, {2}}}, V_E_NOT_SUPPORTED, 0},
        {"float samples", 1, {{339, 3, {3}}}, V_E_NOT_SUPPORTED, 0},
        {"mixed bits", 3, {{262, 3, {2}}, {258, 3, {8, 16, 8}}}, V_E_NOT_SUPPORTED, 0},
        {"mixed formats", 3, {{262, 3, {2}}, {339, 3, {1, 2, 1}}}, V_E_NOT_SUPPORTED, 0},
        {"two extra samples", 3, {{262, 3, {2}}, {338, 3, {2, 2}}}, V_E_NOT_SUPPORTED, 0},
        {"extra sample of one", 1, {{338, 3, {2}}}, V_E_NOT_SUPPORTED, 0},
        {"extra kind 0", 2, {{338, 3, {0}}}, V_E_NOT_SUPPORTED, 0},
        {"three grey samples", 3, {}, V_E_INVALID_FORMAT, 0},
        {"grey 2 colour samples", 3, {{338, 3, {2}}}, V_E_INVALID_FORMAT, 0},
        {"rgb of two", 2, {{262, 3, {2}}}, V_E_INVALID_FORMAT, 0},
        {"rgb of five", 5, {{262, 3, {2}}}, V_E_INVALID_FORMAT, 0},
        {"photometric 5", 4, {{262, 3, {5}}}, V_E_NOT_SUPPORTED, 0},
        {"palette without map", 1, {{262, 3, {3}}}, V_E_INVALID_FORMAT, 0},
        {"palette of two samples", 2, {{262, 3, {3}}}, V_E_INVALID_FORMAT, 0},
        {"predictor 2 on 8 bits", 1, {{317, 3, {2}}}, V_OK, 0x301001},
        {"predictor 2 on 4 bits", 1, {{258, 3, {4}}, {317, 3, {2}}}, V_E_NOT_SUPPORTED, 0},
        {"predictor 3", 1, {{317, 3, {3}}}, V_E_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Refused cases expect the format 0, which FormatOf sets when there is no image.
        VPixelFormat format = 0;
        EXPECT_EQ(FormatOf(c.Changes, &format, c.Samples), c.Result);
        EXPECT_EQ(format, c.Format);
    }
}

// A 4 x 2 palette image of the given index bits and ColorMap type.
VResult ReadPalette(uint32_t bits, uint16_t mapType, const std::vector<Entry>& changes,
                    VImage** pImage) {
    TiffWriter w(true);
    // Rounds up to whole bytes, since each row starts on a new byte: four 1-bit pixels are (4 + 7)
    // / 8 = 1 byte, and four 8-bit pixels are 4.
    const uint32_t rowBytes = (4 * bits + 7) / 8;
    const uint32_t data = w.Blob(std::vector<uint8_t>(rowBytes * 2, 0x21));
    const uint32_t n = 1u << bits;
    // A ColorMap holds all the reds, then all the greens, then all the blues, with one value for
    // each possible index. For 4 bits that is 3 * 16 = 48 values.
    std::vector<uint32_t> map(3 * n);
    for (uint32_t i = 0; i < 3 * n; ++i) {
        // The masks keep the values below the sign bit, so one formula serves the signed and
        // unsigned types of the same size: 15 bits for SHORT and SSHORT, 7 bits for the others.
        // Palettes repeats this mask, and the two must change together.
        map[i] = (i * 5) & (mapType == 3 || mapType == 8 ? 0x7FFF : 0x7F);
    }
    std::vector<Entry> e = {{256, 3, {4}},      {257, 3, {2}},    {258, 3, {bits}},
                            {262, 3, {3}},      {273, 4, {data}}, {279, 4, {rowBytes * 2}},
                            {320, mapType, map}};
    // The changes come last, so a case can replace the ColorMap or add a tag to a file that is
    // otherwise valid.
    for (const Entry& c : changes) {
        Set(e, c);
    }
    w.Directory(e);
    return tifftest::ReadFirst(w.Bytes(), pImage);
}

TEST(TiffDecode, Palettes) {
    struct Case {
        uint32_t Bits;
        uint16_t MapType;
        VPixelFormat Format;
    };
    // The format depends on both the index bits and the type of the map, so each case varies them
    // together. An 8-bit index is used with a SHORT map and with an SBYTE map.
    const Case cases[] = {{8, 3, 0x4403003},
                          {4, 1, 0x3303003},
                          {1, 1, 0x1303003},
                          {2, 8, 0x2413003},
                          {8, 6, 0x4313003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bits);
        VImage* image = nullptr;
        ASSERT_EQ(ReadPalette(c.Bits, c.MapType, {}, &image), V_OK);
        EXPECT_EQ(image->PixelFormat, c.Format);
        const uint32_t n = 1u << c.Bits;
        ASSERT_EQ(image->PaletteLength, n);
        const uint32_t last = n - 1;
        const uint32_t mask = c.MapType == 3 || c.MapType == 8 ? 0x7FFF : 0x7F;
        uint32_t blue;
        if (c.MapType == 3 || c.MapType == 8) {
            blue = static_cast<uint16_t*>(image->Palette)[3 * last + 2];
        } else {
            blue = static_cast<uint8_t*>(image->Palette)[3 * last + 2];
        }
        // The last blue is value 2n + n - 1 of the file's map. For 4 bits that is number 47, and
        // 47 * 5 = 235, which the mask 0x7F turns into 107.
        EXPECT_EQ(blue, ((2 * n + last) * 5) & mask);
        VImageFree(image);
    }
    VImage* image = nullptr;
    EXPECT_EQ(ReadPalette(4, 4, {}, &image), V_E_NOT_SUPPORTED); // LONG ColorMap
    EXPECT_EQ(ReadPalette(4, 1, {{320, 1, std::vector<uint32_t>(47, 1)}}, &image),
              V_E_INVALID_FORMAT); // 47 values for 16 entries
    EXPECT_EQ(ReadPalette(8, 1, {{339, 3, {2}}}, &image), V_E_INVALID_FORMAT); // signed indexes
    // Differencing of 4-bit indexes would decode wrong pixels.
    EXPECT_EQ(ReadPalette(4, 3, {{317, 3, {2}}}, &image), V_E_NOT_SUPPORTED);
    EXPECT_EQ(ReadPalette(8, 3, {{317, 3, {2}}}, &image), V_OK);
    VImageFree(image);
    // The pointer still holds the image that was just freed. Only after this reset does the null
    // check at the end show that the refused reads returned nothing.
    image = nullptr;
    // Sample values describe samples, not the palette's entries.
    EXPECT_EQ(ReadPalette(8, 1, {{340, 1, {0}}}, &image), V_E_INVALID_FORMAT);
    EXPECT_EQ(ReadPalette(8, 1, {{341, 1, {3}}}, &image), V_E_INVALID_FORMAT);
    EXPECT_EQ(image, nullptr);
}

// Tags 340 and 341 give the smallest and the largest sample value. They have to agree with each
// other in type and count and fit the samples' own type; a missing maximum falls back to 255.
TEST(TiffDecode, SampleValueRanges) {
    struct Case {
        const char* Name;
        std::vector<Entry> Changes;
        VResult Result;
        uint8_t Min;
        uint8_t Max;
    };
    // For WhiteIsZero the two values change places, so a file with 10 and 200 gives a minimum of
    // 200 and a maximum of 10. FLOAT values are merely unsupported, while the other wrong types
    // are invalid.
    const Case cases[] = {
        {"both", {{340, 1, {10}}, {341, 1, {200}}}, V_OK, 10, 200},
        {"min only", {{340, 1, {10}}}, V_OK, 10, 255},
        {"white is zero", {{262, 3, {0}}, {340, 1, {10}}, {341, 1, {200}}}, V_OK, 200, 10},
        {"types differ", {{340, 1, {10}}, {341, 3, {200}}}, V_E_INVALID_FORMAT, 0, 0},
        {"counts differ", {{340, 1, {10}}, {341, 1, {200, 3}}}, V_E_INVALID_FORMAT, 0, 0},
        {"two values", {{340, 1, {10, 4}}}, V_E_INVALID_FORMAT, 0, 0},
        {"SHORT for 8 bits", {{340, 3, {10}}}, V_E_INVALID_FORMAT, 0, 0},
        {"SBYTE for unsigned", {{340, 6, {10}}}, V_E_INVALID_FORMAT, 0, 0},
        {"LONG", {{340, 4, {10}}}, V_E_INVALID_FORMAT, 0, 0},
        {"FLOAT", {{340, 11, {10}}}, V_E_NOT_SUPPORTED, 0, 0},
        {"ASCII", {{340, 2, {}, 1, {'a'}}}, V_E_INVALID_FORMAT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        VImage* image = nullptr;
        EXPECT_EQ(tifftest::ReadFirst(Grey(2, 2,
                                           [&](TiffWriter&, std::vector<Entry>& e) {
                                               for (const Entry& x : c.Changes) {
                                                   Set(e, x);
                                               }
                                           }),
                                      &image),
                  c.Result);
        // A refused file gives no image, so the zeros in the Min and Max columns of those cases
        // are never compared.
        if (image != nullptr) {
            EXPECT_EQ(*static_cast<uint8_t*>(image->MinValue), c.Min);
            EXPECT_EQ(*static_cast<uint8_t*>(image->MaxValue), c.Max);
        }
        VImageFree(image);
    }
}

TEST(TiffDecode, Resolutions) {
    struct Case {
        uint32_t Unit;
        std::vector<uint32_t> X;
        float Expected;
    };
    // Unit 2 is the inch and taken as it is. Unit 3 is the centimetre and multiplied by 2.54, so
    // 200 becomes 508. Unit 1 has no physical size and gives 0, as does a denominator of 0. The
    // floats are compared exactly, so the order of multiplying and dividing in these expressions
    // matters.
    const Case cases[] = {{2, {500, 1}, 500.0f},
                          {2, {1000, 3}, static_cast<float>(1000.0 / 3.0)},
                          {3, {200, 1}, 200.0f * 2.54f / 1.0f},
                          {3, {197, 10}, 197.0f * 2.54f / 10.0f},
                          {1, {500, 1}, 0.0f},
                          {2, {500, 0}, 0.0f}};
    for (const Case& c : cases) {
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(Grey(2, 2,
                                           [&](TiffWriter&, std::vector<Entry>& e) {
                                               Set(e, {282, 5, c.X});
                                               Set(e, {296, 3, {c.Unit}});
                                           }),
                                      &image),
                  V_OK);
        EXPECT_EQ(image->HorzResolution, c.Expected);
        // YResolution stays at 500/1 in each case, so this value depends on the unit alone. It
        // also shows that a zero denominator in X leaves the other axis untouched.
        EXPECT_EQ(image->VertResolution,
                  c.Unit == 1 ? 0.0f : (c.Unit == 3 ? 500.0f * 2.54f : 500.0f));
        VImageFree(image);
    }
}

TEST(TiffDecode, LastStripHoldsTheRowsLeft) {
    // ImageLength 10, RowsPerStrip 4: strips of 4, 4 and 2 rows.
    const auto strips = [](uint32_t lastCount) {
        // Returns an edit that replaces the single strip with three, and lastCount is the size
        // announced for the third. The strip AddGrey wrote stays in the file, but no entry refers
        // to it any more.
        return [lastCount](TiffWriter& w, std::vector<Entry>& e) {
            const std::vector<uint8_t> all = GreyPixels(3, 10);
            std::vector<uint32_t> offsets;
            for (uint32_t s = 0; s < 3; ++s) {
                // The 30 bytes are cut at 0, 12 and 24. The last piece has to stop at the end of
                // the vector, because 24 + 12 would pass it.
                const auto from = all.begin() + s * 12;
                offsets.push_back(
                    w.Blob(std::vector<uint8_t>(from, s == 2 ? all.end() : from + 12)));
            }
            Set(e, {273, 4, offsets});
            Set(e, {278, 3, {4}});
            Set(e, {279, 4, {12, 12, lastCount}});
        };
    };
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(Grey(3, 10, strips(6)), &image), V_OK);
    ExpectGreyPixels(image, 3, 10);
    VImageFree(image);
    // 12 bytes would be a full strip of 4 rows, but only 2 rows of 3 pixels are left. For
    // uncompressed data the count has to match those 6 bytes, so padding the last strip isn't
    // accepted.
    EXPECT_EQ(ReadResult(Grey(3, 10, strips(12))), V_E_INVALID_FORMAT);
}

// Planar 16-bit big-endian tiles 32 x 16 over a 40 x 20 image, with horizontal differencing:
// edge tiles clipped, tiles of one row TileWidth apart.
TEST(TiffDecode, ClippedPlanarTilesWithPredictorOn16BitBigEndian) {
    const uint32_t width = 40;
    const uint32_t height = 20;
    // The values are meant to wrap at 16 bits: in row 0 of plane 0 they begin 65000, 464, 1464. A
    // decoder that undoes the differences in anything but 16-bit arithmetic gives wrong samples.
    const auto sample = [](uint32_t x, uint32_t y, uint32_t c) {
        return static_cast<uint16_t>(x * 1000 + y * 300 + c * 7 + 65000);
    };
    TiffWriter w(true);
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    // The tile table lists all the tiles of plane 0 and then those of plane 1, so the plane is the
    // outer loop. Two by two tiles in two planes make 8 entries.
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t ty = 0; ty < 2; ++ty) {
            for (uint32_t tx = 0; tx < 2; ++tx) {
                std::vector<uint32_t> tile;
                for (uint32_t y = 0; y < 16; ++y) {
                    uint16_t before = 0;
                    for (uint32_t x = 0; x < 32; ++x) {
                        const uint32_t ix = tx * 32 + x;
                        const uint32_t iy = ty * 16 + y;
                        const uint16_t v = ix < width && iy < height ? sample(ix, iy, c) : 0;
                        // The first sample of each tile row is stored whole and the others as the
                        // difference from their left neighbour, modulo 65536: 464 - 65000 becomes
                        // 1000. The chain starts again in each row of each tile, not once per
                        // image row.
                        tile.push_back(static_cast<uint16_t>(x == 0 ? v : v - before));
                        before = v;
                    }
                }
                // The differences are stored as big-endian SHORTs, so the reader must swap the
                // bytes before it adds them up; adding first would carry between the wrong bytes.
                offsets.push_back(w.Blob(w.Encode(3, tile)));
                counts.push_back(32 * 16 * 2);
            }
        }
    }
    w.Directory({{256, 3, {width}},
                 {257, 3, {height}},
                 {258, 3, {16, 16}},
                 {262, 3, {1}},
                 {277, 3, {2}},
                 {284, 3, {2}},
                 {317, 3, {2}},
                 {322, 3, {32}},
                 {323, 3, {16}},
                 {324, 4, offsets},
                 {325, 4, counts},
                 {338, 3, {2}}});
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(w.Bytes(), &image), V_OK);
    // This has to be fatal, because the loop below reads two planes of 16-bit samples and would
    // misread an image of another format.
    ASSERT_EQ(image->PixelFormat, 0x10402101u);
    // Mismatches are counted and reported once, as a wrong decoder could otherwise print up to
    // 1600 failures.
    uint32_t mismatches = 0;
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(Row(image, y, c));
            for (uint32_t x = 0; x < width; ++x) {
                mismatches += row[x] != sample(x, y, c) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    VImageFree(image);
}

// A plain LZW encoder: codes from 9 to 12 bits, most significant bit first, the width growing
// one code early as the decoder expects; no clear code is needed for the few codes written.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
    uint32_t width = 9;
    // Appends a code at the low end of the buffer and writes whole bytes from the high end. Fewer
    // than 8 bits are left between calls, so the buffer never holds more than 7 + 12 = 19 bits.
    // The mask then drops the bits already written.
    const auto put = [&](uint32_t code) {
        bitBuffer = (bitBuffer << width) | code;
        bitCount += width;
        while (bitCount >= 8) {
            out.push_back(static_cast<uint8_t>(bitBuffer >> (bitCount - 8)));
            bitCount -= 8;
        }
        bitBuffer &= (1u << bitCount) - 1;
    };
    // Maps a known string's code and the byte after it to the code of the longer string. 256 and
    // 257 are Clear and EndOfInformation, so the first free code is 258.
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    uint32_t next = 258;
    put(256);
    // Empty input still gives a valid stream, made of Clear and EndOfInformation alone.
    uint32_t current = data.empty() ? 0 : data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        const auto key = std::make_pair(current, data[i]);
        const auto found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        put(current);
        // The table can't overflow with the data used here: 24 * 16 * 3 = 1152 bytes define at
        // most 1151 strings, the last of them code 1408. Longer input could pass 4095 and would
        // need a Clear code.
        table[key] = next++;
        // The encoder is one string ahead of the decoder, which can complete an entry only when
        // the next code arrives. When the encoder has defined 511, the decoder has just defined
        // 510, and that is the point from which it reads 10 bits.
        if (next + 1 > (1u << width) && width < 12) {
            ++width;
        }
        current = data[i];
    }
    if (!data.empty()) {
        put(current);
        // The decoder also adds a string for this last code, although the encoder has none to add.
        // Counting it keeps both at the same width, so that EndOfInformation is written with the
        // number of bits the decoder will read.
        ++next;
        if (next + 1 > (1u << width) && width < 12) {
            ++width;
        }
    }
    put(257);
    if (bitCount > 0) {
        // The remaining bits move to the top of a last byte, and zeros fill the rest.
        out.push_back(static_cast<uint8_t>(bitBuffer << (8 - bitCount)));
    }
    return out;
}

// 8-bit chunky RGB in one LZW strip with horizontal differencing, the layout of many scanners'
// files: each sample is differenced against the same sample of the pixel before.
TEST(TiffDecode, LzwChunkyRgbWithPredictor) {
    const uint32_t width = 24;
    const uint32_t height = 16;
    // Without the last term every difference inside a row would be 11. The remainder makes them
    // uneven, so the encoder has to produce a mix of strings and single bytes.
    const auto sample = [](uint32_t x, uint32_t y, uint32_t c) {
        return static_cast<uint8_t>(x * 11 + y * 5 + c * 80 + (x * y) % 7);
    };
    std::vector<uint8_t> differenced;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                // A row's first pixel has no left neighbour and is stored whole. Differencing
                // against the byte before instead would mix red, green and blue.
                const uint8_t before = x == 0 ? 0 : sample(x - 1, y, c);
                differenced.push_back(static_cast<uint8_t>(sample(x, y, c) - before));
            }
        }
    }
    // The strip is the same in both files, since bytes and LZW codes don't depend on the byte
    // order. Only the header and the directory differ, so the decoder must not swap the compressed
    // data.
    for (const bool big : {false, true}) {
        TiffWriter w(big);
        const std::vector<uint8_t> strip = LzwEncode(differenced);
        const uint32_t offset = w.Blob(strip);
        w.Directory({{256, 3, {width}},
                     {257, 3, {height}},
                     {258, 3, {8, 8, 8}},
                     {259, 3, {5}},
                     {262, 3, {2}},
                     {273, 4, {offset}},
                     {277, 3, {3}},
                     {278, 3, {height}},
                     {279, 4, {static_cast<uint32_t>(strip.size())}},
                     {284, 3, {1}},
                     {317, 3, {2}}});
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(w.Bytes(), &image), V_OK) << big;
        EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_RGB_24);
        uint32_t mismatches = 0;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t c = 0; c < 3; ++c) {
                    mismatches += Row(image, y)[3 * x + c] != sample(x, y, c) ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << big;
        VImageFree(image);
    }
}

// Four 16-bit samples in tiles of 2^31 by 2^30 pixels: a tile row alone is 2^34 bytes, and the
// tile's size (2^64) would wrap to 0 in 64 bits, and a compressed tile would then be decoded
// into no memory at all. Refused before the product is formed.
TEST(TiffDecode, HugeTileRowIsRefusedBeforeMultiplying) {
    TiffWriter w(false);
    const uint32_t data = w.Blob({1, 2, 3, 4, 5, 6, 7, 8});
    // Apart from their size these tiles are in order: both sides are multiples of 16, and one tile
    // covers the 1 x 1 image, so one offset and one byte count are right. Only the size check is
    // left to refuse them.
    w.Directory({{256, 3, {1}},
                 {257, 3, {1}},
                 {258, 3, {16, 16, 16, 16}},
                 {259, 3, {5}},
                 {262, 3, {2}},
                 {277, 3, {4}},
                 {322, 4, {0x80000000u}},
                 {323, 4, {0x40000000u}},
                 {324, 4, {data}},
                 {325, 4, {8}},
                 {338, 3, {2}}});
    EXPECT_EQ(ReadResult(w.Bytes()), V_E_INVALID_FORMAT);
}

TEST(TiffDecode, FillOrder2OnOneBitIsBitReversedFillOrder1) {
    // Twelve 1-bit pixels take two bytes per row, with the low four bits of the second unused. The
    // six bytes are three such rows.
    const std::vector<uint8_t> bits = {0x80, 0x0F, 0x35, 0xC1, 0x7E, 0x02};
    const auto file = [&](bool reversed) {
        TiffWriter w(false);
        std::vector<uint8_t> data = bits;
        if (reversed) {
            for (uint8_t& b : data) {
                // Reversing each byte turns 0x35 into 0xAC. Doing it twice gives the first byte
                // back, so a reader that honours FillOrder 2 ends up with the same pixels.
                b = VTiffGetBitReverseTable()[b];
            }
        }
        const uint32_t at = w.Blob(data);
        w.Directory({{256, 3, {12}},
                     {257, 3, {3}},
                     {258, 3, {1}},
                     {262, 3, {1}},
                     {266, 3, {reversed ? 2u : 1u}},
                     {273, 4, {at}}});
        return w.Bytes();
    };
    VImage* plain = nullptr;
    VImage* reversed = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(file(false), &plain), V_OK);
    ASSERT_EQ(tifftest::ReadFirst(file(true), &reversed), V_OK);
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(Row(plain, y)[0], bits[2 * y]);
        // Only the upper four bits belong to the image, so the padding is masked out and may
        // differ.
        EXPECT_EQ(Row(plain, y)[1] & 0xF0, bits[2 * y + 1] & 0xF0);
        EXPECT_EQ(Row(reversed, y)[0], Row(plain, y)[0]);
        EXPECT_EQ(Row(reversed, y)[1] & 0xF0, Row(plain, y)[1] & 0xF0);
    }
    // The reversed file was made with this same table, and an error in it could cancel out above.
    // These entries are compared with values known in advance.
    EXPECT_EQ(VTiffGetBitReverseTable()[1], 0x80);
    EXPECT_EQ(VTiffGetBitReverseTable()[0x0F], 0xF0);
    VImageFree(plain);
    VImageFree(reversed);
}

// --- Segment sizes ---

TEST(TiffDecode, SegmentSizesBeyond32BitsAreRefused) {
    // Calls the strip decoder directly with sizes it has to refuse by arithmetic alone, including
    // a 16-pixel copy placed at column 8 of a 16-pixel image, which would end at 24. The same
    // limits are then tested through whole files.
    VImage* image = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_RGB_48, 16, 16, 0, 0, 0, &image), V_OK);
    // The stream does hold the four bytes announced as input, so none of these calls can fail for
    // lack of data.
    const uint8_t bytes[4] = {0, 0, 0, 0};
    VStream* stream = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(const_cast<uint8_t*>(bytes), 4, &stream), V_OK);
    VBinaryReader* reader = nullptr;
    ASSERT_EQ(VBinaryReaderCreate(stream, 1, 0, &reader), V_OK);
    const VTiffSample samples[3] = {{16, 1, -1}, {16, 1, -1}, {16, 1, -1}};
    // A row of 6 x 0xFFFFFFF0 bytes.
    EXPECT_EQ(VTiffDecodeStrip(reader, 4, image, 0, 0, 16, 16, 0xFFFFFFF0u, 0xFFFFFFF0u, 3, samples,
                               kTiffChunky, 5, 1, 1),
              V_E_INVALID_FORMAT);
    // Rows of 96 bytes, 2^26 of them: 6 GB.
    EXPECT_EQ(VTiffDecodeStrip(reader, 4, image, 0, 0, 16, 16, 16, 1u << 26, 3, samples,
                               kTiffChunky, 5, 1, 1),
              V_E_INVALID_FORMAT);
    // A copy that would pass the image.
    EXPECT_EQ(
        VTiffDecodeStrip(reader, 4, image, 8, 0, 16, 16, 16, 16, 3, samples, kTiffChunky, 5, 1, 1),
        V_E_INVALID_FORMAT);
    EXPECT_EQ(VTiffDecodeStrip(reader, 4, image, 0, 0, 16, 16, 16, 16, 3, samples, 1, 5, 1, 1),
              V_E_INVALID_FORMAT); // plane 1 of a chunky image
    VBinaryReaderFree(reader);
    VImageFree(image);

    // Through files: tiles of 0xFFFFFFF0 x 16 and of 65536 x 65536 bytes over a 16 x 16 image.
    TiffWriter w(false);
    const uint32_t data = w.Blob(std::vector<uint8_t>(16, 0));
    // 0xFFFFFFF0 is a multiple of 16 and so a legal tile width. One row still fits in 32 bits, but
    // 16 rows make about 64 GiB.
    w.Directory({{256, 3, {16}},
                 {257, 3, {16}},
                 {258, 3, {8}},
                 {259, 3, {5}},
                 {262, 3, {1}},
                 {322, 4, {0xFFFFFFF0u}},
                 {323, 4, {16}},
                 {324, 4, {data}},
                 {325, 4, {16}}});
    EXPECT_EQ(ReadResult(w.Bytes()), V_E_INVALID_FORMAT);
    TiffWriter big(false);
    const uint32_t data2 = big.Blob(std::vector<uint8_t>(16, 0));
    // Here each row is just 65536 bytes, but the tile has exactly 2^32, which would become 0 in a
    // 32-bit size.
    big.Directory({{256, 3, {16}},
                   {257, 3, {16}},
                   {258, 3, {8}},
                   {259, 3, {5}},
                   {262, 3, {1}},
                   {322, 4, {65536}},
                   {323, 4, {65536}},
                   {324, 4, {data2}},
                   {325, 4, {16}}});
    EXPECT_EQ(ReadResult(big.Bytes()), V_E_INVALID_FORMAT);
}

TEST(TiffDecode, TruncatedSegments) {
    // An uncompressed strip that the stream does not hold.
    EXPECT_EQ(ReadResult(Grey(4, 4,
                              [](TiffWriter&, std::vector<Entry>& e) {
                                  // Only the offset is wrong. The byte count is still the 16 that
                                  // the layout asks for, so the size check passes and the end of
                                  // the stream decides.
                                  Set(e, {273, 4, {0xFFFF}});
                              })),
              V_E_END_OF_STREAM);
    // A compressed strip whose byte count passes the end.
    EXPECT_EQ(ReadResult(Grey(4, 4,
                              [](TiffWriter&, std::vector<Entry>& e) {
                                  Set(e, {259, 3, {32773}});
                                  // Compressed data has no expected size to compare with, so this
                                  // large count can only be refused against the length of the
                                  // stream.
                                  Set(e, {279, 4, {0x7FFFFFFF}});
                              })),
              V_E_END_OF_STREAM);
}

TEST(TiffDecode, DamagedCompressedDataLeavesZeros) {
    // PackBits that decodes only the first row of 4 x 3.
    TiffWriter w(false);
    // The header 3 announces four literal bytes, 9 8 7 6, and then the input ends with 8 of the 12
    // pixels still to come.
    const uint32_t data = w.Blob({3, 9, 8, 7, 6});
    w.Directory({{256, 3, {4}},
                 {257, 3, {3}},
                 {258, 3, {8}},
                 {259, 3, {32773}},
                 {262, 3, {1}},
                 {273, 4, {data}},
                 {279, 4, {5}}});
    VImage* image = nullptr;
    // Running out of compressed data isn't an error: the read succeeds and keeps what was decoded.
    // The other rows must be 0, so the memory they come from has to be cleared beforehand.
    ASSERT_EQ(tifftest::ReadFirst(w.Bytes(), &image), V_OK);
    EXPECT_EQ(Row(image, 0)[0], 9);
    EXPECT_EQ(Row(image, 0)[3], 6);
    for (uint32_t y = 1; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(Row(image, y)[x], 0);
        }
    }
    VImageFree(image);
}

TEST(TiffDecode, AllocationFailuresLeaveNothing) {
    // Each allocation of a read in turn fails; the read gives -4 and releases all it made
    // (the sanitizer build checks for leaks).
    const std::vector<uint8_t> bytes = Grey(5, 3, [](TiffWriter&, std::vector<Entry>& e) {
        // The value range and sample format tags are added so that the code reading them is part
        // of the run as well.
        Set(e, {340, 1, {2}});
        Set(e, {341, 1, {250}});
        Set(e, {339, 3, {1}});
    });
    bool succeeded = false;
    // n moves the failing allocation one further each time, until a read needs fewer than n and
    // succeeds. The limit of 100 only keeps a reader that never succeeds from looping for ever.
    for (uint32_t n = 1; n < 100 && !succeeded; ++n) {
        // Each round needs a new source, because a failed read has already moved along the chain.
        // It is opened before the failure is armed, so only Next is tested.
        tifftest::TiffSource source(bytes);
        ASSERT_EQ(source.OpenResult(), V_OK);
        VImage* image = nullptr;
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = source.Next(&image);
        // The failure is switched off before the checks, so that they and the cleanup run with
        // working allocation.
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            ExpectGreyPixels(image, 5, 3);
            succeeded = true;
        } else {
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
            EXPECT_EQ(image, nullptr);
        }
        VImageFree(image);
    }
    // Without this check the test would also pass if every round ended in V_E_OUT_OF_MEMORY.
    EXPECT_TRUE(succeeded);
}

// --- Decoders ---

TEST(TiffLzw, DecodesStringsAndTheCodeBeingDefined) {
    // Clear, A, B, 258 (AB), 260 (ABA, defined by this very code), EndOfInformation.
    const std::vector<uint8_t> stream =
        tifftest::PackCodes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}});
    uint8_t out[10];
    // The dots make untouched bytes visible, so each comparison also shows where the decoder
    // stopped.
    std::memset(out, '.', sizeof out);
    // The codes give A, B, AB and ABA, 7 bytes in all. Reading 258 defines 259 as BA. Code 260
    // isn't in the table when it arrives, so it stands for the string before it plus that string's
    // first byte: AB + A.
    ASSERT_EQ(VTiffLzwDecode(stream.data(), static_cast<uint32_t>(stream.size()), out, 10), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), "ABABABA...");
    // Without EndOfInformation the end of the input ends the segment.
    const std::vector<uint8_t> open = tifftest::PackCodes({{256, 9}, {65, 9}, {66, 9}, {258, 9}});
    std::memset(out, '.', sizeof out);
    ASSERT_EQ(VTiffLzwDecode(open.data(), static_cast<uint32_t>(open.size()), out, 10), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), "ABAB......");
    // A string that does not fit stops without writing it.
    std::memset(out, '.', sizeof out);
    // After A, B and AB four bytes are written, and ABA would end at 7 where 6 are allowed. The
    // two free bytes stay untouched, and the result is still V_OK.
    ASSERT_EQ(VTiffLzwDecode(stream.data(), static_cast<uint32_t>(stream.size()), out, 6), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), "ABAB......");
    // A code beyond the next code stops.
    const std::vector<uint8_t> bad = tifftest::PackCodes({{256, 9}, {65, 9}, {300, 9}, {66, 9}});
    std::memset(out, '.', sizeof out);
    // After a single code the next free one is 258, so 300 can't mean anything yet. Decoding ends
    // there with V_OK, and the valid 66 behind it isn't used.
    ASSERT_EQ(VTiffLzwDecode(bad.data(), static_cast<uint32_t>(bad.size()), out, 10), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), "A.........");
}

TEST(TiffLzw, CodeLengthGrowsOneCodeEarlyAndTheTableStopsAt4095) {
    // 253 single bytes define codes 258..510; after code 510 the codes are 10 bits long.
    std::vector<std::pair<uint32_t, uint32_t>> codes = {{256, 9}};
    std::string expected;
    for (uint32_t i = 0; i < 254; ++i) {
        // Single-byte codes are always valid, so the table can be filled with a known number of
        // strings without using any of them.
        codes.push_back({i % 2 == 0 ? 'x' : 'y', 9});
        expected += i % 2 == 0 ? 'x' : 'y';
    }
    // 254 codes add 253 strings: 258..510, so the next code is read with 10 bits.
    codes.push_back({'z', 10});
    expected += 'z';
    // Nothing marks a change of width in the data. If the decoder switched one code sooner or
    // later, it would misread both 'z' and this code.
    codes.push_back({257, 10});
    const std::vector<uint8_t> stream = tifftest::PackCodes(codes);
    std::vector<uint8_t> out(expected.size() + 4, '.');
    ASSERT_EQ(VTiffLzwDecode(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                             static_cast<uint32_t>(out.size())),
              V_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected + "....");

    // 5000 codes without a Clear: strings stop being added at 4095, nothing breaks.
    std::vector<std::pair<uint32_t, uint32_t>> many = {{256, 9}};
    uint32_t next = 258;
    for (uint32_t i = 0; i < 5000; ++i) {
        // Follows the decoder's next free code: 511, 1023 and 2047 are one less than the powers of
        // two, which is the early change. From 2047 on the width stays at 12.
        const uint32_t length = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        many.push_back({'q', length});
        // The first code after Clear has no string before it and so defines none. Counting stops
        // at 4096, after the 3838 strings from 258 to 4095.
        if (i > 0 && next < 4096) {
            ++next;
        }
    }
    const std::vector<uint8_t> long_stream = tifftest::PackCodes(many);
    std::vector<uint8_t> big(6000, 0);
    ASSERT_EQ(VTiffLzwDecode(long_stream.data(), static_cast<uint32_t>(long_stream.size()),
                             big.data(), static_cast<uint32_t>(big.size())),
              V_OK);
    // Each code stands for one byte, so exactly 5000 are expected, and the other 1000 bytes stay
    // 0. The codes after the table is full must still be decoded.
    EXPECT_EQ(std::count(big.begin(), big.end(), 'q'), 5000);
}

TEST(TiffPackBits, RunsLiteralsAndTheNoOpHeader) {
    const std::vector<uint8_t> source = {2, 'a', 'b', 'c', 0x80, 0xFD, 'z', 0, 'e'};
    uint8_t out[12];
    std::memset(out, '.', sizeof out);
    // The header 2 copies three literals and 0x80 does nothing. 0xFD is -3 and repeats 'z' 1 + 3 =
    // 4 times, and 0 copies one literal, which makes 8 bytes.
    ASSERT_EQ(VPackBitsDecode(source.data(), static_cast<uint32_t>(source.size()), out, 12), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), "abczzzze....");
    // A run that would pass the output's end stops without writing it.
    std::memset(out, '.', sizeof out);
    // After "abc" the run of four would end at 7 where 6 are allowed, so none of it is written.
    // The 'e' behind it would fit but isn't reached.
    ASSERT_EQ(VPackBitsDecode(source.data(), static_cast<uint32_t>(source.size()), out, 6), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), "abc.........");
    // A literal whose bytes the input lacks stops too.
    const std::vector<uint8_t> cut = {0, 'a', 5, 'b'};
    std::memset(out, '.', sizeof out);
    // The header 5 asks for six literals and only 'b' is left. The literal is dropped as a whole
    // rather than copied in part, and the result is still V_OK.
    ASSERT_EQ(VPackBitsDecode(cut.data(), 4, out, 12), V_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), "a...........");
}

} // namespace
