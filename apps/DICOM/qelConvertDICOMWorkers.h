#ifndef qelConvertDICOMWorkers_h
#define qelConvertDICOMWorkers_h

#include "qelConvertDICOMMOSAICBase.h"

#include <itkImageIOBase.h>

namespace qel
{

/** The mosaic and plain series worker for a component type of the ten scalar
 *  types; null for any other. */
qelConvertDICOMMOSAICBase::Pointer
CreateMosaicWorker(itk::IOComponentEnum componentType);

/** The mosaic and plain series worker for colour pixels. */
qelConvertDICOMMOSAICBase::Pointer
CreateRGBMosaicWorker();

} // namespace qel

#endif
