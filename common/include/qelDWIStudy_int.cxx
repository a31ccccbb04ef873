// Diffusion studies of the int sample types, compiled apart to spread the build.
#include "qelDWIStudy.hxx"

namespace qel
{
template class DWIStudy<int>;
template class DWIStudy<unsigned int>;
} // namespace qel
