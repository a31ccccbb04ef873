#ifndef qelSliceMeans_h
#define qelSliceMeans_h

#include <itkImage.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel
{
namespace imageutils
{

/** Slice-mean equalisation of a 3-D image: every slice along a slice axis is
 *  scaled so that the mean of its counted voxels equals the mean of the
 *  middle slices. */

using SliceImageType = itk::Image<float, 3>;

/** \brief The mean of the counted voxels of every slice along an axis, and
 *  their number. */
struct SliceMeans
{
  std::vector<double>        Mean;
  std::vector<std::uint64_t> Count;
};

/** The slice means along `sliceAxis` (0, 1 or 2) over the counted voxels:
 *  those where `mask` is not 0, or without a mask (null) those that are not 0
 *  themselves (NaN counts). Sums are taken in double; a slice without counted
 *  voxels has the mean 0. The mask, when given, has the image's size. */
SliceMeans
ComputeSliceMeans(const SliceImageType * image, const SliceImageType * mask, unsigned int sliceAxis);

/** The first and last reference slice of `slices` slices (at least 2): with
 *  h = slices / 2 rounded down, from h - 1 to the smaller of h + 1 and
 *  slices - 1: the middle three, or both of two. */
std::pair<std::size_t, std::size_t>
ReferenceSlices(std::size_t slices);

/** The mean of all voxels counted in the slices `first` to `last`; false when
 *  they hold none. */
bool
ReferenceMean(const SliceMeans & means, std::size_t first, std::size_t last, double & mean);

/** The correction factor of every slice: the reference over the slice's mean
 *  where that mean is above 0, else 0. */
std::vector<double>
SliceFactors(const std::vector<double> & means, double reference);

/** Gives every factor that is 0 the factor of the nearest slice whose factor
 *  is above 0, the lower slice on equal distance, the lower slices' factors
 *  taken as already filled; 1 when no slice has one. */
void
FillFactors(std::vector<double> & factors);

/** Multiplies every voxel of slice n along `sliceAxis` by factors[n] (in
 *  double, stored as float), counted or not. */
void
ScaleSlices(SliceImageType * image, unsigned int sliceAxis, const std::vector<double> & factors);

} // namespace imageutils
} // namespace qel

#endif
