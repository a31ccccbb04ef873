// Diffusion studies of the short sample types, compiled apart to spread the build, with the
// filters, extraction and volume writing that the diffusion programs share and
// the toolkit's reader and writer of scalar volumes of the same types.
#include "qelDWIStudy.hxx"

#include "qelToolkitIOInstantiations.h"

template class itk::ImageFileReader<itk::Image<short, 3>>;
template class itk::ImageFileWriter<itk::Image<short, 3>>;
template class itk::ImageFileReader<itk::Image<unsigned short, 3>>;
template class itk::ImageFileWriter<itk::Image<unsigned short, 3>>;

namespace qel
{
template class DWIStudy<short>;
template class DWIStudy<unsigned short>;
template class RobustMeanImageFilter<itk::Image<short, 3>, itk::Image<short, 3>>;
template itk::Image<short, 3>::Pointer
ExtractComponentOfVectorImage<short, 3>(const itk::VectorImage<short, 3> *, int);
template void
WriteImageFile(const itk::Image<short, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<short, 3> *, const std::string &, bool);
template class RobustMeanImageFilter<itk::Image<unsigned short, 3>, itk::Image<unsigned short, 3>>;
template itk::Image<unsigned short, 3>::Pointer
ExtractComponentOfVectorImage<unsigned short, 3>(const itk::VectorImage<unsigned short, 3> *, int);
template void
WriteImageFile(const itk::Image<unsigned short, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<unsigned short, 3> *, const std::string &, bool);
} // namespace qel
