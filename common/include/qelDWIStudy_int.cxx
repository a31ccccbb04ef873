// Diffusion studies of the int sample types, compiled apart to spread the build, with the
// filters, extraction and volume writing that the diffusion programs share and
// the toolkit's reader and writer of scalar volumes of the same types.
#include "qelDWIStudy.hxx"

#include "qelToolkitIOInstantiations.h"

template class itk::ImageFileReader<itk::Image<int, 3>>;
template class itk::ImageFileWriter<itk::Image<int, 3>>;
template class itk::ImageFileReader<itk::Image<unsigned int, 3>>;
template class itk::ImageFileWriter<itk::Image<unsigned int, 3>>;

namespace qel
{
template class DWIStudy<int>;
template class DWIStudy<unsigned int>;
template class RobustMeanImageFilter<itk::Image<int, 3>, itk::Image<int, 3>>;
template itk::Image<int, 3>::Pointer
ExtractComponentOfVectorImage<int, 3>(const itk::VectorImage<int, 3> *, int);
template void
WriteImageFile(const itk::Image<int, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<int, 3> *, const std::string &, bool);
template class RobustMeanImageFilter<itk::Image<unsigned int, 3>, itk::Image<unsigned int, 3>>;
template itk::Image<unsigned int, 3>::Pointer
ExtractComponentOfVectorImage<unsigned int, 3>(const itk::VectorImage<unsigned int, 3> *, int);
template void
WriteImageFile(const itk::Image<unsigned int, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<unsigned int, 3> *, const std::string &, bool);
} // namespace qel
