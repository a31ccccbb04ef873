#ifndef qelToolkitIOInstantiations_h
#define qelToolkitIOInstantiations_h

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

// ITK's file reader and writer of scalar volumes of the ten component
// types: most programs read or write some of them, and the reader converts
// from every stored type, which makes each one slow to compile. The library
// compiles them once (qelToolkitIO_*.cxx); every unit that takes the
// precompiled toolkit headers uses those.
extern template class itk::ImageFileReader<itk::Image<char, 3>>;
extern template class itk::ImageFileReader<itk::Image<unsigned char, 3>>;
extern template class itk::ImageFileReader<itk::Image<short, 3>>;
extern template class itk::ImageFileReader<itk::Image<unsigned short, 3>>;
extern template class itk::ImageFileReader<itk::Image<int, 3>>;
extern template class itk::ImageFileReader<itk::Image<unsigned int, 3>>;
extern template class itk::ImageFileReader<itk::Image<long, 3>>;
extern template class itk::ImageFileReader<itk::Image<unsigned long, 3>>;
extern template class itk::ImageFileReader<itk::Image<float, 3>>;
extern template class itk::ImageFileReader<itk::Image<double, 3>>;
extern template class itk::ImageFileWriter<itk::Image<char, 3>>;
extern template class itk::ImageFileWriter<itk::Image<unsigned char, 3>>;
extern template class itk::ImageFileWriter<itk::Image<short, 3>>;
extern template class itk::ImageFileWriter<itk::Image<unsigned short, 3>>;
extern template class itk::ImageFileWriter<itk::Image<int, 3>>;
extern template class itk::ImageFileWriter<itk::Image<unsigned int, 3>>;
extern template class itk::ImageFileWriter<itk::Image<long, 3>>;
extern template class itk::ImageFileWriter<itk::Image<unsigned long, 3>>;
extern template class itk::ImageFileWriter<itk::Image<float, 3>>;
extern template class itk::ImageFileWriter<itk::Image<double, 3>>;

#endif
