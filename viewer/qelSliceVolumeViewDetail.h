#ifndef qelSliceVolumeViewDetail_h
#define qelSliceVolumeViewDetail_h

// What the units of qelSliceVolumeView share besides the class: the slice
// geometry of an orientation. Not part of the view's interface.

#include "ImageTypeDefinitions.h"

namespace qel
{
namespace detail
{

// The axis across the slices of an orientation.
inline int
SliceAxis(int orientation)
{
  return orientation == ImageTypeDefinitions::YZ ? 0 : (orientation == ImageTypeDefinitions::XZ ? 1 : 2);
}

// The display extent of `orientation` at slice s of an image extent.
inline void
SliceExtent(const int * extent, int orientation, int s, int * out)
{
  for (int i = 0; i < 6; ++i)
  {
    out[i] = extent[i];
  }
  const int axis = SliceAxis(orientation);
  out[2 * axis] = s;
  out[2 * axis + 1] = s;
}

} // namespace detail
} // namespace qel

#endif
