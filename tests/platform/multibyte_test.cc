// MultiByteToWideChar over the system code page (UTF-8 here).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

constexpr wchar_t kBad = 0xFFFD;
constexpr wchar_t kUnwritten = 0x5A5A;

struct Case {
  const char* name;
  std::string bytes;         // input, taken with its explicit length
  std::wstring expected;     // the wide characters
};

// Every case converted with an explicit length, into a buffer pre-filled so that a character
// written past the result shows.
TEST(MultiByteToWideCharTest, DecodesWellFormedAndReplacesMalformed) {
  const Case kCases[] = {
      {"ascii", "BGRA", L"BGRA"},
      {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", std::wstring(1, (wchar_t)0x1F600)},
      {"highest code point", "\xF4\x8F\xBF\xBF", std::wstring(1, (wchar_t)0x10FFFF)},
      {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"two continuations", "\x80\xBF", std::wstring(2, kBad)},
      {"lead without continuation", "\xC3(", L"\uFFFD("},
      {"truncated at the end", "ok\xE2\x82", L"ok\uFFFD"},
      {"truncated four-byte", "\xF0\x9F\x98", std::wstring(1, kBad)},
      {"overlong NUL", "\xC0\x80", std::wstring(2, kBad)},
      {"overlong slash", "\xC1\xAF", std::wstring(2, kBad)},
      {"overlong three-byte", "\xE0\x80\xAF", std::wstring(3, kBad)},
      {"overlong four-byte", "\xF0\x80\x80\xAF", std::wstring(4, kBad)},
      {"surrogate", "\xED\xA0\x80", std::wstring(3, kBad)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::wstring(4, kBad)},
      {"F5 lead", "\xF5\x80\x80\x80", std::wstring(4, kBad)},
      {"FF byte", "x\xFFy", L"x\uFFFDy"},
      {"bad byte inside a sequence", "\xE2\x82(", L"\uFFFD("},
      {"valid after malformed", "\xE2\x28\xA1", L"\uFFFD(\uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int len = (int)c.bytes.size();
    // The size query gives the number of characters.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), len, nullptr, 0),
              (int)c.expected.size());
    std::vector<wchar_t> out(c.expected.size() + 4, kUnwritten);
    int n = MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), len, out.data(), (int)out.size());
    EXPECT_EQ(n, (int)c.expected.size());
    if (n < 0) continue;  // the call never writes past out.size()
    EXPECT_EQ(std::wstring(out.data(), n), c.expected);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], kUnwritten) << "index " << i;
  }
}

// With length -1 the input ends at its zero byte, and the zero is converted too.
TEST(MultiByteToWideCharTest, MinusOneLengthIncludesTheTerminator) {
  const char* src = "RB10\xC3\xA9";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, src, -1, nullptr, 0), 6);
  wchar_t out[8];
  for (wchar_t& w : out) w = kUnwritten;
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, src, -1, out, 8), 6);
  EXPECT_EQ(std::wstring(out, 6), std::wstring(L"RB10\u00E9\0", 6));
  EXPECT_EQ(out[6], kUnwritten);
  // An empty string is just its terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, out, 8), 1);
  EXPECT_EQ(out[0], L'\0');
}

// Bad arguments and a buffer that is too small give 0.
TEST(MultiByteToWideCharTest, FailuresGiveZero) {
  wchar_t out[3] = {kUnwritten, kUnwritten, kUnwritten};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, out, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, out, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -2, out, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, out, -1), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 3), 0);
  EXPECT_EQ(out[0], kUnwritten);
  // Two characters fit, the third does not: the call fails and writes nothing past the buffer.
  wchar_t small[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(small[2], kUnwritten);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 3), 0);
  EXPECT_EQ(small[3], kUnwritten);
}

}  // namespace
