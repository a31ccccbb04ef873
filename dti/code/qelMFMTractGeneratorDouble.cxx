/*
 * Explicitly instantiates the three-dimensional tract generator for double components.
 */
#include "qelMFMTractGenerator.hxx"

namespace qel
{
template class MFMTractGenerator<3, double>;
} // namespace qel
