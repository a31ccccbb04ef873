// ITK's reader and writer of scalar volumes of the short component
// types, compiled apart to spread the build (see QEL_TOOLKIT_IO_INSTANTIATIONS).
#include "qelToolkitIOInstantiations.hxx"

QEL_TOOLKIT_IO_INSTANTIATIONS(short);
QEL_TOOLKIT_IO_INSTANTIATIONS(unsigned short);
