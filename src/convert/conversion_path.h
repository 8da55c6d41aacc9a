// ConversionPath: one way of turning an upstream frame into a converted frame (the scaling path,
// the planar 4:2:0 path, the direct copy path). Each path object owns the records, the scaler and
// the scratch memory it converts with; no other path ever sees them. The colour converter keeps
// what the paths share: its locks, the upstream frame and its stamp, the choice of path and the
// publication of the converted frame.
//
// One frame through a path, as the converter drives it (with its conversion lock held, so one
// call at a time per path object):
//   1. TakesFrame: whether the upstream frame is taken at all (its stamp then counts as seen);
//   2. Convert: reads the frame and converts it into a record of the path's own, which no
//      consumer can hold; returns that record, or null when the frame gives no output;
//   3. HandOver, with the converter's frame lock held: makes the path's output record hold the
//      picture just converted (exchanging records or copying pixels) and returns it. The
//      converter stamps it and publishes it; it stays valid until the next HandOver or until
//      the path object is destroyed (which the converter does under its frame lock).
#ifndef CONVERT_CONVERSION_PATH_H
#define CONVERT_CONVERSION_PATH_H

#include <stdint.h>

#include <lumivex/capture_stream.h>

class ScopedFrameLock;

// What the converter asks of a path for one frame: its settings as they stand for that frame.
struct ConvertRequest {
  uint32_t nSrcFourCC = 0;   // the upstream's code (StreamInfo.nFourCC at Start)
  uint32_t nColorSpace = 0;  // the upstream's StreamInfo.nColorSpace
  int32_t nSrcPixFmt = -1;   // AVPixelFormat of the source code, -1 = none
  int32_t nOutPixFmt = -1;   // AVPixelFormat of the target code, -1 = none
  uint32_t nOutLayout = FRAME_LAYOUT_PLANAR;  // nLayout of the records made for the target
  int32_t nOutWidth = -1;    // target size
  int32_t nOutHeight = -1;
  RECT rcCrop = {0, 0, 0, 0};  // crop rectangle in source pixels, right and bottom inclusive
  bool bCrop = false;        // Start found that the rectangle really crops
  bool bSrcFlip = false;     // packed source rows are stored bottom row first
  bool bOutFlip = false;     // write packed output rows bottom row first
  bool bPaced = false;       // paced mode: the paths sleep 1 ms at their own points
};

class ConversionPath {
 public:
  ConversionPath() = default;
  // Frees the work and output records (FreeFrame, by each record's shape).
  virtual ~ConversionPath();
  ConversionPath(const ConversionPath&) = delete;
  ConversionPath& operator=(const ConversionPath&) = delete;

  // Whether the frame is taken at all: a frame that is not is given back at once and its
  // stamp is not taken.
  virtual bool TakesFrame(const FrameRecord& src) const = 0;
  // Converts src into a record of the path's own and returns it, or null when src gives no
  // output (the path logs why where it has a line for it). The path gives src back through
  // srcLock as soon as it has read it and never touches src afterwards; whatever it leaves
  // held, the converter gives back when Convert returns.
  virtual FrameRecord* Convert(const FrameRecord& src, const ConvertRequest& req,
                               ScopedFrameLock* srcLock) = 0;
  // With the converter's frame lock held, after a Convert that returned a record: the output
  // record, now holding that picture.
  virtual FrameRecord* HandOver() = 0;
  // Whether the last publication asks for the paced mode's 1 ms sleep after it.
  virtual bool PacedSleepAfterPublication() const = 0;
  // The output record (null before the path made it) and the record Convert writes, for tests.
  FrameRecord* OutFrame() const { return m_pOutFrame; }
  FrameRecord* WorkFrame() const { return m_pWorkFrame; }

 protected:
  // Every path converts into a work record and publishes an output record; both are the path's
  // own. A path may hold more records of its own (and frees those itself).
  FrameRecord* m_pWorkFrame = nullptr;  // written by Convert
  FrameRecord* m_pOutFrame = nullptr;   // the published record, made the output in HandOver
};

#endif  // CONVERT_CONVERSION_PATH_H
