// A host translation unit that includes only the camera adapter's and the colour converter's
// headers: their configuration interfaces in slot order.
#include <lumivex/capture_camera.h>
#include <lumivex/color_converter_filter.h>

#include <gtest/gtest.h>

#include "public_headers_slots.h"

namespace {

// Pins the vtable order of two configuration interfaces: each recorder overrides its interface's
// methods with recording bodies, and the test compares the names SlotNames returns with the
// expected order. Built hosts call by slot position, so a reordered method would break them
// without any compile error.
struct CameraRec : ICaptureCamera {
  using Interface = ICaptureCamera;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown*) override LVX_RECORD(SetCaptureStream)
  HRESULT STDMETHODCALLTYPE SetOutInfo(uint32_t, int32_t, int32_t) override
      LVX_RECORD(SetOutInfo)
};

// The order of these overrides has no effect on the result, since an override takes the slot its
// interface declared.
struct ConverterRec : IColorConverterFilter {
  using Interface = IColorConverterFilter;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetOutFourCC(uint32_t) override LVX_RECORD(SetOutFourCC)
  HRESULT STDMETHODCALLTYPE SetOutSize(int32_t, int32_t) override LVX_RECORD(SetOutSize)
  HRESULT STDMETHODCALLTYPE SetOutFlip(uint32_t) override LVX_RECORD(SetOutFlip)
  HRESULT STDMETHODCALLTYPE SetCropRect(const RECT*) override LVX_RECORD(SetCropRect)
};

TEST(PublicHeadersTest, CameraAndConverterSlotOrder) {
  EXPECT_EQ(SlotNames<CameraRec>(5),
            (std::vector<std::string>{"QueryInterface", "AddRef", "Release", "SetCaptureStream",
                                      "SetOutInfo"}));
  // Slots 0 to 2 are IUnknown's and 3 to 6 the four setters, hence 7; a method added to the
  // interface changes both count and list.
  EXPECT_EQ(SlotNames<ConverterRec>(7),
            (std::vector<std::string>{"QueryInterface", "AddRef", "Release", "SetOutFourCC",
                                      "SetOutSize", "SetOutFlip", "SetCropRect"}));
}

}  // namespace
