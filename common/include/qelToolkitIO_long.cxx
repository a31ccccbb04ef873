// ITK's reader and writer of scalar volumes of the long component
// types, compiled apart to spread the build (see QEL_TOOLKIT_IO_INSTANTIATIONS).
#include "qelToolkitIOInstantiations.hxx"

QEL_TOOLKIT_IO_INSTANTIATIONS(long);
QEL_TOOLKIT_IO_INSTANTIATIONS(unsigned long);
