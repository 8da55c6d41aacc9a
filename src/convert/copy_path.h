// CopyPath: the colour converter's direct copy path. 10-bit packed RGB (RB10) frames are
// repacked into 32-bit ARGB frames of the target size, without FFmpeg.
//
// The source must deliver packed 32-bit frames of exactly the target size: a frame of another
// size, or one whose header and pixels disagree, is skipped with a log line, so the path never
// reads outside the source frame's pixels. The path owns two packed records of the target size,
// made at its first frame and kept: Convert writes the work record, HandOver copies it into the
// output record, which stays the one record published.
#ifndef CONVERT_COPY_PATH_H
#define CONVERT_COPY_PATH_H

#include "convert/conversion_path.h"

class CopyPath : public ConversionPath {
 public:
  // A packed record without pixels is not taken.
  bool TakesFrame(const FrameRecord& src) const override;
  FrameRecord* Convert(const FrameRecord& src, const ConvertRequest& req,
                       ScopedFrameLock* srcLock) override;
  FrameRecord* HandOver() override;
  bool PacedSleepAfterPublication() const override { return true; }
};

#endif  // CONVERT_COPY_PATH_H
