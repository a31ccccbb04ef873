/*
 * Turns a component type known only at run time into code instantiated for the matching pixel
 * type. ForComponentType hands each generic lambda a tag whose nested type is that pixel type.
 */
#include "qelConvertDICOMWorkers.h"

#include "qelConvertDICOMMOSAIC.h"
#include "qelConvertDICOMPhilips.h"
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
                            // The raw pointer converts to the base smart pointer, which takes its
                            // own reference before the temporary from New() releases the first.
                            return qelConvertDICOMMOSAIC<T, 3>::New().GetPointer();
                          });
}

qelConvertDICOMMOSAICBase::Pointer
CreateRGBMosaicWorker()
{
  // Colour pixels also have unsigned char components, so the component type alone could not select
  // this worker.
  return qelConvertDICOMMOSAIC<itk::RGBPixel<unsigned char>, 3>::New().GetPointer();
}

qelConvertDICOMMOSAICBase::Pointer
CreateVendorTagWorker(itk::IOComponentEnum componentType)
{
  return ForComponentType(componentType,
                          [](auto tag) -> qelConvertDICOMMOSAICBase::Pointer
                          {
                            using T = typename decltype(tag)::type;
                            return qelConvertDICOMPhilips<T, 3>::New().GetPointer();
                          });
}

bool
WriteSeriesAs(itk::IOComponentEnum componentType, const std::vector<std::string> & names, const std::string & fileName)
{
  return ForComponentType(componentType,
                          [&](auto tag)
                          {
                            // A failure leaves by exception, so true is reached only after the
                            // call has finished.
                            WriteSeriesVolume<typename decltype(tag)::type>(names, fileName);
                            return true;
                          });
}

} // namespace qel
