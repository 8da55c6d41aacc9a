// Library loading by name. Windows module names map to the local stand-ins. A bare name is
// looked for in the directory of the module that holds this code, then in the system's library
// directories; the current directory is never searched, whatever LD_LIBRARY_PATH says (a
// relative or empty entry there would otherwise make the loader look in it).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

struct NameMapping {
  const char* windowsName;
  const char* localName;
};

// Windows module names and the local libraries that stand in for them.
const NameMapping kNameMap[] = {
    {"Korvane.dll", "libKorvane.so"},   {"QX_Log.dll", "libQX_Log.so"},
    {"QX_Image.dll", "libQX_Image.so"}, {"Ostrafen.dll", "libOstrafen.so"},
    {"d3dx9_43.dll", "libGLESv2.so.2"},
};

std::string Narrow(LPCWSTR w) {
  std::string s;
  for (; *w; ++w) {
    if (*w < 0x20 || *w > 0x7E) return std::string();  // module names are plain ASCII
    s += (char)*w;
  }
  return s;
}

std::string OwnDirectory() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

void* OpenPath(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

// True when LD_LIBRARY_PATH holds an entry that is empty or relative, which the system loader
// would resolve against the current directory.
bool SearchPathHasRelativeEntry(std::vector<std::string>* absoluteEntries) {
  const char* env = getenv("LD_LIBRARY_PATH");
  if (!env) return false;
  bool relative = false;
  std::string all(env);
  size_t start = 0;
  for (;;) {
    size_t end = all.find_first_of(":;", start);
    std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty() || entry[0] != '/') relative = true;
    else absoluteEntries->push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return relative;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name || !*name) return nullptr;
  std::string file = Narrow(name);
  if (file.empty()) return nullptr;
  for (const NameMapping& m : kNameMap) {
    if (strcasecmp(file.c_str(), m.windowsName) == 0) {
      file = m.localName;
      break;
    }
  }
  if (file[0] == '/') return OpenPath(file);
  // A relative path would be resolved against the current directory: refuse it.
  if (file.find('/') != std::string::npos) return nullptr;

  std::string own = OwnDirectory();
  if (!own.empty() && IsFile(own + "/" + file)) {
    if (void* h = OpenPath(own + "/" + file)) return h;
  }

  std::vector<std::string> absoluteEntries;
  if (!SearchPathHasRelativeEntry(&absoluteEntries)) return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);

  // The search path names the current directory: walk its absolute entries and the standard
  // library directories ourselves, with absolute paths only.
  static const char* const kSystemDirs[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                            "/lib64", "/usr/lib64", "/lib", "/usr/lib",
                                            "/usr/local/lib"};
  for (const char* d : kSystemDirs) absoluteEntries.push_back(d);
  for (const std::string& dir : absoluteEntries) {
    std::string path = dir + "/" + file;
    if (IsFile(path)) {
      if (void* h = OpenPath(path)) return h;
    }
  }
  return nullptr;
}

FARPROC GetProcAddress(HMODULE h, LPCSTR procName) {
  if (!h || !procName) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(h, procName));
}

BOOL FreeLibrary(HMODULE h) { return h && dlclose(h) == 0; }
