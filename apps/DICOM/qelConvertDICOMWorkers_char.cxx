// The series workers for unsigned char and char pixels (one unit per type group,
// so that the instantiations compile in parallel).
#include "qelConvertDICOMMOSAIC.hxx"
#include "qelConvertDICOMPhilips.hxx"
#include "qelWriteSeriesVolume.hxx"

template class qelConvertDICOMMOSAIC<unsigned char, 3>;
template class qelConvertDICOMMOSAIC<char, 3>;
template class qelConvertDICOMPhilips<unsigned char, 3>;
template class qelConvertDICOMPhilips<char, 3>;
template void
qel::WriteSeriesVolume<unsigned char>(const std::vector<std::string> &, const std::string &);
template void
qel::WriteSeriesVolume<char>(const std::vector<std::string> &, const std::string &);
