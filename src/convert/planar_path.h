// PlanarPath: the colour converter's fast path from packed 32-bit sources (BGRA, RB10) to the
// planar 4:2:0 target YV12.
//
// Each new source frame is converted at its own size, rounded down to even, into the work
// record (BGRA through the image library's BT.709 conversion, RB10 through the tables of
// yuv_tables.h); when the target size differs or a crop is active, each of the three planes is
// then resized from the crop region into the scaled record. HandOver makes the output record
// hold the result, by exchanging records when their strides match and by copying otherwise.
//
// Records (all planar, made by the frame buffer operations), owned by the path:
//   work    CreateYUV12Frame at the even-rounded source size; re-made when the source size
//           changes (with its log line)
//   scaled  CreateYUV12FrameAligned at the target size (luma stride a multiple of 16, alpha)
//   out     CreateYUV12Frame at the target size; the record published
// In every record pPlane[0] is Y, pPlane[1] Cr and pPlane[2] Cb; in memory the block holds Y,
// then Cb, then Cr.
#ifndef CONVERT_PLANAR_PATH_H
#define CONVERT_PLANAR_PATH_H

#include <stdint.h>

#include "convert/conversion_path.h"

class PlanarPath : public ConversionPath {
 public:
  PlanarPath() = default;
  ~PlanarPath() override;

  // A frame without pixels is not taken.
  bool TakesFrame(const FrameRecord& src) const override { return src.pBits != nullptr; }
  FrameRecord* Convert(const FrameRecord& src, const ConvertRequest& req,
                       ScopedFrameLock* srcLock) override;
  FrameRecord* HandOver() override;
  // Paced mode sleeps after a publication that copied.
  bool PacedSleepAfterPublication() const override { return m_bCopied; }

  FrameRecord* ScaledFrame() const { return m_pScaledFrame; }

 private:
  // The resize of the work record's crop region (x, y, w, h of the W x H luma plane) into the
  // scaled record at the target size, plane by plane. False when the scaled record cannot be
  // made.
  bool ResizeInto(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w, int32_t h,
                  int32_t nOutW, int32_t nOutH);

  int32_t m_nSrcWidth = -1, m_nSrcHeight = -1;  // source size last seen; -1 before the first
  FrameRecord* m_pScaledFrame = nullptr;
  FrameRecord** m_ppConverted = nullptr;  // &m_pWorkFrame or &m_pScaledFrame: what HandOver takes
  bool m_bCopied = false;                 // the last HandOver copied instead of exchanging
};

#endif  // CONVERT_PLANAR_PATH_H
