#include "qelConvertDICOMWorkers.h"

#include "qelConvertDICOMMOSAIC.h"
#include "qelInstantiator.h"

namespace qel
{

qelConvertDICOMMOSAICBase::Pointer
CreateMosaicWorker(itk::IOComponentEnum componentType)
{
  return ForComponentType(componentType,
                          [](auto tag) -> qelConvertDICOMMOSAICBase::Pointer
                          {
                            using T = typename decltype(tag)::type;
                            return qelConvertDICOMMOSAIC<T, 3>::New().GetPointer();
                          });
}

qelConvertDICOMMOSAICBase::Pointer
CreateRGBMosaicWorker()
{
  return qelConvertDICOMMOSAIC<itk::RGBPixel<unsigned char>, 3>::New().GetPointer();
}

} // namespace qel
