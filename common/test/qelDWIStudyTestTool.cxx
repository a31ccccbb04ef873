// Loads a diffusion study and writes what was loaded, for the script that
// compares it with other readers:
//   qelDWIStudyTestTool <series> <report>
// The report holds "volumes N", then one line "gx gy gz b" per volume.
// A failed load prints the error and ends with status 1.

#include "qelCommandLine.h"
#include "qelDWIStudy.h"
#include "qelImageIORegistration.h"

#include <fstream>
#include <iomanip>
#include <iostream>

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "<series> <report>",
                   "Loads a diffusion study and writes what was loaded, for the script that\n"
                   "compares it with other readers: the report holds \"volumes N\", then one line\n"
                   "\"gx gy gz b\" per volume. A failed load prints the error and ends with\n"
                   "status 1.\n"
                   "\n"
                   "  series  the study: an NRRD diffusion header (.nhdr), or a .nii, .nii.gz or\n"
                   "          .hdr image with its bvecs and bvals files\n"
                   "  report  the text file written\n");
    return 0;
  }
  if (argc != 3)
  {
    std::cerr << "usage: " << argv[0] << " <series> <report>" << std::endl;
    return 2;
  }
  qel::RegisterImageIOFactories();
  qel::DWIStudy<float> study;
  try
  {
    study.LoadStudy(argv[1]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
  std::ofstream report(argv[2]);
  report << std::setprecision(17) << "volumes " << study.image->GetNumberOfComponentsPerPixel() << "\n";
  for (size_t i = 0; i < study.gradients.size(); ++i)
  {
    const auto & g = study.gradients[i];
    report << g[0] << " " << g[1] << " " << g[2] << " " << study.bValues[i] << "\n";
  }
  return report ? 0 : 1;
}
