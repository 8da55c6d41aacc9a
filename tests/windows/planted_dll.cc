// A library that must never be loaded: the Windows tests put it where nothing may be loaded
// from (the current directory, a folder on PATH), under its own name or a stand-in's.
extern "C" __declspec(dllexport) int LvxPlantedLibrary() { return 1; }
