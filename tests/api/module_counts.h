// The live-object counts of the module built for tests (libLumivexTest.so), read through its
// test export: each kind of object ("converter", "decoder", "camera adapter", "player", "view",
// "class factory") and the "module lock" count.
#ifndef TESTS_API_MODULE_COUNTS_H
#define TESTS_API_MODULE_COUNTS_H

#include <dlfcn.h>

#include <string>

#include "fakes/live_object_listener.h"
#include "module_handle.h"

// Fills counts when the module is loaded in this process; false otherwise.
inline bool ReadModuleCounts(LiveCounts* counts) {
  typedef int (*PFN_Counts)(const char** names, long* counts, int n);
  void* h = dlopen(ModuleHandle::DefaultPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return false;
  const auto fn = reinterpret_cast<PFN_Counts>(dlsym(h, "LvxTestObjectCounts"));
  const char* names[16] = {};
  long values[16] = {};
  const int n = fn ? fn(names, values, 16) : 0;
  for (int i = 0; i < n && i < 16; ++i) counts->emplace_back(names[i], values[i]);
  dlclose(h);  // gives back the reference this lookup took; the tests' own stays
  return fn != nullptr;
}

// The count of one kind, or -1 when it cannot be read.
inline long ModuleCount(const std::string& name) {
  LiveCounts counts;
  if (!ReadModuleCounts(&counts)) return -1;
  for (const auto& c : counts)
    if (c.first == name) return c.second;
  return -1;
}

#endif  // TESTS_API_MODULE_COUNTS_H
