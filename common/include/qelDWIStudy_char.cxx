// Diffusion studies of the char sample types, compiled apart to spread the build.
#include "qelDWIStudy.hxx"

namespace qel
{
template class DWIStudy<char>;
template class DWIStudy<unsigned char>;
} // namespace qel
