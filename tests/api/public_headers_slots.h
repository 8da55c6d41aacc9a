// Reads the slot order of an interface as a host's compiler lays it out: a recorder class
// implements the interface, each method noting its own name, and every slot of the recorder's
// virtual table is called in turn through a plain function pointer, as the binary interface
// does (the object first, then the arguments; here pointers to a zeroed scratch area, which
// the recorders never read).
#ifndef TESTS_API_PUBLIC_HEADERS_SLOTS_H
#define TESTS_API_PUBLIC_HEADERS_SLOTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define LVX_RECORD(name) \
  {                      \
    last = #name;        \
    return 0;            \
  }

#define LVX_RECORD_IUNKNOWN                                                              \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override LVX_RECORD(QueryInterface) \
  ULONG STDMETHODCALLTYPE AddRef() override LVX_RECORD(AddRef)                              \
  ULONG STDMETHODCALLTYPE Release() override LVX_RECORD(Release)

// Rec derives from Rec::Interface alone and has a member `const char* last`.
template <class Rec>
std::vector<std::string> SlotNames(size_t slots) {
  Rec rec;
  typename Rec::Interface* iface = &rec;
  void** vtable = *reinterpret_cast<void***>(iface);
  alignas(16) unsigned char scratch[64] = {};
  using Slot = uintptr_t (*)(void*, void*, void*, void*);
  std::vector<std::string> names;
  for (size_t k = 0; k < slots; ++k) {
    rec.last = nullptr;
    reinterpret_cast<Slot>(vtable[k])(iface, scratch, scratch, scratch);
    names.push_back(rec.last ? rec.last : "(nothing)");
  }
  return names;
}

#endif  // TESTS_API_PUBLIC_HEADERS_SLOTS_H
