#include "qelImageIORegistration.h"

#include <itkHDF5TransformIOFactory.h>
#include <itkMatlabTransformIOFactory.h>
#include <itkTxtTransformIOFactory.h>

#include <mutex>

namespace qel
{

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
