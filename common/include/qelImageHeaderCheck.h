#ifndef qelImageHeaderCheck_h
#define qelImageHeaderCheck_h

#include <string>

/** \file
 *  Checks of the geometry an image header gives, made on the header's own
 *  bytes before ITK's readers derive an origin, spacing and
 *  direction from it: numbers that are not finite would crash or stall that
 *  derivation (NIfTI) or be replaced without notice by a default (NRRD). The image
 *  formats' modules run them before a header is read (qelImageFormatModule). */

namespace qel
{

/** Why the NIfTI-1, NIfTI-2 or Analyze header of `fileName` (a .nii, .nii.gz,
 *  .hdr or .img file; an .img file's header is the .hdr file beside it) gives
 *  no usable geometry, empty when it does: a voxel size (pixdim of a dimension
 *  the image has), or, where its code says the header holds them, a quaternion
 *  or offset (qform) or an affine row (sform), that is not a finite number or
 *  is beyond 1e18 (numbers ITK cannot compute a direction from in
 *  single precision). A file that cannot be read, or is no such header, is
 *  left to the reader. */
std::string
NiftiGeometryError(const std::string & fileName);

/** Why the NRRD header of `fileName` (attached or detached) gives no usable
 *  geometry, empty when it does: a "space directions" vector or the "space
 *  origin" with a number that is not finite, which the reader would take for
 *  a direction or an origin not given. A file that cannot be read, or is no
 *  NRRD header, is left to the reader. */
std::string
NrrdGeometryError(const std::string & fileName);

} // namespace qel

#endif
