// Diffusion studies of the real sample types, compiled apart to spread the build, with the
// filters, extraction and volume writing that the diffusion programs share and
// the toolkit's reader and writer of scalar volumes of the same types.
#include "qelDWIStudy.hxx"

#include "qelToolkitIOInstantiations.h"

template class itk::ImageFileReader<itk::Image<float, 3>>;
template class itk::ImageFileWriter<itk::Image<float, 3>>;
template class itk::ImageFileReader<itk::Image<double, 3>>;
template class itk::ImageFileWriter<itk::Image<double, 3>>;

namespace qel
{
template class DWIStudy<float>;
template class DWIStudy<double>;
template class RobustMeanImageFilter<itk::Image<float, 3>, itk::Image<float, 3>>;
template itk::Image<float, 3>::Pointer
ExtractComponentOfVectorImage<float, 3>(const itk::VectorImage<float, 3> *, int);
template void
WriteImageFile(const itk::Image<float, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<float, 3> *, const std::string &, bool);
template class RobustMeanImageFilter<itk::Image<double, 3>, itk::Image<double, 3>>;
template itk::Image<double, 3>::Pointer
ExtractComponentOfVectorImage<double, 3>(const itk::VectorImage<double, 3> *, int);
template void
WriteImageFile(const itk::Image<double, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<double, 3> *, const std::string &, bool);
} // namespace qel
