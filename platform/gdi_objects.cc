/*
 * Keeps a locked table that turns integer handles into window DCs, memory DCs, bitmaps and DrawDib
 * entries, and creates and frees the pixel storage behind the bitmaps. The Add functions fill a
 * slot and hand out its handle, and later calls resolve that handle again under the table lock
 * before touching the slot. Selection links a memory DC and a bitmap in both directions, and that
 * link decides whether the bitmap may be deleted. PinnedBitmap lets a caller use pixels after the
 * lock is dropped; if a deletion comes meanwhile, the last unpin does the freeing.
 */
#include "platform/gdi_objects.h"

#include <X11/Xutil.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <new>
#include <vector>

#include "platform/x11_connection.h"

namespace lvx_gdi {

// Constant-initialised and never destroyed in effect (its destructor does nothing), so drawing
// threads that outlive main may still take it.
base::Mutex g_tableLock;

namespace {

// The low 24 bits hold index + 1 and the bits above them the generation: index 4 with generation 3
// gives 0x3000005.
constexpr uintptr_t kIndexBits = 24;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

struct Slot {
  uint32_t gen = 1;  // bumped whenever the slot is freed, so old handles stop matching
  Kind kind = Kind::kFree;
  DcInfo dc;
  Bitmap* bitmap = nullptr;  // bitmap slots: the bitmap; memory DCs: the selected one
  uintptr_t selected = 0;    // memory DCs: handle of the selected bitmap
};

// The handle table. Its vectors only grow, so a steady state of GetDC/ReleaseDC pairs
// allocates nothing.
struct Table {
  std::vector<Slot> slots GUARDED_BY(g_tableLock);
  std::vector<uint32_t> freeSlots GUARDED_BY(g_tableLock);
  Bitmap stock GUARDED_BY(g_tableLock);
  uintptr_t stockHandle GUARDED_BY(g_tableLock) = 0;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: drawing threads may outlive main
  return *table;
}

uintptr_t HandleOf(uint32_t index, uint32_t gen) {
  // Adding 1 keeps the low bits nonzero, so no handle is ever 0, the value that reports failure.
  return (static_cast<uintptr_t>(gen) << kIndexBits) | (index + 1);
}

// The live slot of h, or null.
Slot* SlotOf(Table& t, uintptr_t h) REQUIRES(g_tableLock) {
  const uintptr_t i = (h & kIndexMask);
  if (i == 0 || i > t.slots.size()) return nullptr;
  Slot& s = t.slots[i - 1];
  // Comparing the whole handle checks the generation too. The kFree test is still needed: a freed
  // slot already carries its next generation, whose handle has not been given out yet.
  if (s.kind == Kind::kFree || HandleOf(static_cast<uint32_t>(i - 1), s.gen) != h) return nullptr;
  return &s;
}

// A free slot with its handle, or 0.
uintptr_t Allocate(Table& t, Slot** out) REQUIRES(g_tableLock) {
  uint32_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    // The highest index is therefore kIndexMask - 2, and index + 1 still fits in the low bits.
    if (t.slots.size() >= kIndexMask - 1) return 0;
    try {
      // Growing the vector can move the slots, so a Slot pointer obtained earlier must not be used
      // after a call to Allocate.
      t.slots.emplace_back();
      t.freeSlots.reserve(t.slots.size());  // Free then never allocates
    } catch (const std::bad_alloc&) {
      return 0;
    }
    index = static_cast<uint32_t>(t.slots.size() - 1);
  }
  *out = &t.slots[index];
  // The slot is still kFree here. The caller sets its kind within the same lock hold, and only
  // then does SlotOf accept the handle.
  return HandleOf(index, t.slots[index].gen);
}

void Free(Table& t, Slot* s) REQUIRES(g_tableLock) {
  // Read before the reset below, which would put the generation back to 1 and let old handles
  // match again.
  const uint32_t gen = s->gen + 1;
  *s = Slot{};
  // Generation 0 is skipped on wraparound: 0xFFFFFFFF is followed by 1.
  s->gen = gen ? gen : 1;
  t.freeSlots.push_back(static_cast<uint32_t>(s - t.slots.data()));
}

// The stock bitmap's handle, made on first use.
uintptr_t Stock(Table& t) REQUIRES(g_tableLock) {
  // The cached handle stays valid because DeleteBitmap leaves the stock bitmap's slot in place.
  if (!t.stockHandle) {
    Slot* s;
    const uintptr_t h = Allocate(t, &s);
    if (!h) return 0;
    t.stock.width = t.stock.height = 1;
    t.stock.stock = true;
    s->kind = Kind::kBitmap;
    s->bitmap = &t.stock;
    t.stockHandle = h;
  }
  return t.stockHandle;
}

// The decision is made under the table lock, the destruction after it, since DestroyBitmap takes
// the connection lock. Once deleted is set, no handle or DC leads to the bitmap, so no new pin can
// follow the last one.
void Unpin(Bitmap* b) {
  bool destroy;
  {
    base::MutexLock g(&g_tableLock);
    destroy = --b->pins == 0 && b->deleted;
  }
  if (destroy) DestroyBitmap(b);
}

}  // namespace

uintptr_t AddWindowDc(Window window, int depth, Visual* visual) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s;
  const uintptr_t h = Allocate(t, &s);
  if (!h) return 0;
  s->kind = Kind::kWindowDc;
  s->dc = DcInfo{Kind::kWindowDc, window, depth, visual};
  return h;
}

uintptr_t AddMemoryDc(int depth, Visual* visual) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  // Fetched before the DC's own slot, because Stock may call Allocate and so move the slots.
  const uintptr_t stock = Stock(t);
  if (!stock) return 0;
  Slot* s;
  const uintptr_t h = Allocate(t, &s);
  if (!h) return 0;
  s->kind = Kind::kMemoryDc;
  s->dc = DcInfo{Kind::kMemoryDc, 0, depth, visual};
  s->bitmap = &t.stock;
  s->selected = stock;
  return h;
}

uintptr_t AddBitmap(Bitmap* bitmap) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s;
  const uintptr_t h = Allocate(t, &s);
  // On failure the bitmap still belongs to the caller, who has to destroy it.
  if (!h) return 0;
  s->kind = Kind::kBitmap;
  s->bitmap = bitmap;
  return h;
}

uintptr_t AddDrawDib() {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s;
  const uintptr_t h = Allocate(t, &s);
  if (!h) return 0;
  s->kind = Kind::kDrawDib;
  return h;
}

bool FindDc(uintptr_t h, DcInfo* info) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, h);
  if (!s || (s->kind != Kind::kWindowDc && s->kind != Kind::kMemoryDc)) return false;
  *info = s->dc;
  return true;
}

bool RemoveWindowDc(uintptr_t h, Window window) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, h);
  // The window must match as well; a mismatch leaves the DC live.
  if (!s || s->kind != Kind::kWindowDc || s->dc.window != window) return false;
  Free(t, s);
  return true;
}

bool RemoveMemoryDc(uintptr_t h) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, h);
  if (!s || s->kind != Kind::kMemoryDc) return false;
  // Clearing the link lets the bitmap be deleted or selected into another DC. The stock bitmap is
  // shared by many DCs and records no owner.
  if (s->bitmap && !s->bitmap->stock) s->bitmap->selectedBy = 0;
  Free(t, s);
  return true;
}

bool RemoveDrawDib(uintptr_t h) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, h);
  if (!s || s->kind != Kind::kDrawDib) return false;
  Free(t, s);
  return true;
}

bool IsDrawDib(uintptr_t h) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, h);
  return s && s->kind == Kind::kDrawDib;
}

uintptr_t SelectBitmap(uintptr_t dc, uintptr_t bitmap) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* d = SlotOf(t, dc);
  Slot* b = SlotOf(t, bitmap);
  if (!d || d->kind != Kind::kMemoryDc || !b || b->kind != Kind::kBitmap) return 0;
  Bitmap* nb = b->bitmap;
  const uintptr_t previous = d->selected;
  // Selecting the current bitmap again succeeds here; the next check would refuse it because
  // selectedBy is already set.
  if (previous == bitmap) return previous;
  // A bitmap can be in one memory DC at a time and must have its depth. All checks come before the
  // first change, so a refused call leaves the old selection intact.
  if (!nb->stock && (nb->selectedBy != 0 || nb->depth != d->dc.depth)) return 0;
  if (!d->bitmap->stock) d->bitmap->selectedBy = 0;
  if (!nb->stock) nb->selectedBy = dc;
  d->bitmap = nb;
  d->selected = bitmap;
  return previous;
}

bool DeleteBitmap(uintptr_t h) {
  Table& t = TheTable();
  Bitmap* destroy = nullptr;
  {
    base::MutexLock g(&g_tableLock);
    Slot* s = SlotOf(t, h);
    if (!s || s->kind != Kind::kBitmap) return false;
    Bitmap* b = s->bitmap;
    if (b->stock) return true;
    // A selected bitmap is refused, so a memory DC's bitmap pointer never dangles.
    if (b->selectedBy) return false;
    // The handle dies at once, even if the pixels live on. Pins can remain when another thread is
    // copying from the bitmap while it is deselected and deleted.
    Free(t, s);
    if (b->pins > 0) {
      b->deleted = true;
    } else {
      destroy = b;
    }
  }
  // Detaching the segment talks to the server: outside the table lock.
  if (destroy) DestroyBitmap(destroy);
  return true;
}

void MarkDrawn(Bitmap* b, const RECT& r) {
  // Clips to the bitmap first: for a 100 x 50 bitmap, {-5, 10, 120, 60} becomes {0, 10, 100, 50}.
  const LONG left = r.left > 0 ? r.left : 0, top = r.top > 0 ? r.top : 0;
  const LONG right = r.right < b->width ? r.right : b->width;
  const LONG bottom = r.bottom < b->height ? r.bottom : b->height;
  if (right <= left || bottom <= top) return;
  base::MutexLock g(&g_tableLock);
  RECT& d = b->drawn;
  // An empty box is replaced, not extended: joining {0, 0, 0, 0} with {40, 20, 50, 30} would
  // wrongly stretch the area to the origin.
  if (d.right <= d.left || d.bottom <= d.top) {
    d = RECT{left, top, right, bottom};
    return;
  }
  if (left < d.left) d.left = left;
  if (top < d.top) d.top = top;
  if (right > d.right) d.right = right;
  if (bottom > d.bottom) d.bottom = bottom;
}

RECT DrawnArea(Bitmap* b) {
  base::MutexLock g(&g_tableLock);
  return b->drawn;
}

PinnedBitmap::PinnedBitmap(uintptr_t dc) {
  Table& t = TheTable();
  base::MutexLock g(&g_tableLock);
  Slot* s = SlotOf(t, dc);
  if (!s || s->kind != Kind::kMemoryDc) return;
  // The pin is on the bitmap, not the DC, so get() keeps giving this one even if another is
  // selected meanwhile.
  m_bitmap = s->bitmap;
  ++m_bitmap->pins;
}

PinnedBitmap::~PinnedBitmap() {
  if (m_bitmap) Unpin(m_bitmap);
}

namespace {

// Puts the bitmap's pixels in a shared memory segment attached to the server. Connection lock
// held; false (with nothing left behind) when the segment can't be made or attached.
bool AttachShm(lvx_x11::ConnectionLock& c, Bitmap* b, Visual* visual)
    REQUIRES(lvx_x11::ConnectionMutex()) {
  // Widened before multiplying: 131068 x 32767 bytes does not fit in an int.
  const size_t bytes = static_cast<size_t>(b->stride) * b->height;
  XShmSegmentInfo& info = b->shmInfo;
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = True;
  // shmat reports failure as -1, not as null.
  bool ok = info.shmaddr != reinterpret_cast<char*>(-1);
  if (ok) {
    b->image = XShmCreateImage(c.display(), visual, b->depth, ZPixmap, info.shmaddr, &info,
                               b->width, b->height);
    // The row copies step by stride and 4 bytes per pixel, so an image laid out differently can't
    // be used.
    ok = b->image && b->image->bits_per_pixel == 32 && b->image->bytes_per_line == b->stride;
  }
  if (ok) {
    c.ClearErrors();
    // A refused attach arrives as an X error after the request was sent, so only the sync settles
    // the result.
    ok = XShmAttach(c.display(), &info) && c.Sync();
    if (!ok) c.Sync();
  }
  // The segment goes away once both sides have detached it.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!ok) {
    if (b->image) {
      // XDestroyImage would otherwise call free on the segment's address.
      b->image->data = nullptr;
      XDestroyImage(b->image);
      b->image = nullptr;
    }
    if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    // MakeBitmap goes on to use the same Bitmap with heap pixels, so the fields set here are
    // reset.
    info = XShmSegmentInfo{};
    return false;
  }
  b->pixels = reinterpret_cast<uint8_t*>(info.shmaddr);
  b->shm = true;
  b->shmDisplay = c.display();
  return true;
}

}  // namespace

Bitmap* MakeBitmap(int width, int height, int depth, Visual* visual) {
  // The upper bound also keeps the stride small: at most 32767 x 4 = 131068.
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  if (!lvx_x11::IsBgrxVisual(visual, depth)) return nullptr;
  Bitmap* b = new (std::nothrow) Bitmap;
  if (!b) return nullptr;
  b->width = width;
  b->height = height;
  b->depth = depth;
  b->stride = width * 4;
  lvx_x11::ConnectionLock c;
  if (!c.display()) {
    delete b;
    return nullptr;
  }
  if (c.shm() && AttachShm(c, b, visual)) return b;
  b->pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(b->stride) * height));
  if (b->pixels) {
    b->image = XCreateImage(c.display(), visual, depth, ZPixmap, 0,
                            reinterpret_cast<char*>(b->pixels), width, height, 32, b->stride);
  }
  // A failed malloc ends up here too, as image is then still null.
  if (!b->image || b->image->bits_per_pixel != 32) {
    if (b->image) {
      b->image->data = nullptr;
      XDestroyImage(b->image);
    }
    free(b->pixels);
    delete b;
    return nullptr;
  }
  // The pixels are 32-bit words in this machine's (little-endian) order; XPutImage converts
  // them for a server of the other order.
  b->image->byte_order = LSBFirst;
  return b;
}

void DestroyBitmap(Bitmap* b) {
  // The stock bitmap is a member of the table, not a heap object of its own, so it must not reach
  // the delete.
  if (!b || b->stock) return;
  {
    lvx_x11::ConnectionLock c;
    if (b->shm && b->shmDisplay == c.display()) {
      c.ClearErrors();
      XShmDetach(c.display(), &b->shmInfo);
      c.Sync();
    }
    if (b->image) {
      b->image->data = nullptr;
      XDestroyImage(b->image);
    }
  }
  // The local mapping is released even when the server side was skipped because the display
  // differs. AttachShm already marked the segment for removal, so it goes with its last detach.
  if (b->shm) {
    shmdt(b->shmInfo.shmaddr);
  } else {
    free(b->pixels);
  }
  delete b;
}

}  // namespace lvx_gdi
