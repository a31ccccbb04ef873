// The module of the HDF5 transform file format: ITK's IO of it, in
// single and double precision.

#include "qelImageFormatModule.h"

#include <itkHDF5TransformIO.h>

void
qelNewTransformIOFloat(itk::TransformIOBaseTemplate<float>::Pointer & io)
{
  io = itk::HDF5TransformIOTemplate<float>::New().GetPointer();
}

void
qelNewTransformIODouble(itk::TransformIOBaseTemplate<double>::Pointer & io)
{
  io = itk::HDF5TransformIOTemplate<double>::New().GetPointer();
}
