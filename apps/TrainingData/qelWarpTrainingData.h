#ifndef qelWarpTrainingData_h
#define qelWarpTrainingData_h

#include <itkImage.h>
#include <itkVector.h>

namespace qel
{

using DisplacementFieldType = itk::Image<itk::Vector<float, 3>, 3>;
using GeometryImageType = itk::Image<float, 3>;

/** The voxel of the geometry image that voxel `index` of the displacement
 *  field is carried to: the voxel's physical point plus its displacement,
 *  taken to the geometry image's continuous index and rounded half up. False
 *  when that voxel lies outside the geometry image's buffered region. */
bool
WarpedVoxel(const DisplacementFieldType * field, const DisplacementFieldType::IndexType & index,
            const GeometryImageType * geometry, GeometryImageType::IndexType & warped);

/** What a warping program does with a sample outside the displacement field. */
enum class SampleOutsideField
{
  Stop, // report it and end the run with status 1, writing nothing
  Skip  // report it, leave the sample out and go on
};

/** The whole run of a map warping program, from its command line to its exit
 *  status. */
int
WarpTrainingDataMain(int argc, char * argv[], SampleOutsideField outside);

} // namespace qel

#endif
