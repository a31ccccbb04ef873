// Scalar image reading and writing for unsigned short and short pixels.
#define QEL_SCALAR_IMAGE_IO_INSTANTIATING
#include "qelScalarImageIO.h"

QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, unsigned short);
QEL_SCALAR_IMAGE_IO_ALL_DIMENSIONS(, short);
