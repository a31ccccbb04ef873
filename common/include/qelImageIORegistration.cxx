#include "qelImageIORegistration.h"

#include <itkBMPImageIOFactory.h>
#include <itkBioRadImageIOFactory.h>
#include <itkGDCMImageIOFactory.h>
#include <itkGE4ImageIOFactory.h>
#include <itkGE5ImageIOFactory.h>
#include <itkGiplImageIOFactory.h>
#include <itkHDF5ImageIOFactory.h>
#include <itkJPEGImageIOFactory.h>
#include <itkLSMImageIOFactory.h>
#include <itkMRCImageIOFactory.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkPNGImageIOFactory.h>
#include <itkStimulateImageIOFactory.h>
#include <itkTIFFImageIOFactory.h>
#include <itkVTKImageIOFactory.h>

#include <itkHDF5TransformIOFactory.h>
#include <itkMatlabTransformIOFactory.h>
#include <itkTxtTransformIOFactory.h>

#include <mutex>

namespace qel
{

void
RegisterImageIOFactories()
{
  static std::once_flag once;
  std::call_once(once,
                 []
                 {
                   itk::NiftiImageIOFactory::RegisterOneFactory();
                   itk::NrrdImageIOFactory::RegisterOneFactory();
                   itk::GiplImageIOFactory::RegisterOneFactory();
                   itk::HDF5ImageIOFactory::RegisterOneFactory();
                   itk::JPEGImageIOFactory::RegisterOneFactory();
                   itk::GDCMImageIOFactory::RegisterOneFactory();
                   itk::BMPImageIOFactory::RegisterOneFactory();
                   itk::LSMImageIOFactory::RegisterOneFactory();
                   itk::PNGImageIOFactory::RegisterOneFactory();
                   itk::TIFFImageIOFactory::RegisterOneFactory();
                   itk::VTKImageIOFactory::RegisterOneFactory();
                   itk::StimulateImageIOFactory::RegisterOneFactory();
                   itk::BioRadImageIOFactory::RegisterOneFactory();
                   itk::MetaImageIOFactory::RegisterOneFactory();
                   itk::MRCImageIOFactory::RegisterOneFactory();
                   itk::GE4ImageIOFactory::RegisterOneFactory();
                   itk::GE5ImageIOFactory::RegisterOneFactory();
                 });
}

void
RegisterTransformIOFactories()
{
  static std::once_flag once;
  std::call_once(once,
                 []
                 {
                   itk::MatlabTransformIOFactory::RegisterOneFactory();
                   itk::HDF5TransformIOFactory::RegisterOneFactory();
                   itk::TxtTransformIOFactory::RegisterOneFactory();
                 });
}

} // namespace qel
