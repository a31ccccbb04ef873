#ifndef qelConvertDICOMWorkers_h
#define qelConvertDICOMWorkers_h

#include "qelConvertDICOMMOSAICBase.h"

#include <itkImageIOBase.h>

#include <string>
#include <vector>

namespace qel
{

/** The mosaic and plain series worker for a component type of the ten scalar
 *  types; null for any other. */
qelConvertDICOMMOSAICBase::Pointer
CreateMosaicWorker(itk::IOComponentEnum componentType);

/** The mosaic and plain series worker for colour pixels. */
qelConvertDICOMMOSAICBase::Pointer
CreateRGBMosaicWorker();

/** The vendor-tag diffusion series worker for a component type of the ten
 *  scalar types; null for any other. */
qelConvertDICOMMOSAICBase::Pointer
CreateVendorTagWorker(itk::IOComponentEnum componentType);

/** Reads the files of one series in the pixel type T and writes them as one
 *  volume (see `WriteSeriesAs`). */
template<class T>
void
WriteSeriesVolume(const std::vector<std::string> & names, const std::string & fileName);

/** Reads the files of one series in the given component type (one of the
 *  ten scalar types) and writes them as one volume through the checked
 *  write path. Returns false for any other component type; raises
 *  itk::ExceptionObject when reading or writing fails. */
bool
WriteSeriesAs(itk::IOComponentEnum componentType, const std::vector<std::string> & names, const std::string & fileName);

} // namespace qel

#endif
