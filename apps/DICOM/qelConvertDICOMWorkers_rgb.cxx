// The mosaic worker for colour pixels.
#include "qelConvertDICOMMOSAIC.hxx"

template class qelConvertDICOMMOSAIC<itk::RGBPixel<unsigned char>, 3>;
