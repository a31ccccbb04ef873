// The mosaic worker for unsigned long and long pixels (one unit per type group, so that
// the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<unsigned long, 3>;
template class qelConvertDICOMMOSAIC<long, 3>;
