#ifndef qelToolkitIOInstantiations_hxx
#define qelToolkitIOInstantiations_hxx

#include "qelToolkitIOInstantiations.h"
#include "qelVectorImageUtils.h"
#include "qelWriteImage.h"

/** What the library compiles for reading and writing scalar volumes of the
 *  component type T: ITK's reader and writer, volume writing and
 *  component extraction, declared extern in their headers. They have units of
 *  their own, apart from the diffusion studies, so that a program that only
 *  reads and writes images links none of the studies' code and libraries. */
#define QEL_TOOLKIT_IO_INSTANTIATIONS(T)                                                                               \
  template class itk::ImageFileReader<itk::Image<T, 3>>;                                                               \
  template class itk::ImageFileWriter<itk::Image<T, 3>>;                                                               \
  template itk::Image<T, 3>::Pointer qel::ExtractComponentOfVectorImage<T, 3>(const itk::VectorImage<T, 3> *, int);    \
  template void qel::WriteImageFile(const itk::Image<T, 3> *, const std::string &, const std::string &, bool);         \
  template void qel::WriteImage(const itk::Image<T, 3> *, const std::string &, bool)

#endif
