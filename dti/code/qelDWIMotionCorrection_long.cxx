// Motion correction workers of the 32- and 64-bit integer component types, compiled apart to spread the build.
#include "qelDWIMotionCorrection.hxx"

template class qelDWIMotionCorrection<unsigned int, 3>;
template class qelDWIMotionCorrection<int, 3>;
template class qelDWIMotionCorrection<unsigned long, 3>;
template class qelDWIMotionCorrection<long, 3>;
