// The series workers for unsigned short and short pixels (one unit per type group,
// so that the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"
#include "qelConvertDICOMPhilips.hxx"
#include "qelWriteSeriesVolume.hxx"

template class qelConvertDICOMMOSAIC<unsigned short, 3>;
template class qelConvertDICOMMOSAIC<short, 3>;
template class qelConvertDICOMPhilips<unsigned short, 3>;
template class qelConvertDICOMPhilips<short, 3>;
template void
qel::WriteSeriesVolume<unsigned short>(const std::vector<std::string> &, const std::string &);
template void
qel::WriteSeriesVolume<short>(const std::vector<std::string> &, const std::string &);
