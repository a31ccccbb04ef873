// One group of the program's typed workers, compiled apart from the others.
#define QEL_IMAGE_ALGEBRA_INSTANTIATING
#include "qelImageAlgebra.hxx"

QEL_IMAGE_ALGEBRA_VECTOR(, float, 2);
QEL_IMAGE_ALGEBRA_VECTOR(, float, 3);
QEL_IMAGE_ALGEBRA_VECTOR(, float, 4);
