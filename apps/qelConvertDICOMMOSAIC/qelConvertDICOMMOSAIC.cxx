// Converts every DICOM series under a directory into volume files, mosaics
// untiled, and the diffusion series among them into NRRD diffusion headers.

#include "qelConvertDICOMDriver.h"

int
main(int argc, char * argv[])
{
  qel::DICOMConverterProgram program{};
  program.name = "qelConvertDICOMMOSAIC";
  program.fMRIHelp = "Convert 4D fMRI volumes into a set of Analyze files (for analysis with SPM)";
  program.fMRIDefault = "; the files are NIfTI files, which SPM reads: each frame of a mosaic series becomes "
                        "one (fmri_001.nii, ...) in a folder named after the series (default 0: off; mosaic series "
                        "whose Image Type says FMRI are converted so in any case)";
  program.restrictTypeDescription = "Use Tag ID group|element to restrict file names - can be used more than once on "
                                    "the command line to add further restrictions. Ex : -r \"0008|0013\"";
  program.mosaicOrientationOption = false;
  program.freshProbeIO = false;
  program.createVendorTagWorker = nullptr;
  return qel::RunDICOMConverter(argc, argv, program);
}
