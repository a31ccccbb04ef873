// Diffusion studies of the long sample types, compiled apart to spread the build, with the
// filters, extraction and volume writing that the diffusion programs share and
// the toolkit's reader and writer of scalar volumes of the same types.
#include "qelDWIStudy.hxx"

#include "qelToolkitIOInstantiations.h"

template class itk::ImageFileReader<itk::Image<long, 3>>;
template class itk::ImageFileWriter<itk::Image<long, 3>>;
template class itk::ImageFileReader<itk::Image<unsigned long, 3>>;
template class itk::ImageFileWriter<itk::Image<unsigned long, 3>>;

namespace qel
{
template class DWIStudy<long>;
template class DWIStudy<unsigned long>;
template class RobustMeanImageFilter<itk::Image<long, 3>, itk::Image<long, 3>>;
template itk::Image<long, 3>::Pointer
ExtractComponentOfVectorImage<long, 3>(const itk::VectorImage<long, 3> *, int);
template void
WriteImageFile(const itk::Image<long, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<long, 3> *, const std::string &, bool);
template class RobustMeanImageFilter<itk::Image<unsigned long, 3>, itk::Image<unsigned long, 3>>;
template itk::Image<unsigned long, 3>::Pointer
ExtractComponentOfVectorImage<unsigned long, 3>(const itk::VectorImage<unsigned long, 3> *, int);
template void
WriteImageFile(const itk::Image<unsigned long, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<unsigned long, 3> *, const std::string &, bool);
} // namespace qel
