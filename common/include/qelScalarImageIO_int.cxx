// Scalar image reading and writing for unsigned int and int pixels.
#define QEL_SCALAR_IMAGE_IO_INSTANTIATING
#include "qelScalarImageIO.h"

QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, unsigned int);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, int);
