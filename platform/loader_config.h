// The folders that the system loader is configured to search (through its cache), read from
// its configuration file and the files that file includes.
#ifndef PLATFORM_LOADER_CONFIG_H
#define PLATFORM_LOADER_CONFIG_H

#include <string>
#include <vector>

// Appends to *folders, in the order the files give them, the absolute folders named in the
// loader configuration file at `path` and in the files its "include" lines name (a glob
// pattern; relative to the including file's folder when not absolute). Comments (from '#'),
// "hwcap" lines and relative entries are left out, and so are folders already in *folders.
// A missing or unreadable file adds nothing; includes nest at most 8 deep.
void ReadLoaderConfig(const std::string& path, std::vector<std::string>* folders);

// The loader's own configuration file.
constexpr const char kLoaderConfigPath[] = "/etc/ld.so.conf";

#endif  // PLATFORM_LOADER_CONFIG_H
