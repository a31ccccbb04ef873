// Motion correction workers of the 8- and 16-bit component types, compiled apart to spread the build.
#include "qelDWIMotionCorrection.hxx"

template class qelDWIMotionCorrection<unsigned char, 3>;
template class qelDWIMotionCorrection<char, 3>;
template class qelDWIMotionCorrection<unsigned short, 3>;
template class qelDWIMotionCorrection<short, 3>;
