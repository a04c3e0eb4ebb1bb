/*
 * Tokens, code-point ranges, conversions and the formatter of the support
 * library.
 */
#include "otHost/supportLib.h"
#include "takeText.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Feeds tables of inputs to a C string library and compares the returned text, indices and lengths
// with the expected ones. Strings that come back on the heap pass through Take or TakeWide, which
// copy and free them, so the expectations work on owned C++ strings. Take keeps a null apart as
// nullopt, while TakeWide turns null into empty text, so a null UTF-16 result is compared with
// nullptr directly. The token tests pass an index by pointer and carry it from call to call; a
// call that fails must leave it where it was.
std::u16string TakeWide(WCHAR *text)
{
   std::u16string copy;
   for (const WCHAR *p = text; p != NULL && *p != 0; p++) {
      copy += (char16_t)*p;
   }
   free(text);
   return copy;
}

/* ---- StrUtil_GetNextToken ---------------------------------------------- */

struct TokenCase {
   const char *text;
   const char *delimiters;
   // A byte offset into text, and not necessarily the start of a token: 9 in "documents 1 5" is
   // the space before "1".
   unsigned int index;
   // nullopt stands for a null return, which means that no token was left.
   std::optional<std::string> token;
   // After a token this is the offset just past its last byte, so the delimiter that ended it is
   // not consumed. Without a token it equals index.
   unsigned int indexAfter;
};

// The index stops on the delimiter, and the next call skips it as a leading one. Walking
// "documents 1 5" therefore gives 0, 9, 11 and 13: the call from 9 skips the space, takes the "1"
// at offset 10 and stops at 11.
TEST(StrUtilGetNextToken, TakesTheNextTokenAndMovesJustPastIt)
{
   const TokenCase cases[] = {
      {"documents 1 5", " ", 0, "documents", 9},
      {"documents 1 5", " ", 9, "1", 11},
      {"documents 1 5", " ", 11, "5", 13},
      {"   lead", " ", 0, "lead", 7},          /* leading delimiters skipped */
      {"a,;b", ",;", 1, "b", 4},               /* any of several delimiters */
      {"a,,b", ",", 0, "a", 1},
      {"word", "", 0, "word", 4},              /* no delimiters: the rest */
      {"trail   ", " ", 5, std::nullopt, 5},   /* only delimiters left */
      {"", " ", 0, std::nullopt, 0},           /* empty text */
      {"abc", " ", 3, std::nullopt, 3},        /* index at the terminator */
      {"x y", " ", 2, "y", 3},                 /* index inside the text */
   };
   for (const TokenCase &c : cases) {
      // The call writes through the pointer, so each row works on its own copy of the start index.
      unsigned int index = c.index;
      EXPECT_EQ(Take(StrUtil_GetNextToken(&index, c.text, c.delimiters)), c.token)
         << "\"" << c.text << "\" from " << c.index;
      EXPECT_EQ(index, c.indexAfter) << "\"" << c.text << "\" from " << c.index;
   }
}

/* What lies past the terminator is not the text's: a scan must stop there. */
TEST(StrUtilGetNextToken, NeverReadsPastTheTerminator)
{
   // The array goes on after the embedded NUL. From index 1 there are two spaces and then the
   // terminator; a scan that skipped on over it would answer "hidden".
   const char buffer[] = "x  \0hidden";
   unsigned int index = 1;
   EXPECT_EQ(Take(StrUtil_GetNextToken(&index, buffer, " ")), std::nullopt);
   EXPECT_EQ(index, 1u);

   /* A block of exactly the text's size: a memory checker sees any overread. */
   char *exact = static_cast<char *>(malloc(4));
   // The four bytes are a, b, the space and the terminator that the literal brings along.
   memcpy(exact, "ab ", 4);
   index = 0;
   EXPECT_EQ(Take(StrUtil_GetNextToken(&index, exact, " ")), "ab");
   // The index is now 2, so the scan passes the space and has to stop at offset 3, the last byte
   // of the block.
   EXPECT_EQ(Take(StrUtil_GetNextToken(&index, exact, " ")), std::nullopt);
   free(exact);
}

/* ---- StrUtil_GetNextUintToken ------------------------------------------ */

struct UintCase {
   const char *text;
   bool ok;
   // In the failing rows this is 77, the value the test stores before the call: a failure must not
   // touch the output.
   uint32_t value;
   // A failing row expects 0, the index the call started from, even where leading blanks were
   // scanned.
   unsigned int indexAfter;
};

// The whole token has to be decimal digits and fit in 32 bits. "12a" is refused rather than read
// as 12, and signs and the 0x prefix are refused as well, while leading zeros are accepted. In "
// 42 " one blank is skipped and two digits are read, which leaves the index at 3.
TEST(StrUtilGetNextUintToken, ReadsUnsigned32BitDecimalsOnly)
{
   const UintCase cases[] = {
      {"0", true, 0, 1},
      {"5 Media", true, 5, 1},
      {" 42 ", true, 42, 3},
      {"007", true, 7, 3},
      {"4294967295", true, 4294967295u, 10},
      {"4294967296", false, 77, 0},           /* one past the largest */
      {"99999999999999999999", false, 77, 0},
      {"-1", false, 77, 0},
      {"+1", false, 77, 0},
      {"12a", false, 77, 0},
      {"0x10", false, 77, 0},
      {"", false, 77, 0},                     /* missing */
      {"   ", false, 77, 0},
   };
   for (const UintCase &c : cases) {
      // No succeeding row expects 77, so a value left unwritten on success shows up too.
      uint32_t value = 77;
      unsigned int index = 0;
      EXPECT_EQ(StrUtil_GetNextUintToken(&value, &index, c.text, " "), c.ok) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(index, c.indexAfter) << c.text;
   }
}

TEST(StrUtilGetNextUintToken, ContinuesFromTheGivenIndex)
{
   // "desktop" fills offsets 0 to 6, so 7 is the space after it. Reading "1" moves the index to 9,
   // and reading "12" moves it to 12.
   const char *text = "desktop 1 12 my share";
   unsigned int index = 7;
   uint32_t flag = 0;
   uint32_t length = 0;
   // ASSERT rather than EXPECT, because the next read starts from the index this one leaves.
   ASSERT_TRUE(StrUtil_GetNextUintToken(&flag, &index, text, " "));
   ASSERT_TRUE(StrUtil_GetNextUintToken(&length, &index, text, " "));
   EXPECT_EQ(flag, 1u);
   EXPECT_EQ(length, 12u);
   EXPECT_EQ(index, 12u);
   // The failed read leaves the index at 12, so the free text "my share" can still be taken from
   // there.
   EXPECT_FALSE(StrUtil_GetNextUintToken(&length, &index, text, " "));   /* "my" */
   EXPECT_EQ(index, 12u);
}

/* ---- Code points ------------------------------------------------------- */

TEST(UnicodeLengthInCodePoints, CountsCharactersNotBytes)
{
   struct Case {
      const char *text;
      UnicodeIndex length;
   };
   // The escapes spell out UTF-8 bytes: "h\xC3\xA9llo" is six bytes but five code points. In
   // "a\xE0" the lead byte announces a three-byte sequence that never comes; it still counts as
   // one, which gives 2.
   const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},                   /* é: two bytes */
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},       /* 日本: three bytes each */
      {"\xF0\x9F\x98\x80!", 2},              /* an emoji: four bytes */
      {"a\xE0", 2},                          /* a truncated sequence counts once */
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Unicode_LengthInCodePoints(c.text), c.length) << c.text;
   }
}

// The comparison is held to its sign and not to a particular magnitude, so results are reduced to
// -1, 0 or 1 before they are compared.
int Sign(int value)
{
   return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

TEST(UnicodeCompareRange, ComparesCodePointRanges)
{
   struct Case {
      const char *a;
      // Start and length count code points, not bytes. A length of -1 reaches to the end of the
      // text.
      UnicodeIndex aStart, aLength;
      const char *b;
      UnicodeIndex bStart, bLength;
      bool ignoreCase;
      int sign;
   };
   // This root is 28 code points long: 2 backslashes, 11 for the host, 1 backslash and 14 for the
   // folder. A range of 28 therefore compares just the root part of a longer path and leaves
   // "\Media" out.
   const char *root = "\\\\tessel-host\\Shared Folders";
   // With case respected, "shared" sorts after "Shared" because 's' is 0x73 and 'S' is 0x53.
   // Ranges are clipped to the text: start 1 with length 10 in "abc" is "bc", and start 5 is an
   // empty range, equal to "". The literal for ÄBC is split because B and C are hex digits and
   // would otherwise be read as part of the escape.
   const Case cases[] = {
      {"\\\\tessel-host\\Shared Folders\\Media", 0, 28, root, 0, 28, false, 0},
      {"\\\\tessel-host\\shared folders\\Media", 0, 28, root, 0, 28, false, 1},
      {"\\\\tessel-host\\shared folders\\Media", 0, 28, root, 0, 28, true, 0},
      {"h\xC3\xA9llo", 0, 2, "h\xC3\xA9", 0, -1, false, 0},   /* é is one code point */
      {"h\xC3\xA9llo", 1, 1, "\xC3\xA9", 0, -1, false, 0},
      {"h\xC3\xA9llo", 2, -1, "llo", 0, -1, false, 0},
      {"\xC3\x84" "BC", 0, -1, "\xC3\xA4" "bc", 0, -1, true, 0},   /* ÄBC, äbc */
      {"abc", 0, -1, "abd", 0, -1, false, -1},
      {"abd", 0, -1, "abc", 0, -1, false, 1},
      {"ab", 0, -1, "abc", 0, -1, false, -1},                 /* a prefix is less */
      {"\xC3\xA9", 0, -1, "z", 0, -1, false, 1},              /* U+00E9 after U+007A */
      {"abc", 1, 10, "bc", 0, -1, false, 0},                  /* length past the end */
      {"abc", 5, -1, "", 0, -1, false, 0},                    /* start past the end */
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Sign(Unicode_CompareRange(c.a, c.aStart, c.aLength, c.b, c.bStart, c.bLength,
                                          c.ignoreCase)),
                c.sign)
         << c.a << " [" << c.aStart << "," << c.aLength << "] vs " << c.b;
   }
}

TEST(UnicodeFindSubstrInRange, AnswersTheCodePointIndexOrMinusOne)
{
   struct Case {
      const char *text;
      UnicodeIndex start, length;
      const char *part;
      // Counted from the beginning of text, not from start: searching "abcabc" from 1 answers 3,
      // not 2.
      UnicodeIndex index;
   };
   // "café" stands at code point 6, although the two-byte ï puts it at byte 7. A match must lie
   // wholly inside the range: the first four code points of "xxabc" are "xxab", so "abc" is not
   // found there. An empty part matches at once, at 0.
   const Case cases[] = {
      {"ottessel", 0, -1, "ottessel", 0},
      {"tools;ottessel;other", 0, -1, "ottessel", 6},
      {"na\xC3\xAFve caf\xC3\xA9", 0, -1, "caf\xC3\xA9", 6},  /* naïve café */
      {"abc", 0, -1, "d", -1},
      {"abc", 0, -1, "", 0},
      {"aaa", 0, -1, "aa", 0},
      {"abcabc", 1, -1, "abc", 3},                              /* from index 1 */
      {"abcabc", 0, 4, "abc", 0},
      {"xxabc", 0, 4, "abc", -1},                               /* cut by the range */
      {"", 0, -1, "x", -1},
   };
   for (const Case &c : cases) {
      // The part is passed with the range 0, -1, so the whole of it is searched for.
      EXPECT_EQ(Unicode_FindSubstrInRange(c.text, c.start, c.length, c.part, 0, -1), c.index)
         << "\"" << c.part << "\" in \"" << c.text << "\"";
   }
}

/* ---- Conversions --------------------------------------------------------- */

TEST(UnicodeConversion, Utf16RoundTripWithTerminator)
{
   const char *text = "h\xC3\xA9\xF0\x9F\x98\x80";   /* h é 😀 */
   WCHAR *wide = static_cast<WCHAR *>(Unicode_GetAllocBytes(text, STRING_ENCODING_UTF16_LE));
   ASSERT_NE(wide, nullptr);
   // U+1F600 lies above the 16-bit range and becomes a surrogate pair. Less 0x10000 it is 0xF600,
   // whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
   const WCHAR expected[] = {0x68, 0xE9, 0xD83D, 0xDE00, 0};
   // sizeof takes in the final 0, so the terminator is checked along with the four units.
   EXPECT_EQ(memcmp(wide, expected, sizeof(expected)), 0);
   EXPECT_EQ(Take(Unicode_AllocWithLength(wide, -1, STRING_ENCODING_UTF16_LE)), text);
   free(wide);
}

TEST(UnicodeConversion, InvalidInputGivesNull)
{
   EXPECT_EQ(Unicode_GetAllocBytes("bad \xFF byte", STRING_ENCODING_UTF16_LE), nullptr);
   EXPECT_EQ(Unicode_GetAllocBytes(NULL, STRING_ENCODING_UTF16_LE), nullptr);
   // 0xD800 opens a surrogate pair, but 0x62 cannot close it, so there is no code point to
   // convert.
   const WCHAR loneSurrogate[] = {0x61, 0xD800, 0x62, 0};
   EXPECT_EQ(Take(Unicode_AllocWithLength(loneSurrogate, -1, STRING_ENCODING_UTF16_LE)),
             std::nullopt);
   // UTF-8 input is validated as well, even though it needs no change of encoding.
   EXPECT_EQ(Take(Unicode_AllocWithLength("bad \xFF", -1, STRING_ENCODING_UTF8)), std::nullopt);
}

TEST(UnicodeConversion, LengthBoundsTheBuffer)
{
   // The length counts bytes, not units: 4 bytes are two 16-bit units, hence "ab". A length of 0
   // gives an empty string rather than null, and -1 reads up to the terminator.
   const WCHAR wide[] = {0x61, 0x62, 0x63, 0x64, 0};
   EXPECT_EQ(Take(Unicode_AllocWithLength(wide, 4, STRING_ENCODING_UTF16_LE)), "ab");
   EXPECT_EQ(Take(Unicode_AllocWithLength(wide, 0, STRING_ENCODING_UTF16_LE)), "");
   EXPECT_EQ(Take(Unicode_AllocWithLength("abcdef", 3, STRING_ENCODING_UTF8)), "abc");
   EXPECT_EQ(Take(Unicode_AllocWithLength("abc", -1, STRING_ENCODING_UTF8)), "abc");
}

/* ---- The formatter -------------------------------------------------------- */

TEST(UnicodeFormat, FormatsTheUsualConversions)
{
   const WCHAR key[] = {'K', 0xE9, 'y', 0};
   struct Case {
      std::optional<std::string> actual;
      std::string expected;
   };
   // The h modifiers narrow the argument: 257 as an unsigned char and 65537 as a short are both 1.
   // For %S, width and precision count characters, so "%.2S" keeps K and é, which are three UTF-8
   // bytes, and "%5S" pads the three characters of key with two blanks. The null arguments are
   // cast because a variadic call cannot give a bare NULL the pointer type the conversion reads.
   const Case cases[] = {
      {Take(Unicode_Format("%s\\%s", "\\\\tessel-host\\Shared Folders", "Media")),
       "\\\\tessel-host\\Shared Folders\\Media"},
      {Take(Unicode_Format("%d %i %u", -5, 7, 4000000000u)), "-5 7 4000000000"},
      {Take(Unicode_Format("%x %X %#x %o", 255u, 255u, 255u, 8u)), "ff FF 0xff 10"},
      {Take(Unicode_Format("[%5d|%-5d|%05d|%+d]", 42, 42, 42, 42)), "[   42|42   |00042|+42]"},
      {Take(Unicode_Format("[%*d|%-*d]", 4, 7, 3, 8)), "[   7|8  ]"},
      {Take(Unicode_Format("%ld %lu %lld %zu", -1L, 3UL, 1LL << 40, (size_t)12)),
       "-1 3 1099511627776 12"},
      {Take(Unicode_Format("%hhu %hd", 257, 65537)), "1 1"},
      {Take(Unicode_Format("%c%c", 'o', 'k')), "ok"},
      {Take(Unicode_Format("[%.2s|%6s|%-4s]", "abcdef", "ab", "cd")), "[ab|    ab|cd  ]"},
      {Take(Unicode_Format("%.3f %e", 1.5, 100.0)), "1.500 1.000000e+02"},
      {Take(Unicode_Format("100%%")), "100%"},
      {Take(Unicode_Format("%s", (const char *)NULL)), "(null)"},
      {Take(Unicode_Format("%S|%ls|%.2S|%5S", key, key, key, key)),
       "K\xC3\xA9y|K\xC3\xA9y|K\xC3\xA9|  K\xC3\xA9y"},
      {Take(Unicode_Format("%S", (const WCHAR *)NULL)), "(null)"},
      {Take(Unicode_Format("0x%x", (unsigned int)0x80070005)), "0x80070005"},
      {Take(Unicode_Format("no conversions")), "no conversions"},
      {Take(Unicode_Format("")), ""},
   };
   for (const Case &c : cases) {
      // An optional without a value is unequal to any string, so a null result fails even in the
      // row that expects "".
      EXPECT_EQ(c.actual, c.expected);
   }
}

TEST(UnicodeFormat, InvalidUtf16ArgumentFailsTheWholeString)
{
   // A low surrogate with no high one before it. The result must be null as a whole, not "x " or a
   // text with a replacement character.
   const WCHAR loneSurrogate[] = {0xDC00, 0};
   EXPECT_EQ(Take(Unicode_Format("x %S y", loneSurrogate)), std::nullopt);
}

TEST(StrAswprintf, FormatsUtf16FromAUtf16Format)
{
   size_t length = 0;
   // In a UTF-16 format %S takes UTF-16 text, while %s still takes a char string.
   EXPECT_EQ(TakeWide(Str_Aswprintf(&length, TU_W("%S%S"), TU_W("Ostrel Shared Folders"),
                                    TU_W(".lnk"))),
             u"Ostrel Shared Folders.lnk");
   // 21 units for the name and 4 for ".lnk"; the terminator is not counted.
   EXPECT_EQ(length, 25u);
   EXPECT_EQ(TakeWide(Str_Aswprintf(NULL, TU_W("%S = %d (%s)"), TU_W("M\u00FAsica"), 5, "utf-8")),
             u"M\u00FAsica = 5 (utf-8)");
   EXPECT_EQ(TakeWide(Str_Aswprintf(NULL, TU_W("\U0001F600 %S"), TU_W("\u65E5"))),
             u"\U0001F600 \u65E5");
}

TEST(StrAswprintf, InvalidArgumentGivesNull)
{
   const WCHAR loneSurrogate[] = {0xD800, 0};
   // Compared as a raw pointer because TakeWide would make null look like an empty string.
   EXPECT_EQ(Str_Aswprintf(NULL, TU_W("%S"), loneSurrogate), nullptr);
   EXPECT_EQ(Str_Aswprintf(NULL, TU_W("%s"), "bad \xFF"), nullptr);
}

}  // namespace
