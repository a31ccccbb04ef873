// The series workers for unsigned int and int pixels (one unit per type group,
// so that the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"
#include "qelConvertDICOMPhilips.hxx"
#include "qelWriteSeriesVolume.hxx"

template class qelConvertDICOMMOSAIC<unsigned int, 3>;
template class qelConvertDICOMMOSAIC<int, 3>;
template class qelConvertDICOMPhilips<unsigned int, 3>;
template class qelConvertDICOMPhilips<int, 3>;
template void
qel::WriteSeriesVolume<unsigned int>(const std::vector<std::string> &, const std::string &);
template void
qel::WriteSeriesVolume<int>(const std::vector<std::string> &, const std::string &);
