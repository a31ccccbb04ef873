// The series workers for unsigned long and long pixels (one unit per type group,
// so that the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"
#include "qelConvertDICOMPhilips.hxx"
#include "qelWriteSeriesVolume.hxx"

template class qelConvertDICOMMOSAIC<unsigned long, 3>;
template class qelConvertDICOMMOSAIC<long, 3>;
template class qelConvertDICOMPhilips<unsigned long, 3>;
template class qelConvertDICOMPhilips<long, 3>;
template void
qel::WriteSeriesVolume<unsigned long>(const std::vector<std::string> &, const std::string &);
template void
qel::WriteSeriesVolume<long>(const std::vector<std::string> &, const std::string &);
