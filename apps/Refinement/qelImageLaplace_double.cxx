// The workers over double label images, in their own unit so that the two
// pixel types compile in parallel.
#include "qelImageLaplace.hxx"

template class qelImageLaplace<2, double>;
template class qelImageLaplace<3, double>;
