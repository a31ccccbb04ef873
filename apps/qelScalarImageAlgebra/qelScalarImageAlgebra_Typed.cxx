// The ten output types of the scripted voxel algebra: each only stores the
// results and writes the image.
#define QEL_SCALAR_IMAGE_ALGEBRA_INSTANTIATING
#include "qelScalarImageAlgebra.hxx"

QEL_SCALAR_IMAGE_ALGEBRA();
