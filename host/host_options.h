// Values of the host's command-line options.
#ifndef HOST_HOST_OPTIONS_H
#define HOST_HOST_OPTIONS_H

// "WxH" with both sides above 0.
bool ParseSize(const char* s, int* w, int* h);
// A number above 0.
bool ParseNumber(const char* s, double* v);

#endif  // HOST_HOST_OPTIONS_H
