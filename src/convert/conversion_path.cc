/*
 * Frees a path's two records at its destruction; either may still be null if Convert never made
 * it.
 */
#include "convert/conversion_path.h"

#include "stream/frame_record.h"

ConversionPath::~ConversionPath() {
  FreeFrame(m_pWorkFrame);
  FreeFrame(m_pOutFrame);
}
