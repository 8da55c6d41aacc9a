// A host translation unit that includes only the base types header: the COM identifiers and
// result codes with their Windows values, and the IUnknown and IClassFactory slot order.
#include <lumivex/lvx_types.h>

#include <string.h>

#include <gtest/gtest.h>

#include "public_headers_slots.h"

namespace {

// One recorder checks the IClassFactory slot order through SlotNames, and the remaining tests
// compare identifiers, result codes, type sizes and four-character codes with literal values. A
// host and the library must agree on these bit for bit, so the expectations are spelled out rather
// than taken from the header.
struct ClassFactoryRec : IClassFactory {
  using Interface = IClassFactory;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override
      LVX_RECORD(CreateInstance)
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override LVX_RECORD(LockServer)
};

TEST(PublicHeadersTest, ComIdentifiersHaveTheirWindowsValues) {
  // {00000000-0000-0000-C000-000000000046} and {00000001-0000-0000-C000-000000000046}, in
  // their 16-byte memory form.
  const uint8_t kUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  // The leading 32-bit field is stored low byte first, so 00000001 becomes 1, 0, 0, 0, while the
  // last eight bytes keep their written order.
  const uint8_t kFactory[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
  EXPECT_EQ(memcmp(&IID_IUnknown, kUnknown, 16), 0);
  EXPECT_EQ(memcmp(&IID_IClassFactory, kFactory, 16), 0);
  EXPECT_TRUE(IsEqualGUID(IID_IUnknown, IID_IUnknown));
  EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IClassFactory));
}

TEST(PublicHeadersTest, ResultCodes) {
  struct Case {
    HRESULT code;
    uint32_t value;
  };
  const Case kCases[] = {
      {S_OK, 0},
      {E_NOINTERFACE, 0x80004002u},
      {E_POINTER, 0x80004003u},
      {E_FAIL, 0x80004005u},
      {E_OUTOFMEMORY, 0x8007000Eu},
      {CLASS_E_NOAGGREGATION, 0x80040110u},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ((uint32_t)c.code, c.value);
    // Each nonzero value in the table has its top bit set, so FAILED must hold exactly for those;
    // a nonzero success code would not fit this check.
    EXPECT_EQ(FAILED(c.code), c.value != 0);
  }
  // On 64-bit Linux a plain long has 8 bytes, so LONG and ULONG cannot simply be long there.
  static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(LONG) == 4 &&
                    sizeof(DWORD) == 4 && sizeof(BOOL) == 4,
                "32-bit integer types");
  static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(RECT) == 16, "Windows layouts");
}

TEST(PublicHeadersTest, FourCharacterCodesAreInMemoryOrder) {
  const char bytes[4] = {'B', 'G', 'R', 'A'};
  uint32_t fromMemory;
  memcpy(&fromMemory, bytes, 4);
  EXPECT_EQ(LvxFourCC('B', 'G', 'R', 'A'), fromMemory);
  EXPECT_EQ(LvxFourCC('B', 'G', 'R', 'A'), 0x41524742u);
  // Where char is signed, '\xFF' is -1 and would spread ones over the upper bytes unless narrowed
  // to 8 bits first.
  EXPECT_EQ(LvxFourCC('\xFF', 0, 0, '\x80'), 0x800000FFu);
}

TEST(PublicHeadersTest, ClassFactorySlotOrder) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(SlotNames<ClassFactoryRec>(5),
            (std::vector<std::string>{"QueryInterface", "AddRef", "Release", "CreateInstance",
                                      "LockServer"}));
}

}  // namespace
