// The player's interfaces, its class GUID and the host callbacks.
//
// Threads: any host thread may call the methods, several at once; OnStreamReady may come from
// the source's own thread. Stop and the last Release wait for the player's worker thread to
// end when called from a host thread.
//
// From inside a callback (or a source's LockFrame the player called), that is on the worker
// thread, nothing waits for the worker:
// - Init, AddView, RemoveView, RemoveAllViews, SetCallback, SetShowCallback, SetOrigCallback,
//   AddRef and Release may be called and complete as usual; a view added or removed from the
//   show callback takes effect from the next frame.
// - Stop answers 0 and only tells the worker to end once the callback has returned; the host's
//   next Stop from its own thread (or the last Release) stops the stream.
// - The last Release answers 0 at once; the rest of the frame calls no callback, and the player
//   goes once the callback has returned.
// - SetCaptureStream, Start and OnStreamReady answer 0x80004005 with a warning line and change
//   nothing; call them from a host thread.
//
// Callbacks run on the player's worker thread. The orig callback runs before a frame is drawn,
// the show callback after every window has drawn it, while AddView and RemoveView wait. Frame
// callbacks get 32-bit BGRA pixels, rows of width * 4 bytes without gaps, first row = the row
// the views show at the top; the pixels are valid only during the call. A frame shown in place
// stays locked in its producer until the callbacks return, so they must return quickly.
#ifndef LUMIVEX_PLAYER_H
#define LUMIVEX_PLAYER_H

#include "capture_stream.h"
#include "lvx_types.h"

// Message sent through the message callback when the camera could not be started because it
// is in use: first value = the failing start result as an unsigned 32-bit number, second 0.
#define CAPTURE_MESSAGE_WEBCAM_OCCUPIED 6u

typedef void (*LumivexMessageCallback)(void* pUserData, uint32_t nMessage, uint32_t nValue1,
                                       uint32_t nValue2);
typedef void (*LumivexFrameCallback)(void* pUserData, int32_t nWidth, int32_t nHeight,
                                     const uint8_t* pPixels);

// {74B913AA-F345-479E-824C-3D82904621B3}
inline constexpr CLSID CLSID_Lumivex = {
    0x74b913aa, 0xf345, 0x479e, {0x82, 0x4c, 0x3d, 0x82, 0x90, 0x46, 0x21, 0xb3}};

// {4DA71201-F440-4992-8A0A-692B52FC4C2E}
inline constexpr IID IID_ILumivex = {
    0x4da71201, 0xf440, 0x4992, {0x8a, 0x0a, 0x69, 0x2b, 0x52, 0xfc, 0x4c, 0x2e}};
struct ILumivex : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                      // slot 3
  virtual HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown* pSource) = 0;         // slot 4
  virtual HRESULT STDMETHODCALLTYPE AddView(HWND hWnd, uint32_t* pnViewId) = 0;      // slot 5
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;                                     // slot 6
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                      // slot 7
  virtual HRESULT STDMETHODCALLTYPE RemoveView() = 0;                                // slot 8
  virtual HRESULT STDMETHODCALLTYPE RemoveAllViews() = 0;                            // slot 9

 protected:
  ~ILumivex() = default;
};

// {0F2AF782-7893-40E4-BCCD-CF2E7604AE3E}
inline constexpr IID IID_ILumivexCallback = {
    0x0f2af782, 0x7893, 0x40e4, {0xbc, 0xcd, 0xcf, 0x2e, 0x76, 0x04, 0xae, 0x3e}};
struct ILumivexCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetCallback(LumivexMessageCallback fn, void* pUser) = 0;

 protected:
  ~ILumivexCallback() = default;
};

// {FB79EAD0-AD20-44C4-A834-9D8BD5F50FC7}
inline constexpr IID IID_ILumivexShowCallback = {
    0xfb79ead0, 0xad20, 0x44c4, {0xa8, 0x34, 0x9d, 0x8b, 0xd5, 0xf5, 0x0f, 0xc7}};
struct ILumivexShowCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetShowCallback(LumivexFrameCallback fn, void* pUser) = 0;

 protected:
  ~ILumivexShowCallback() = default;
};

// {677B86E7-620F-4736-956C-286098A001B1}
inline constexpr IID IID_ILumivexOrigCallback = {
    0x677b86e7, 0x620f, 0x4736, {0x95, 0x6c, 0x28, 0x60, 0x98, 0xa0, 0x01, 0xb1}};
struct ILumivexOrigCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOrigCallback(LumivexFrameCallback fn, void* pUser) = 0;

 protected:
  ~ILumivexOrigCallback() = default;
};

// {AD989F91-AE5F-4E6B-A8D1-2DAEC4981996}
inline constexpr IID IID_ILumivexOwn = {
    0xad989f91, 0xae5f, 0x4e6b, {0xa8, 0xd1, 0x2d, 0xae, 0xc4, 0x98, 0x19, 0x96}};
struct ILumivexOwn : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStreamReady() = 0;  // slot 3

 protected:
  ~ILumivexOwn() = default;
};

#endif  // LUMIVEX_PLAYER_H
