#ifndef qelImageFormatModule_h
#define qelImageFormatModule_h

#include <itkImageIOBase.h>
#include <itkTransformIOBase.h>

/** \file
 *  What the modules of the image and transform file formats export (see
 *  qelModules.h): one module per format, built on ITK's library of
 *  that format (qelImageIORegistration.cxx registers them in one fixed order, NIfTI first).
 *  The NIfTI and NRRD modules check a header's geometry before ITK
 *  reads it (qelImageHeaderCheck.h). */

extern "C"
{
  /** A new IO object of the module's image format. */
  void
  qelNewImageIO(itk::ImageIOBase::Pointer & io);

  /** New IO objects of the HDF5 transform format, in single and double
   *  precision (its module). */
  void
  qelNewTransformIOFloat(itk::TransformIOBaseTemplate<float>::Pointer & io);
  void
  qelNewTransformIODouble(itk::TransformIOBaseTemplate<double>::Pointer & io);
}

#endif
