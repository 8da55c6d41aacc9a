// The colour converter's configuration interface. Target code, size and flip are set before
// the converter's Start; the crop rectangle may change at any time (it is read per frame).
#ifndef LUMIVEX_COLOR_CONVERTER_FILTER_H
#define LUMIVEX_COLOR_CONVERTER_FILTER_H

#include "lvx_types.h"

// {5478B39F-EEF7-4815-9114-1FBC1A04F995}
inline constexpr IID IID_IColorConverterFilter = {
    0x5478b39f, 0xeef7, 0x4815, {0x91, 0x14, 0x1f, 0xbc, 0x1a, 0x04, 0xf9, 0x95}};
struct IColorConverterFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOutFourCC(uint32_t nFourCC) = 0;            // slot 3
  virtual HRESULT STDMETHODCALLTYPE SetOutSize(int32_t nWidth, int32_t nHeight) = 0;  // slot 4
  virtual HRESULT STDMETHODCALLTYPE SetOutFlip(uint32_t bFlip) = 0;                 // slot 5
  // Left, top, right, bottom in source pixels; right and bottom inclusive.
  virtual HRESULT STDMETHODCALLTYPE SetCropRect(const RECT* pRect) = 0;             // slot 6

 protected:
  ~IColorConverterFilter() = default;
};

#endif  // LUMIVEX_COLOR_CONVERTER_FILTER_H
