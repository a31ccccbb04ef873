// The mosaic worker for float and double pixels (one unit per type group, so that
// the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<float, 3>;
template class qelConvertDICOMMOSAIC<double, 3>;
