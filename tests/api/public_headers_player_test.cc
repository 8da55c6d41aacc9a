// A host translation unit that includes only the player header: the player's interfaces in
// slot order, the message code and the callback types.
#include <lumivex/player.h>

#include <type_traits>

#include <gtest/gtest.h>

#include "public_headers_slots.h"

namespace {

// Each recorder overrides the methods of one player interface with bodies that store the method's
// own name in last. SlotNames calls the recorder's virtual table entry by entry and collects those
// names, and the first test compares them with the order written out here, so two swapped methods
// in the header show up as a mismatch. The second test pins a message code and, at compile time,
// the callback signatures.
struct PlayerRec : ILumivex {
  using Interface = ILumivex;
  // SlotNames sets this to null before each call and reads it afterwards, so a slot that notes no
  // name yields "(nothing)" rather than the name left by the slot before.
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE Init() override LVX_RECORD(Init)
  HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown*) override LVX_RECORD(SetCaptureStream)
  HRESULT STDMETHODCALLTYPE AddView(HWND, uint32_t*) override LVX_RECORD(AddView)
  HRESULT STDMETHODCALLTYPE Start() override LVX_RECORD(Start)
  HRESULT STDMETHODCALLTYPE Stop() override LVX_RECORD(Stop)
  HRESULT STDMETHODCALLTYPE RemoveView() override LVX_RECORD(RemoveView)
  HRESULT STDMETHODCALLTYPE RemoveAllViews() override LVX_RECORD(RemoveAllViews)
};

struct CallbackRec : ILumivexCallback {
  using Interface = ILumivexCallback;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetCallback(LumivexMessageCallback, void*) override
      LVX_RECORD(SetCallback)
};

struct ShowRec : ILumivexShowCallback {
  using Interface = ILumivexShowCallback;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetShowCallback(LumivexFrameCallback, void*) override
      LVX_RECORD(SetShowCallback)
};

struct OrigRec : ILumivexOrigCallback {
  using Interface = ILumivexOrigCallback;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetOrigCallback(LumivexFrameCallback, void*) override
      LVX_RECORD(SetOrigCallback)
};

struct OwnRec : ILumivexOwn {
  using Interface = ILumivexOwn;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE OnStreamReady() override LVX_RECORD(OnStreamReady)
};

using Names = std::vector<std::string>;

TEST(PublicHeadersTest, PlayerInterfaceSlotOrder) {
  // IUnknown's three methods head each of these tables, so an expected list is this prefix plus
  // the interface's own methods.
  const Names base = {"QueryInterface", "AddRef", "Release"};
  auto with = [&](Names more) {
    Names all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Three inherited slots plus seven of its own make 10. The count must not exceed the real table,
  // because SlotNames calls whatever pointer it finds at each index.
  EXPECT_EQ(SlotNames<PlayerRec>(10), with({"Init", "SetCaptureStream", "AddView", "Start",
                                            "Stop", "RemoveView", "RemoveAllViews"}));
  EXPECT_EQ(SlotNames<CallbackRec>(4), with({"SetCallback"}));
  EXPECT_EQ(SlotNames<ShowRec>(4), with({"SetShowCallback"}));
  EXPECT_EQ(SlotNames<OrigRec>(4), with({"SetOrigCallback"}));
  EXPECT_EQ(SlotNames<OwnRec>(4), with({"OnStreamReady"}));
}

TEST(PublicHeadersTest, PlayerMessageAndCallbackTypes) {
  EXPECT_EQ(CAPTURE_MESSAGE_WEBCAM_OCCUPIED, 6u);
  static_assert(std::is_same<LumivexMessageCallback,
                             void (*)(void*, uint32_t, uint32_t, uint32_t)>::value,
                "message callback");
  static_assert(std::is_same<LumivexFrameCallback,
                             void (*)(void*, int32_t, int32_t, const uint8_t*)>::value,
                "frame callback");
}

}  // namespace
