// Converts every DICOM series under a directory into volume files, and the
// diffusion series among them into NRRD diffusion headers.

#include "qelConvertDICOMDriver.h"
#include "qelConvertDICOMWorkers.h"

int
main(int argc, char * argv[])
{
  qel::DICOMConverterProgram program{};
  program.name = "qelConvertDICOM";
  program.fMRIHelp = "Convert 4D fMRI volumes to NIfTI files";
  program.fMRIDefault = ": each frame of a mosaic series becomes one NIfTI file (fmri_001.nii, ...) in a "
                        "folder named after the series (default 0: off; mosaic series whose Image Type says FMRI are "
                        "converted so in any case)";
  program.restrictTypeDescription = "Use Tag ID group|element to restrict file names - can be used more than once on "
                                    "the command line to add further restrictions.";
  program.mosaicOrientationOption = true;
  program.freshProbeIO = true;
  program.createVendorTagWorker = qel::CreateVendorTagWorker;
  return qel::RunDICOMConverter(argc, argv, program);
}
