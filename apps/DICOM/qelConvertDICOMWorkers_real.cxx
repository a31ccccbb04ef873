// The series workers for float and double pixels (one unit per type group,
// so that the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"
#include "qelConvertDICOMPhilips.hxx"
#include "qelWriteSeriesVolume.hxx"

template class qelConvertDICOMMOSAIC<float, 3>;
template class qelConvertDICOMMOSAIC<double, 3>;
template class qelConvertDICOMPhilips<float, 3>;
template class qelConvertDICOMPhilips<double, 3>;
template void
qel::WriteSeriesVolume<float>(const std::vector<std::string> &, const std::string &);
template void
qel::WriteSeriesVolume<double>(const std::vector<std::string> &, const std::string &);
