// One group of the program's typed workers, compiled apart from the others.
#define QEL_IMAGE_ALGEBRA_INSTANTIATING
#include "qelImageAlgebra.hxx"

QEL_IMAGE_ALGEBRA_VECTORS(, double, 4, 5, 6);
