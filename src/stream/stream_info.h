// Helpers for the stream description record.
#ifndef STREAM_STREAM_INFO_H
#define STREAM_STREAM_INFO_H

#include <lumivex/capture_stream.h>

// Default initialisation: all 2288 bytes zero, then -1 at offsets 4, 16 and 872 and 2 at
// offsets 824 and 828.
void InitStreamInfo(StreamInfo* pInfo);

// True when the stream's packed frames store the top row first (nTopDownMark exactly 888888).
inline bool IsTopDownRows(const StreamInfo& info) {
  return info.nTopDownMark == STREAMINFO_TOPDOWN_MARK;
}

#endif  // STREAM_STREAM_INFO_H
