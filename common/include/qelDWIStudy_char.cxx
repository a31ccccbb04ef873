// Diffusion studies of the char sample types, compiled apart to spread the build, with the
// filters, extraction and volume writing that the diffusion programs share and
// the toolkit's reader and writer of scalar volumes of the same types.
#include "qelDWIStudy.hxx"

#include "qelToolkitIOInstantiations.h"

template class itk::ImageFileReader<itk::Image<char, 3>>;
template class itk::ImageFileWriter<itk::Image<char, 3>>;
template class itk::ImageFileReader<itk::Image<unsigned char, 3>>;
template class itk::ImageFileWriter<itk::Image<unsigned char, 3>>;

namespace qel
{
template class DWIStudy<char>;
template class DWIStudy<unsigned char>;
template class RobustMeanImageFilter<itk::Image<char, 3>, itk::Image<char, 3>>;
template itk::Image<char, 3>::Pointer
ExtractComponentOfVectorImage<char, 3>(const itk::VectorImage<char, 3> *, int);
template void
WriteImageFile(const itk::Image<char, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<char, 3> *, const std::string &, bool);
template class RobustMeanImageFilter<itk::Image<unsigned char, 3>, itk::Image<unsigned char, 3>>;
template itk::Image<unsigned char, 3>::Pointer
ExtractComponentOfVectorImage<unsigned char, 3>(const itk::VectorImage<unsigned char, 3> *, int);
template void
WriteImageFile(const itk::Image<unsigned char, 3> *, const std::string &, const std::string &, bool);
template void
WriteImage(const itk::Image<unsigned char, 3> *, const std::string &, bool);
} // namespace qel
