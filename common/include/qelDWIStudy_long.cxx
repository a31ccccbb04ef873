// Diffusion studies of the long sample types, compiled apart to spread the build.
#include "qelDWIStudy.hxx"

namespace qel
{
template class DWIStudy<long>;
template class DWIStudy<unsigned long>;
} // namespace qel
