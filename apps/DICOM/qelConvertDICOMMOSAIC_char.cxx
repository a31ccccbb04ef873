// The mosaic worker for unsigned char and char pixels (one unit per type group, so that
// the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<unsigned char, 3>;
template class qelConvertDICOMMOSAIC<char, 3>;
