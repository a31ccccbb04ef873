// Scalar image reading and writing for unsigned long and long pixels.
#define QEL_SCALAR_IMAGE_IO_INSTANTIATING
#include "qelScalarImageIO.h"

QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, unsigned long);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, long);
