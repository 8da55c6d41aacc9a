#include "host_options.h"

#include <stdio.h>
#include <stdlib.h>

bool ParseSize(const char* s, int* w, int* h) {
  char x;
  int a, b;
  char rest;
  if (sscanf(s, "%d%c%d%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

bool ParseNumber(const char* s, double* v) {
  char* end = nullptr;
  double d = strtod(s, &end);
  if (!end || *end || !(d > 0)) return false;
  *v = d;
  return true;
}
