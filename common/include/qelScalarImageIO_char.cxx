// Scalar image reading and writing for unsigned char and signed char pixels.
#define QEL_SCALAR_IMAGE_IO_INSTANTIATING
#include "qelScalarImageIO.h"

QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, unsigned char);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, signed char);
