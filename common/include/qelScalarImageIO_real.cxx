// Scalar image reading and writing for float and double pixels.
#define QEL_SCALAR_IMAGE_IO_INSTANTIATING
#include "qelScalarImageIO.h"

QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, float);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, double);
