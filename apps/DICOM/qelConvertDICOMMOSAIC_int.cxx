// The mosaic worker for unsigned int and int pixels (one unit per type group, so that
// the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<unsigned int, 3>;
template class qelConvertDICOMMOSAIC<int, 3>;
