// The GDI objects of the platform layer (not part of win32.h): window and memory device
// contexts, bitmaps and DrawDib handles, all in one handle table. A handle is a slot index and
// the slot's generation, so a handle that was released (or never made) is refused and never
// followed.
//
// Locks: the table has a lock of its own, separate from the X connection's. The two are never
// held together: a call looks up and pins what it needs under the table lock, then works on
// the X connection (or on the pixels) without it. A pinned bitmap stays alive until it is
// unpinned, even when DeleteObject runs meanwhile on another thread.
#ifndef PLATFORM_GDI_OBJECTS_H
#define PLATFORM_GDI_OBJECTS_H

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>

#include "base/mutex.h"
#include "platform/win32.h"

namespace lvx_gdi {

// The handle table's lock. It guards the table (in gdi_objects.cc) and the fields of the
// bitmaps below that say so; it is named here for those fields.
extern base::Mutex g_tableLock;

// A 32-bit BGRX bitmap, top row first. Pixels live in a shared memory segment that the server
// reads directly (shm) or in the heap (put with XPutImage). The stock bitmap (1 x 1, depth 0,
// no image) is what a fresh memory DC holds; it is never freed.
struct Bitmap {
  int width = 0;
  int height = 0;
  int depth = 0;
  int stride = 0;  // bytes per row, width x 4
  uint8_t* pixels = nullptr;
  bool shm = false;
  XShmSegmentInfo shmInfo = {};
  // The display the segment is attached on: after that connection broke, the pixels are put
  // with XPutImage and the segment is never detached (another connection's ids mean nothing).
  Display* shmDisplay = nullptr;
  XImage* image = nullptr;  // header over pixels, for the puts; owns nothing
  bool stock = false;
  // Bounding box of the pixels drawn so far; the rest is undefined.
  RECT drawn GUARDED_BY(g_tableLock) = {0, 0, 0, 0};
  uintptr_t selectedBy GUARDED_BY(g_tableLock) = 0;  // the memory DC it is selected into, or 0
  int pins GUARDED_BY(g_tableLock) = 0;       // calls working on it outside the table lock
  bool deleted GUARDED_BY(g_tableLock) = false;  // DeleteObject ran while pinned: freed by
                                                 // the last unpin
};

enum class Kind : uint8_t { kFree, kWindowDc, kMemoryDc, kBitmap, kDrawDib };

// What a DC handle refers to, copied out of the table.
struct DcInfo {
  Kind kind = Kind::kFree;
  Window window = 0;  // window DCs
  int depth = 0;
  Visual* visual = nullptr;
};

// Registers a new object; 0 when the table is full or memory runs out. The table owns a
// registered bitmap.
uintptr_t AddWindowDc(Window window, int depth, Visual* visual);
uintptr_t AddMemoryDc(int depth, Visual* visual);
uintptr_t AddBitmap(Bitmap* bitmap);
uintptr_t AddDrawDib();

// Looks a DC up; false when h is not a live DC.
bool FindDc(uintptr_t h, DcInfo* info);
// Removes a window DC of window (ReleaseDC), a memory DC (DeleteDC, which deselects its
// bitmap) or a DrawDib handle. False when h is not such a live object.
bool RemoveWindowDc(uintptr_t h, Window window);
bool RemoveMemoryDc(uintptr_t h);
bool RemoveDrawDib(uintptr_t h);
bool IsDrawDib(uintptr_t h);
// SelectObject: gives the previously selected bitmap's handle, 0 on failure.
uintptr_t SelectBitmap(uintptr_t dc, uintptr_t bitmap);
// DeleteObject of a bitmap.
bool DeleteBitmap(uintptr_t h);
// Adds r (clipped to the bitmap) to the bitmap's drawn area.
void MarkDrawn(Bitmap* bitmap, const RECT& r);
RECT DrawnArea(Bitmap* bitmap);

// The bitmap selected into a memory DC, pinned for the object's life; get() is null when dc
// is not a live memory DC.
class PinnedBitmap {
 public:
  explicit PinnedBitmap(uintptr_t dc);
  ~PinnedBitmap();
  PinnedBitmap(const PinnedBitmap&) = delete;
  PinnedBitmap& operator=(const PinnedBitmap&) = delete;
  Bitmap* get() const { return m_bitmap; }

 private:
  Bitmap* m_bitmap = nullptr;
};

// Makes a width x height bitmap of a BGRX visual and depth on the X connection (shared memory
// when the connection has MIT-SHM and the segment can be attached); null on failure.
Bitmap* MakeBitmap(int width, int height, int depth, Visual* visual);
// Frees a bitmap made by MakeBitmap (detaching its segment). Not for the stock bitmap.
void DestroyBitmap(Bitmap* bitmap);

}  // namespace lvx_gdi

#endif  // PLATFORM_GDI_OBJECTS_H
