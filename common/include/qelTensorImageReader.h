#ifndef qelTensorImageReader_h
#define qelTensorImageReader_h

#include <itkDiffusionTensor3D.h>
#include <itkImage.h>

#include <string>

namespace qel
{

/** A 3-D image of tensors with single-precision components. */
using FloatTensorImageType = itk::Image<itk::DiffusionTensor3D<float>, 3>;

/** Reads a tensor image for the tensor programs, which take only files whose
 *  components are stored as single-precision floats. On failure it writes the
 *  programs' messages on the standard error stream and returns null:
 *  "Failed to read from file <name>" and "Exception error message is : " with
 *  ITK's exception when the header or the voxel data cannot be read;
 *  "File component type does not match expected type FLOAT." and "Use
 *  qelCastSymMatToFloat to change the type of the components." for any other
 *  component type, refused before the voxel data is read. The image keeps the
 *  file's metadata dictionary. */
FloatTensorImageType::Pointer
ReadFloatTensorImage(const std::string & fileName);

} // namespace qel

#endif
