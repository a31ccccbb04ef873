/*
 * Two macros spell out explicit instantiations of the image reading and writing templates. With
 * `extern` as the prefix they are declarations, which keep an including source from instantiating
 * the templates itself; with an empty prefix they are the definitions. A source that defines
 * QEL_SCALAR_IMAGE_IO_INSTANTIATING before the include skips the extern block and then expands the
 * macro for its own types. A type added to the block therefore also needs a definition in some
 * source, or its users may fail to link.
 */
#ifndef qelScalarImageIO_h
#define qelScalarImageIO_h

// Reading and writing of scalar images of the ten component types in one to
// six dimensions. The programs over many such types share these
// instantiations, compiled once in the library qelscalarimageio.

#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <itkImage.h>

#include <string>

// The signatures must match the templates' declarations exactly, or the instantiation does not
// compile. The last line has no semicolon: the user of the macro writes it.
#define QEL_SCALAR_IMAGE_IO(prefix, T, D)                                                                              \
  prefix template itk::Image<T, D>::Pointer qel::ReadImage<itk::Image<T, D>>(const std::string &);                     \
  prefix template itk::Image<T, D>::Pointer qel::ReadImageWithoutLoss<itk::Image<T, D>>(const std::string &,           \
                                                                                        const std::string &);          \
  prefix template void qel::WriteImage<itk::Image<T, D>>(const itk::Image<T, D> *, const std::string &, bool)
#define QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(prefix, T)                                                                  \
  QEL_SCALAR_IMAGE_IO(prefix, T, 1);                                                                                   \
  QEL_SCALAR_IMAGE_IO(prefix, T, 2);                                                                                   \
  QEL_SCALAR_IMAGE_IO(prefix, T, 3);                                                                                   \
  QEL_SCALAR_IMAGE_IO(prefix, T, 4);                                                                                   \
  QEL_SCALAR_IMAGE_IO(prefix, T, 5);                                                                                   \
  QEL_SCALAR_IMAGE_IO(prefix, T, 6)

#ifndef QEL_SCALAR_IMAGE_IO_INSTANTIATING
// Each line declares three functions in six dimensions, 18 instantiations.
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, unsigned char);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, signed char);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, unsigned short);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, short);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, unsigned int);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, int);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, unsigned long);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, long);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, float);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(extern, double);
#endif

#endif
