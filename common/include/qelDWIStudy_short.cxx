// Diffusion studies of the short sample types, compiled apart to spread the build.
#include "qelDWIStudy.hxx"

namespace qel
{
template class DWIStudy<short>;
template class DWIStudy<unsigned short>;
} // namespace qel
