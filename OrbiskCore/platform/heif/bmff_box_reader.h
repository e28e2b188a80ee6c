#pragma once

// A small reader of ISO base media file format boxes, enough to answer what Debian's libheif does
// not tell: the rotation and mirroring of the primary image and whether an HDR gain map rides
// along. Every read is bounds-checked; malformed input gives "absent", never a crash. Containers
// are descended only where the HEIF layout puts them (file -> meta -> iprp -> ipco, meta -> iinf,
// meta -> iref), so the depth is bounded by construction; counts are bounded by named limits.
// Nothing here allocates more than a small multiple of the input's size.
//
// Its parts, lowest first, each with its own contract:
//   bmff_byte_reader.h   the bounds-checked cursor (ByteReader)
//   bmff_boxes.h         boxes, full-box headers and the file-type box
//   heif_meta.h          the meta box: items, references, properties, locations
//   heif_orientation.h   an item's irot/imir as an EXIF orientation
//   heif_item_queries.h  auxiliary images, tone maps, HEVC coding, item data, grid size

#include "OrbiskCore/platform/heif/bmff_boxes.h"
#include "OrbiskCore/platform/heif/bmff_byte_reader.h"
#include "OrbiskCore/platform/heif/heif_item_queries.h"
#include "OrbiskCore/platform/heif/heif_meta.h"
#include "OrbiskCore/platform/heif/heif_orientation.h"
