/*
 * Zeroes the whole record first, then sets the defaults that are nonzero.
 */
#include "stream/stream_info.h"

#include <string.h>

void InitStreamInfo(StreamInfo* pInfo) {
  memset(pInfo, 0, sizeof *pInfo);
  pInfo->nHost4 = -1;
  pInfo->nHost16 = -1;
  pInfo->nHost872 = -1;
  pInfo->nHost824 = 2;
  pInfo->nHost828 = 2;
}
