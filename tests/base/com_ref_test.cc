#include "base/com_ref.h"

#include <stdint.h>

#include <utility>

#include <gtest/gtest.h>

namespace {

// An interface with the COM reference rules and a count to read. QueryInterface answers
// kSelf with itself and refuses everything else with kNoInterface.
constexpr int kSelf = 1;
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);

struct Counted {
  int refs = 1;  // the creator's
  // Set by a test: Release looks at this holder, as an object whose destructor reaches back
  // into its owner would.
  const ComRef<Counted>* seenBy = nullptr;
  bool holderWasEmpty = false;

  uint32_t AddRef() { return ++refs; }
  uint32_t Release() {
    if (seenBy) holderWasEmpty = !*seenBy;
    return --refs;
  }
  int32_t QueryInterface(int iid, void** out) {
    if (iid != kSelf) {
      *out = nullptr;
      return kNoInterface;
    }
    AddRef();
    *out = this;
    return 0;
  }
};

TEST(ComRefTest, EveryHolderReleasesExactlyTheReferenceItAdded) {
  Counted obj;
  {
    ComRef<Counted> a(&obj);
    EXPECT_EQ(obj.refs, 2);
    ComRef<Counted> b = a;  // a copy holds a reference of its own
    EXPECT_EQ(obj.refs, 3);
    ComRef<Counted> c;
    c = b;
    EXPECT_EQ(obj.refs, 4);
    const ComRef<Counted>& alias = c;
    c = alias;  // assigning itself keeps the one reference
    EXPECT_EQ(obj.refs, 4);
    ComRef<Counted> d = std::move(a);  // a move hands the reference over
    EXPECT_EQ(obj.refs, 4);
    EXPECT_FALSE(a);
    EXPECT_EQ(d.Get(), &obj);
  }
  EXPECT_EQ(obj.refs, 1);
}

TEST(ComRefTest, AttachTakesOverAReferenceAndDetachGivesItBack) {
  Counted obj;
  {
    ComRef<Counted> r;
    r.Attach(&obj);  // the creator's reference, no AddRef
    EXPECT_EQ(obj.refs, 1);
    Counted* raw = r.Detach();
    EXPECT_EQ(raw, &obj);
    EXPECT_FALSE(r);
    r.Attach(raw);
  }
  EXPECT_EQ(obj.refs, 0);
}

TEST(ComRefTest, TheHolderIsEmptyWhenTheReleaseRuns) {
  Counted obj;
  ComRef<Counted> r(&obj);
  obj.seenBy = &r;
  r.Release();
  EXPECT_TRUE(obj.holderWasEmpty);
  EXPECT_EQ(obj.refs, 1);
}

TEST(ComRefTest, PutReleasesWhatWasHeldBeforeTheSlotIsFilled) {
  Counted first, second;
  ComRef<Counted> r(&first);
  EXPECT_EQ(second.QueryInterface(kSelf, r.PutVoid()), 0);
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(second.refs, 2);
  EXPECT_EQ(r.Get(), &second);
}

TEST(ComRefTest, AsGivesTheQueriedInterfaceOrEmptyWithTheReason) {
  Counted obj;
  ComRef<Counted> r(&obj);
  int32_t hr = 1;
  ComRef<Counted> same = r.As<Counted>(kSelf, &hr);
  EXPECT_EQ(hr, 0);
  EXPECT_EQ(same.Get(), &obj);
  EXPECT_EQ(obj.refs, 3);
  ComRef<Counted> other = r.As<Counted>(2, &hr);
  EXPECT_EQ(hr, kNoInterface);
  EXPECT_FALSE(other);
  EXPECT_EQ(obj.refs, 3);
  ComRef<Counted> none;
  EXPECT_FALSE(none.As<Counted>(kSelf, &hr));
  EXPECT_EQ(hr, kPointer);
}

}  // namespace
