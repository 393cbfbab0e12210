#include "platform/Utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsEveryPlane) {
    const std::u16string text = u"fpdatabase \u00e9\u4e2d\U0001F600";
    const std::string narrow = platform::Utf16ToUtf8(text);
    EXPECT_EQ(narrow, "fpdatabase \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(platform::Utf8ToUtf16(narrow), text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
    // The expected literal is split because a hex escape takes in following hex digits: unsplit,
    // the letter a would join \xbd. The character after the stray surrogate must survive.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xDC00') + u"a"), "\xef\xbf\xbd"
                                                                          "a");
    EXPECT_EQ(platform::Utf8ToUtf16("\xff"), u"\ufffd");
    EXPECT_EQ(platform::Utf8ToUtf16("\xc0\x80"), u"\ufffd");     // overlong NUL
    EXPECT_EQ(platform::Utf8ToUtf16("\xe4\xb8"), u"\ufffd");     // truncated
    EXPECT_EQ(platform::Utf8ToUtf16("\xed\xa0\x80"), u"\ufffd"); // encoded surrogate
    EXPECT_EQ(platform::Utf8ToUtf16("a\xe4"
                                    "b"),
              u"a\ufffd"
              "b"); // lead byte cut short
}

TEST(Utf, ExactConversionRefusesUnpairedSurrogates) {
    std::string out = "kept";
    for (const std::u16string& text :
         {std::u16string(u"a") + u'\xD800', std::u16string(1, u'\xDC00') + u"a",
          std::u16string(u"\xDBFF\xDBFF\xDC00"), std::u16string(u"\xDFFF\xD800")}) {
        EXPECT_FALSE(platform::Utf16ToUtf8Exact(text, &out));
        EXPECT_EQ(out, "kept");
    }
    ASSERT_TRUE(platform::Utf16ToUtf8Exact(u"a\xFFFD\U0001F600", &out));
    EXPECT_EQ(out, "a\xef\xbf\xbd\xf0\x9f\x98\x80");
    ASSERT_TRUE(platform::Utf16ToUtf8Exact(u"", &out));
    EXPECT_EQ(out, "");
}

} // namespace
