// Helpers for the stream description record.
#ifndef STREAM_STREAM_INFO_H
#define STREAM_STREAM_INFO_H

#include <lumivex/capture_stream.h>

// InitStreamInfo, the default initialisation, stands in the public header beside the record.

// True when the stream's packed frames store the top row first (nTopDownMark exactly 888888).
inline bool IsTopDownRows(const StreamInfo& info) {
  return info.nTopDownMark == STREAMINFO_TOPDOWN_MARK;
}

#endif  // STREAM_STREAM_INFO_H
