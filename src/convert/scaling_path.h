// ScalingPath: the colour converter's general path. The source frame, cut to the crop region,
// is converted and scaled in one libswscale pass into the work record, which is exchanged with
// the output record at each publication.
//
// The path owns its scaler, its two records and its scratch memory. The records are made at
// the first conversion in the target's format and size and kept for the path's life (a later
// target is not taken over); the scaler is made for the region's size and re-made when that
// size changes.
//
// Reading the source safely: the frame's planes are found and checked against what the record
// says it holds (DescribeFrame); a frame that cannot be read is skipped with a log line. The
// region read always lies inside the picture. libswscale's vector code loads whole registers
// and so reads a little past the last bytes of a row that it needs; rows for which that would
// leave the frame's memory are handed to the scaler from a copy with room after it (the same
// picture, cut into consecutive slices), so nothing outside the source frame is ever read.
//
// Writing safely: libswscale's vector code stores whole registers, past the end of a destination
// row. Written in place that lands on the next row or plane before it is written, except for
// output stored bottom row first at widths that are not a multiple of 16 (it lands on the row
// written just before), planes narrower than 16 pixels (it reaches the next plane's rows already
// written) and the unscaled 4:2:0-to-RGB conversion (which leaves the row's last pixels unwritten
// without room after the row). Those shapes are converted into a copy with room after every row
// (allocated once, kept with the records) and moved into the record row by row.
//
// A region read at the target's size towards BGRA is converted by libyuv where it has the same
// conversion (SameSizeConversion, whose header has the table of which library converts which
// pair): the scaler is still made, re-made and logged as for any other pair, and the choice is
// made with it, once per scaler.
#ifndef CONVERT_SCALING_PATH_H
#define CONVERT_SCALING_PATH_H

#include <stddef.h>
#include <stdint.h>

#include "convert/conversion_path.h"
#include "convert/same_size_conversion.h"

struct SwsContext;
struct ScalerInput;

class ScalingPath : public ConversionPath {
 public:
  ScalingPath() = default;
  ~ScalingPath() override;

  bool TakesFrame(const FrameRecord& src) const override;
  FrameRecord* Convert(const FrameRecord& src, const ConvertRequest& req,
                       ScopedFrameLock* srcLock) override;
  FrameRecord* HandOver() override;
  bool PacedSleepAfterPublication() const override { return true; }

  const SwsContext* Scaler() const { return m_pSwsCtx; }
  // The region size the scaler was made for; -1 before the first frame.
  int32_t ScalerWidth() const { return m_nSrcWidth; }
  int32_t ScalerHeight() const { return m_nSrcHeight; }
  // The libyuv conversion chosen with the scaler (kNone: the scaler converts).
  SameSizeConversion::Kind SameSizeKind() const { return m_sameSize.Chosen(); }

 private:
  // The records' format and size: the target's when they were made.
  struct Shape {
    int32_t nPixFmt = -1;
    uint32_t nLayout = 0;
    int32_t nWidth = 0, nHeight = 0;
  };

  // The scaler for a region of cw x ch towards the records' shape (the target's before they
  // exist): re-made after a size change (logged) or for another destination. False (logged)
  // when it cannot be made.
  bool PrepareScaler(int cw, int ch, const ConvertRequest& req);
  // Keeps the scaler when it was made for dst, else makes one for it.
  bool UseScalerFor(int cw, int ch, const Shape& dst, const ConvertRequest& req);
  bool MakeScaler(int cw, int ch, const Shape& dst, const ConvertRequest& req);
  // Makes the two records in the target's shape when they do not exist yet.
  bool EnsureFrames(const ConvertRequest& req);
  // The work record's planes and strides as the scaler writes them (bottom row first with
  // bOutFlip for packed records).
  void DestinationPlanes(bool bOutFlip, uint8_t* dst[4], int dstStride[4]) const;
  // sws_scale over the region, rows that cannot be read in place from copies. False when the
  // copies could not be allocated.
  bool ScaleInSlices(const ScalerInput& in, uint8_t* const dst[4], const int dstStride[4]);
  // libswscale stores whole vector registers and so writes past the end of a destination row.
  // In place that is harmless when the row it lands on is written later; true for the shapes
  // (region cw x ch from srcFmt towards the records) where it would change pixels already
  // written, or where libswscale leaves pixels unwritten for want of that room.
  bool ScalesThroughCopy(int32_t srcFmt, int cw, int ch, bool bOutFlip) const;
  // ScaleInSlices into a copy of the records' planes with room after every row, then each row
  // moved into dst (planes and strides of DestinationPlanes). False when the copy could not be
  // allocated.
  bool ScaleThroughCopy(const ScalerInput& in, uint8_t* const dst[4], const int dstStride[4]);

  SwsContext* m_pSwsCtx = nullptr;
  Shape m_scalerDst;                     // destination m_pSwsCtx was made for
  SameSizeConversion m_sameSize;         // chosen with m_pSwsCtx, for its region and destination
  int32_t m_nSrcWidth = -1, m_nSrcHeight = -1;  // region size m_pSwsCtx was made for
  Shape m_frames;                        // shape of m_pWorkFrame and m_pOutFrame
  uint8_t* m_pScratch = nullptr;         // copies of rows read out of place
  size_t m_nScratchBytes = 0;            // capacity of m_pScratch
  uint8_t* m_pOutCopy = nullptr;         // the scaler's output for ScaleThroughCopy
  size_t m_nOutCopyBytes = 0;            // capacity of m_pOutCopy
};

#endif  // CONVERT_SCALING_PATH_H
