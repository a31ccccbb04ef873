// Motion correction workers of the floating-point component types, compiled apart to spread the build.
#include "qelDWIMotionCorrection.hxx"

template class qelDWIMotionCorrection<float, 3>;
template class qelDWIMotionCorrection<double, 3>;
