// The chain the player builds behind a source, and who holds which reference afterwards.
#include "player/player_chain.h"

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/test_patterns.h"
#include "stream/stream_info.h"

namespace {

// The count a stream's object has, read by one AddRef and its Release.
ULONG CountOf(ICaptureStreamEx* p) {
  p->AddRef();
  return p->Release();
}

bool RefuseAll(size_t) { return false; }

}  // namespace

// Each source code gets its one filter (or none); the caller's reference moves into the chain,
// each filter holds its source, and the end holds the only reference on its filter, so
// releasing the end gives the source back with the host's reference alone.
TEST(PlayerChainTest, EachCodeGetsItsFilterAndTheReferencesMove) {
  struct Case {
    uint32_t fourcc;
    uint32_t topDownMark;
    bool filter, flip;
  } kCases[] = {{FOURCC_BGRA, STREAMINFO_TOPDOWN_MARK, false, false},
                {FOURCC_BGRA, 0, false, true},
                {FOURCC_YUY2, 0, true, false},
                {FOURCC_NV12, STREAMINFO_TOPDOWN_MARK, true, false},
                {FOURCC_MJPG, 0, true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testpat::FourCCName(c.fourcc) + (c.topDownMark ? " top-down" : ""));
    FakeSourceConfig cfg = FakeSourceConfig::Of(c.fourcc, 16, 8);
    cfg.nTopDownMark = c.topDownMark;
    FakeSource src(cfg);
    const StreamInfo info = src.Info();
    ComRef<ICaptureStreamEx> source(static_cast<ICaptureStreamEx*>(&src));  // the player's
    ASSERT_EQ(src.RefCount(), 2);

    PlayerChain chain = BuildPlayerChain(&source, info, nullptr);
    ASSERT_TRUE(chain.pEnd);
    EXPECT_FALSE(source) << "the caller's reference moved into the chain";
    EXPECT_EQ(chain.bFlipRows, c.flip);
    EXPECT_EQ(src.RefCount(), 2) << "the host's, and the chain's one";
    if (c.filter) {
      EXPECT_NE(chain.pEnd.Get(), static_cast<ICaptureStreamEx*>(&src));
      EXPECT_EQ(CountOf(chain.pEnd.Get()), 1u) << "the end holds the only reference on its filter";
    } else {
      EXPECT_EQ(chain.pEnd.Get(), static_cast<ICaptureStreamEx*>(&src));
    }
    // The decoder initialises its source once when it is built.
    EXPECT_EQ(src.CallCount("Init"), c.fourcc == FOURCC_MJPG ? 1 : 0);
    EXPECT_EQ(src.CallCount("Start"), 0) << "nothing is started while building";

    chain.pEnd.Release();
    EXPECT_EQ(src.RefCount(), 1);
  }
}

// A converter is set to BGRA at the source's own size: its output describes that.
TEST(PlayerChainTest, ConverterDeliversBgraAtTheSourceSize) {
  FakeSource src(FakeSourceConfig::Of(FOURCC_YUY2, 40, 24));
  ComRef<ICaptureStreamEx> source(static_cast<ICaptureStreamEx*>(&src));
  PlayerChain chain = BuildPlayerChain(&source, src.Info(), nullptr);
  ASSERT_TRUE(chain.pEnd);
  StreamInfo out;
  InitStreamInfo(&out);
  ASSERT_EQ(chain.pEnd->GetStreamInfo(&out), S_OK);
  EXPECT_EQ(out.nFourCC, FOURCC_BGRA);
  EXPECT_EQ(out.nWidth, 40);
  EXPECT_EQ(out.nHeight, 24);
}

// A filter that cannot be allocated: no end, and the caller keeps its reference on the source
// (so it can still detach from it); nothing leaks.
TEST(PlayerChainTest, FilterAllocationFailureKeepsTheSource) {
  for (uint32_t fourcc : {FOURCC_YUY2, FOURCC_MJPG}) {
    SCOPED_TRACE(testpat::FourCCName(fourcc));
    FakeSource src(FakeSourceConfig::Of(fourcc, 16, 8));
    ComRef<ICaptureStreamEx> source(static_cast<ICaptureStreamEx*>(&src));
    PlayerChain chain = BuildPlayerChain(&source, src.Info(), &RefuseAll);
    EXPECT_FALSE(chain.pEnd);
    EXPECT_EQ(source.Get(), static_cast<ICaptureStreamEx*>(&src));
    EXPECT_EQ(src.RefCount(), 2);
    source.Release();
    EXPECT_EQ(src.RefCount(), 1);
  }
}
