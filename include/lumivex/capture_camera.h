// The camera adapter's configuration interface and class GUID. The adapter also answers
// ICaptureStreamEx, ICaptureStreamProperty and ICaptureStreamControl.
#ifndef LUMIVEX_CAPTURE_CAMERA_H
#define LUMIVEX_CAPTURE_CAMERA_H

#include "lvx_types.h"

// {619D5889-7515-44DE-9C31-6789253F8BA9}
inline constexpr CLSID CLSID_CaptureCamera = {
    0x619d5889, 0x7515, 0x44de, {0x9c, 0x31, 0x67, 0x89, 0x25, 0x3f, 0x8b, 0xa9}};

// {D495A979-048C-4A0E-85A9-7D6C931EF926}
inline constexpr IID IID_ICaptureCamera = {
    0xd495a979, 0x048c, 0x4a0e, {0x85, 0xa9, 0x7d, 0x6c, 0x93, 0x1e, 0xf9, 0x26}};
struct ICaptureCamera : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown* pStream) = 0;  // slot 3
  // The output format and size; 0 x 0 (or a size with a zero) is the source's size. A code the
  // converter has no conversion to (one outside its twelve, such as MJPG or I420), a negative
  // size, or a size whose frames exceed 32-bit byte counts answers E_INVALIDARG and keeps the
  // earlier settings.
  virtual HRESULT STDMETHODCALLTYPE SetOutInfo(uint32_t nFourCC, int32_t nWidth,
                                               int32_t nHeight) = 0;          // slot 4

 protected:
  ~ICaptureCamera() = default;
};

#endif  // LUMIVEX_CAPTURE_CAMERA_H
