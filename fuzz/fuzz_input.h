// FuzzInput: the fuzz targets' reader of their input, front to back; past its end every value
// is 0, so that every input, however short, is a whole case.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct FuzzInput {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return (uint16_t)(u8() | (u8() << 8)); }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)u8() << (8 * i);
    return v;
  }
  double f64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= (uint64_t)u8() << (8 * i);
    double d;
    memcpy(&d, &v, sizeof d);
    return d;
  }
  int32_t small(int range) { return (int32_t)(u8() % range) - 4; }  // -4 .. range - 5
};

#endif  // FUZZ_FUZZ_INPUT_H
