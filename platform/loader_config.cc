// Reading the system loader's configuration file (ld.so.conf syntax): one folder per line,
// "include <patterns>" lines that name further files, '#' comments.
#include "platform/loader_config.h"

#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace {

constexpr int kMaxIncludeDepth = 8;

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool StartsWithWord(const std::string& line, const char* word, bool ignoreCase) {
  const size_t n = strlen(word);
  if (line.size() <= n || (line[n] != ' ' && line[n] != '\t')) return false;
  return ignoreCase ? strncasecmp(line.c_str(), word, n) == 0 : line.compare(0, n, word) == 0;
}

void ReadFile(const std::string& path, int depth, std::vector<std::string>* folders);

// Every file that pattern names, in sorted order as glob gives them.
void ReadIncluded(const std::string& including, const std::string& pattern, int depth,
                  std::vector<std::string>* folders) {
  std::string full = pattern;
  if (full[0] != '/') {
    const size_t slash = including.rfind('/');
    full = (slash == std::string::npos ? std::string(".") : including.substr(0, slash)) + "/" +
           pattern;
  }
  glob_t g;
  if (glob(full.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) ReadFile(g.gl_pathv[i], depth + 1, folders);
  }
  globfree(&g);
}

void ReadFile(const std::string& path, int depth, std::vector<std::string>* folders) {
  if (depth > kMaxIncludeDepth) return;
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (StartsWithWord(line, "include", false)) {
      // The rest of the line is one or more patterns separated by blanks.
      const std::string rest = line.substr(8);
      size_t at = 0;
      while ((at = rest.find_first_not_of(" \t", at)) != std::string::npos) {
        const size_t end = rest.find_first_of(" \t", at);
        ReadIncluded(path, rest.substr(at, end == std::string::npos ? end : end - at), depth,
                     folders);
        at = end;
      }
      continue;
    }
    if (StartsWithWord(line, "hwcap", true)) continue;
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    // Only absolute folders: a relative one would be resolved against the current directory.
    if (line[0] != '/') continue;
    if (std::find(folders->begin(), folders->end(), line) == folders->end())
      folders->push_back(line);
  }
  fclose(f);
}

}  // namespace

void ReadLoaderConfig(const std::string& path, std::vector<std::string>* folders) {
  ReadFile(path, 0, folders);
}
