// A host translation unit that includes only the stream contract header: the stream
// interfaces in slot order, the four-character codes, result and command codes.
#include <lumivex/capture_stream.h>

#include <gtest/gtest.h>

#include "public_headers_slots.h"

namespace {

// The recorders implement the stream, control, property, filter and owner interfaces, and
// SlotNames walks their virtual tables to recover the method order, which the first test compares
// with written lists. The second test holds the header's constants to literal numbers and its two
// record types to fixed sizes. Hosts built separately rely on both, so a changed number or order
// here means a changed binary interface.
struct StreamExRec : ICaptureStreamEx {
  using Interface = ICaptureStreamEx;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE Init() override LVX_RECORD(Init)
  HRESULT STDMETHODCALLTYPE Start() override LVX_RECORD(Start)
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord**) override LVX_RECORD(LockFrame)
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override LVX_RECORD(UnlockFrame)
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo*) override LVX_RECORD(GetStreamInfo)
};

struct ControlRec : ICaptureStreamControl {
  using Interface = ICaptureStreamControl;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE Control(uint32_t, void*) override LVX_RECORD(Control)
};

struct PropertyRec : ICaptureStreamProperty {
  using Interface = ICaptureStreamProperty;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetProperty(uint32_t, void*) override LVX_RECORD(GetProperty)
};

struct FilterRec : ICaptureFilterEx {
  using Interface = ICaptureFilterEx;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE SetSrcStream(ICaptureStreamEx*) override LVX_RECORD(SetSrcStream)
  HRESULT STDMETHODCALLTYPE GetOutStream(ICaptureStreamEx**) override LVX_RECORD(GetOutStream)
};

struct OwnerRec : ICaptureStreamOwner {
  using Interface = ICaptureStreamOwner;
  const char* last = nullptr;
  LVX_RECORD_IUNKNOWN
  HRESULT STDMETHODCALLTYPE AttachOwner(ILumivexOwn*) override LVX_RECORD(AttachOwner)
  HRESULT STDMETHODCALLTYPE DetachOwner(ILumivexOwn*) override LVX_RECORD(DetachOwner)
};

using Names = std::vector<std::string>;

TEST(PublicHeadersTest, StreamInterfaceSlotOrder) {
  const Names base = {"QueryInterface", "AddRef", "Release"};
  // Copies base on each call, so every expected list starts again from the three IUnknown names.
  auto with = [&](Names more) {
    Names all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // 3 inherited slots + 5 own = 8; a method added to the interface needs a recorder override, a
  // name here and a higher count.
  EXPECT_EQ(SlotNames<StreamExRec>(8),
            with({"Init", "Start", "LockFrame", "UnlockFrame", "GetStreamInfo"}));
  EXPECT_EQ(SlotNames<ControlRec>(4), with({"Control"}));
  EXPECT_EQ(SlotNames<PropertyRec>(4), with({"GetProperty"}));
  EXPECT_EQ(SlotNames<FilterRec>(5), with({"SetSrcStream", "GetOutStream"}));
  EXPECT_EQ(SlotNames<OwnerRec>(5), with({"AttachOwner", "DetachOwner"}));
}

TEST(PublicHeadersTest, StreamCodes) {
  struct FourCC {
    uint32_t code;
    uint32_t value;
  };
  // The first letter sits in the lowest byte: 0x47504A4D holds 4D, 4A, 50, 47 from the low end,
  // which is M, J, P, G.
  const FourCC kCodes[] = {{FOURCC_BGRA, 0x41524742u}, {FOURCC_ARGB, 0x42475241u},
                           {FOURCC_MJPG, 0x47504A4Du}, {FOURCC_RB10, 0x30314252u}};
  for (const FourCC& c : kCodes) EXPECT_EQ(c.code, c.value);
  // Names that differ only in letter case must stay separate codes.
  EXPECT_NE(FOURCC_yuv2, FOURCC_YUV2);

  // Both of these results are positive, so FAILED is false for them; a caller has to compare with
  // the exact code to tell them from S_OK.
  EXPECT_EQ(CAPTURE_S_NOTHING_TO_FORWARD, 1);
  EXPECT_EQ(CAPTURE_S_NOT_READY, 1010);
  // The top bit is set, so the code is negative as a signed HRESULT; the cast compares its bit
  // pattern with the unsigned literal.
  EXPECT_EQ((uint32_t)CAPTURE_E_DEVICE_BUSY, 0x88080001u);
  const uint32_t kCommands[] = {CAPTURE_CMD_STOP, CAPTURE_CMD_STOP_SIGNAL_3,
                                CAPTURE_CMD_STOP_SIGNAL_4, CAPTURE_CMD_PROBE,
                                CAPTURE_CMD_PACED_PULL, CAPTURE_CMD_SET_FRAMERATE};
  const uint32_t kValues[] = {1u, 3u, 4u, 0x10009u, 0x30000u, 0x30008u};
  // Commands and values are paired by index, so a new command needs an entry at the same position
  // in both arrays and a higher bound than 6.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kCommands[i], kValues[i]);
  EXPECT_EQ(STREAMINFO_TOPDOWN_MARK, 888888u);
  EXPECT_EQ(CAPTURE_PROPERTY_BLOCK_SIZE, 4096);
  static_assert(sizeof(StreamInfo) == 2288 && sizeof(FrameRecord) == 144, "record sizes");
}

}  // namespace
