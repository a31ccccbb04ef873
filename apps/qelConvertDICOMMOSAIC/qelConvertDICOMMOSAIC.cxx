// Converts every DICOM series under a directory into volume files, mosaics
// untiled, and the diffusion series among them into NRRD diffusion headers.

#include "qelConvertDICOMDriver.h"

int
main(int argc, char * argv[])
{
  qel::DICOMConverterProgram program{};
  program.fMRIHelp = "Convert 4D fMRI volumes into a set of Analyze files (for analysis with SPM)";
  program.restrictTypeDescription = "Use Tag ID group|element to restrict file names - can be used more than once on "
                                    "the command line to add further restrictions. Ex : -r \"0008|0013\"";
  program.mosaicOrientationOption = false;
  program.freshProbeIO = false;
  program.createVendorTagWorker = nullptr;
  return qel::RunDICOMConverter(argc, argv, program);
}
