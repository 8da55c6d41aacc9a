// UniqueHandle<Traits>: owns one handle (a kernel handle, a loaded module, a renderer object,
// a file descriptor) and closes it on every way out of its scope. Traits says what a handle is
// and how it is closed:
//   struct FdTraits {
//     using Handle = int;
//     static Handle Invalid() { return -1; }
//     static void Close(Handle h) { close(h); }
//   };
//   base::UniqueHandle<FdTraits> fd(open(path, O_RDONLY));
//   if (!fd) return false;
// Movable, not copyable: one owner closes each handle once. Never throws.
#ifndef BASE_UNIQUE_HANDLE_H
#define BASE_UNIQUE_HANDLE_H

namespace base {

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  // Takes over h (the invalid value allowed).
  explicit UniqueHandle(Handle h) : m_h(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : m_h(o.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  // Closes what is held and takes over h. The member holds h before the old handle is
  // closed, so a close that reaches this holder again sees the new value.
  void Reset(Handle h = Traits::Invalid()) {
    Handle old = m_h;
    m_h = h;
    if (old != Traits::Invalid()) Traits::Close(old);
  }
  // Gives up the handle without closing it; the caller owns it now.
  Handle Release() {
    Handle h = m_h;
    m_h = Traits::Invalid();
    return h;
  }

  Handle Get() const { return m_h; }
  explicit operator bool() const { return m_h != Traits::Invalid(); }

 private:
  Handle m_h = Traits::Invalid();
};

}  // namespace base

#endif  // BASE_UNIQUE_HANDLE_H
