// Diffusion studies of the real sample types, compiled apart to spread the build.
#include "qelDWIStudy.hxx"

namespace qel
{
template class DWIStudy<float>;
template class DWIStudy<double>;
} // namespace qel
