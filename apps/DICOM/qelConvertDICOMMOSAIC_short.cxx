// The mosaic worker for unsigned short and short pixels (one unit per type group, so that
// the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<unsigned short, 3>;
template class qelConvertDICOMMOSAIC<short, 3>;
