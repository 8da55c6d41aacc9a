// The header of one JPEG picture as the MJPEG decoder needs it before decoding: which coding the
// frame header names (so that a picture goes to the library that decodes it), its size, and
// whether the picture carries its own Huffman tables. A Motion-JPEG frame that carries none
// means the standard tables of the JPEG standard (Annex K); a decoder that keeps the tables of
// an earlier picture would decode it with those instead, so such a frame is given the standard
// tables in its own bytes before it is decoded: every frame then stands alone.
//
// Pure functions over bytes; no state, no locks, no allocation.
#ifndef DECODE_JPEG_HEADER_H
#define DECODE_JPEG_HEADER_H

#include <stddef.h>
#include <stdint.h>

struct JpegHeader {
  uint8_t nFrameMarker = 0;   // SOFn marker byte (0xC0 baseline ... 0xCF); 0 when none was read
  int nPrecision = 0;         // bits per sample
  int nWidth = 0;             // from the frame header; 0 when it declares none
  int nHeight = 0;
  int nComponents = 0;
  // Offset of the first DHT segment (its first 0xFF, fill bytes included), or of the first
  // SOS marker when there is none: where the standard tables go.
  size_t nTablesAt = 0;
  // Bit (class * 2 + id) set for each Huffman table the picture defines (DC 0, DC 1, AC 0,
  // AC 1; tables 2 and 3 are not tracked).
  unsigned nTablesDefined = 0;
};

// The four standard Huffman tables as one DHT segment, marker included.
extern const uint8_t kStandardHuffmanSegment[];
extern const size_t kStandardHuffmanSegmentBytes;

// Walks the segments of the picture in data[0, size) from SOI up to its first SOS marker, by
// their lengths (0xFF fill bytes before a marker are allowed). False when the bytes do not
// start with SOI, a segment runs past the end, a table segment is malformed, an end marker
// comes first, or there is no frame header before the scan.
bool ReadJpegHeader(const uint8_t* data, size_t size, JpegHeader* pHeader);

// True when the picture lacks one of the tables that standard pictures use (DC and AC tables
// 0 and 1), so that the standard tables must be put in front of its own.
bool NeedsStandardTables(const JpegHeader& header);

// True for a frame header that libjpeg-turbo decodes: 8-bit sequential or progressive DCT,
// Huffman or arithmetic coded. Lossless, hierarchical and other precisions are not.
bool IsTurboJpegCoding(const JpegHeader& header);

#endif  // DECODE_JPEG_HEADER_H
