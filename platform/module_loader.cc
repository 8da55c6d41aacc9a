// Library loading by name. Windows module names map to the local stand-ins. A bare name is
// looked for in the directory of the module that holds this code, then where the system loader
// looks; the current directory is never searched, whatever LD_LIBRARY_PATH says (a relative or
// empty entry there would otherwise make the loader look in it). With such an entry the
// folders are walked here instead, in the loader's order: the absolute entries of the search
// path, the folders of the loader's configuration (its cache), the standard folders.
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/loader_config.h"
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
    {"d3dx9_43.dll", "libOstrafenRuntime.so"},
};

std::string Narrow(LPCWSTR w) {
  std::string s;
  for (; *w; ++w) {
    if (*w < 0x20 || *w > 0x7E) return std::string();  // module names are plain ASCII
    s += (char)*w;
  }
  return s;
}

// The file that holds this code, as the kernel names it: the mapping of the address in
// /proc/self/maps carries an absolute path whatever the current directory is. (The name that
// dladdr gives can be relative: the main program's argv[0], or the path a host passed to
// dlopen; resolving it later would resolve it against the current directory.)
std::string OwnFileFromMaps(uintptr_t addr) {
  FILE* f = fopen("/proc/self/maps", "re");
  if (!f) return {};
  std::string found;
  char line[PATH_MAX + 256];
  while (fgets(line, sizeof line, f)) {
    unsigned long start = 0, end = 0;
    int pathAt = 0;
    if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 || pathAt <= 0)
      continue;
    if (addr < start || addr >= end) continue;
    std::string path(line + pathAt);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    if (!path.empty() && path[0] == '/') found = path;
    break;
  }
  fclose(f);
  return found;
}

std::string OwnDirectory() {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(&LoadLibraryW);
  std::string file = OwnFileFromMaps(addr);
  if (file.empty()) {
    // Without /proc, only a name that is already absolute can be trusted.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname &&
        info.dli_fname[0] == '/')
      file = info.dli_fname;
  }
  if (file.empty()) return {};
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved)) file = resolved;
  size_t slash = file.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

bool IsFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

void* OpenPath(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

// The value of LD_LIBRARY_PATH that the system loader uses: the one the process started with
// (the loader reads it once at start-up; later setenv or unsetenv calls do not change its
// search), read from the initial environment. Returns 1 when it was set, 0 when it was not,
// -1 when the initial environment cannot be read.
int StartupSearchPath(std::string* value) {
  FILE* f = fopen("/proc/self/environ", "re");
  if (!f) return -1;
  static const char kKey[] = "LD_LIBRARY_PATH=";
  std::string entry;
  bool found = false;
  for (int c; !found && (c = fgetc(f)) != EOF;) {
    if (c != 0) {
      entry += (char)c;
      continue;
    }
    if (entry.compare(0, sizeof kKey - 1, kKey) == 0) {
      *value = entry.substr(sizeof kKey - 1);
      found = true;
    }
    entry.clear();
  }
  if (!found && entry.compare(0, sizeof kKey - 1, kKey) == 0) {
    *value = entry.substr(sizeof kKey - 1);
    found = true;
  }
  fclose(f);
  return found ? 1 : 0;
}

// Splits a search path (entries separated by ':' or ';', as the system loader reads it). True
// when an entry is empty or relative, which the system loader would resolve against the
// current directory; the absolute entries are appended to absoluteEntries when it is given.
bool HasRelativeEntry(const std::string& all, std::vector<std::string>* absoluteEntries) {
  bool relative = false;
  size_t start = 0;
  for (;;) {
    size_t end = all.find_first_of(":;", start);
    std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty() || entry[0] != '/') relative = true;
    else if (absoluteEntries) absoluteEntries->push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return relative;
}

// True when the search path that the system loader uses, or the one the environment now
// shows, names the current directory. absoluteEntries receives the absolute entries of the
// loader's search path.
bool SearchPathHasRelativeEntry(std::vector<std::string>* absoluteEntries) {
  bool relative = false;
  std::string startup;
  const int startupState = StartupSearchPath(&startup);
  if (startupState == 1 && !startup.empty()) relative |= HasRelativeEntry(startup, absoluteEntries);
  const char* env = getenv("LD_LIBRARY_PATH");
  if (env && *env) {
    // Without the initial environment (no /proc), the current value is the best guess of the
    // loader's one.
    relative |= HasRelativeEntry(env, startupState < 0 ? absoluteEntries : nullptr);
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

  // The search path names the current directory: walk its absolute entries, the loader's
  // configured folders and the standard library directories ourselves, with absolute paths
  // only.
  ReadLoaderConfig(kLoaderConfigPath, &absoluteEntries);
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
