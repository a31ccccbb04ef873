#ifndef qelConvertDICOMDriver_h
#define qelConvertDICOMDriver_h

#include "qelConvertDICOMMOSAICBase.h"

#include <itkImageIOBase.h>

namespace qel
{

/** \brief What tells the DICOM series converter programs apart. */
struct DICOMConverterProgram
{
  /** The program's name, for its messages. */
  const char * name;
  /** Help text of -f. */
  const char * fMRIHelp;
  /** What the help of -f adds: what is written and the default. */
  const char * fMRIDefault;
  /** Type description of -r. */
  const char * restrictTypeDescription;
  /** Whether the program takes -m (mosaicOrientation). */
  bool mosaicOrientationOption;
  /** The header probe of every series reads through a fresh image IO, rather
   *  than one IO for the run. */
  bool freshProbeIO;
  /** The worker of the series whose first file holds the vendor's private
   *  diffusion tag (2005,10B0); null when the program does not look for it. */
  qelConvertDICOMMOSAICBase::Pointer (*createVendorTagWorker)(itk::IOComponentEnum);
};

/** \brief The converter driver: finds the series under a directory, converts
 *  each with the worker of its pixel type and kind, then writes the diffusion
 *  headers of the converted diffusion volumes. Returns the exit status. */
int
RunDICOMConverter(int argc, char * argv[], const DICOMConverterProgram & program);

} // namespace qel

#endif
