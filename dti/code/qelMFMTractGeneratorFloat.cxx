/*
 * Explicitly instantiates the three-dimensional tract generator for float components.
 */
#include "qelMFMTractGenerator.hxx"

namespace qel
{
template class MFMTractGenerator<3, float>;
} // namespace qel
