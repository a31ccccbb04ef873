// Selects streamlines of a tract file as qelTractSelector does (no maximum
// length), writes them to a new tract file and writes their density: per voxel
// of the ROI's grid, the entries of the selected streamlines into it divided
// by the number of selected streamlines.

#include "qelTractProgram.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"
#include "qelWriteImage.h"

#include <itkImageRegionIterator.h>
#include <tclap/CmdLine.h>

#include <iostream>
#include <string>

// Gets both results from one pass: SelectTracts is given the output name and an image on the ROI's
// grid, and leaves raw counts in that image for main to scale and write. Options and output name
// are checked and the ROI is read before the tract file is used, so an error there ends the run
// before any streamline is selected. The density image is written last; if that fails the status
// is 1, although SelectTracts has already finished.
int
main(int argc, char * argv[])
{
  TCLAP::CmdLine cmd("Selects the streamlines of a tract file as qelTractSelector does (no maximum length), writes "
                     "them to a new tract file, and writes their density: for every voxel of the ROI image's grid, "
                     "how often the selected streamlines enter it, divided by their number.",
                     ' ', qel::VersionText);
  // Unlabelled arguments are matched in the order in which they are added to cmd, so the order of
  // these declarations is the order on the command line: tracts, ROI, density, output.
  TCLAP::UnlabeledValueArg<std::string> input("input", "Input tract file name " + qelVtkMeshIO::supportedFileExtension,
                                              true, "", "Input tract file name", cmd);
  TCLAP::UnlabeledValueArg<std::string> roi("roiFileName", "ROI image file name", true, "", "ROI image file name", cmd);
  TCLAP::UnlabeledValueArg<std::string> density("densityOutputFileName", "Density image file name", true, "",
                                                "Density image file name", cmd);
  qel::tract::TouchOptions              touch(cmd);
  qel::tract::MinimumLengthArg          length(cmd);
  TCLAP::UnlabeledValueArg<std::string> output("output",
                                               "Output tract file name " + qelVtkMeshIO::supportedFileExtension, true,
                                               "", "Output tract file name", cmd);
  cmd.parse(argc, argv);

  qel::tract::SelectionRules rules;
  if (!touch.Read(rules) || !qel::CheckMeshOutputName(output.getValue(), "tract file"))
  {
    return 1;
  }
  // Only the minimum is set; the maximum keeps the default it has in SelectionRules.
  rules.MinimumLength = length.getValue();
  std::cout << "minimumTractSize is " << rules.MinimumLength << std::endl;
  std::cout << "Input file name is " << input.getValue() << std::endl;
  std::cout << "ROI file name is " << roi.getValue() << std::endl;
  std::cout << "Density file name is " << density.getValue() << std::endl;
  std::cout << "Output file name is " << output.getValue() << std::endl;

  const qel::tract::LabelImageType::Pointer roiImage = qel::tract::ReadROI(roi.getValue());
  if (!roiImage)
  {
    return 1;
  }
  const qel::tract::DensityImageType::Pointer densityImage = qel::tract::MakeDensityImage(roiImage);
  const auto                                  counts = qel::tract::SelectTracts(input.getValue(), roiImage, rules,
                                                                                "Total Output Tracts: ", output.getValue(), nullptr, densityImage);
  // An empty result means failure. A run that selects nothing is no failure: Selected is then 0
  // and the density image is still written.
  if (!counts)
  {
    return 1;
  }
  // Guards the division: with nothing selected, 0 / 0 would put NaN into the voxels.
  if (counts->Selected > 0)
  {
    const double n = static_cast<double>(counts->Selected);
    for (itk::ImageRegionIterator<qel::tract::DensityImageType> it(densityImage,
                                                                   densityImage->GetLargestPossibleRegion());
         !it.IsAtEnd(); ++it)
    {
      // Three entries from four selected streamlines give 0.75. The value can exceed 1, because a
      // streamline that leaves a voxel and comes back counts again: two streamlines entering twice
      // each give 4 / 2 = 2.
      it.Set(static_cast<float>(static_cast<double>(it.Get()) / n));
    }
  }

  try
  {
    qel::WriteImage(densityImage.GetPointer(), density.getValue(), true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "error writing output file: " << density.getValue() << ": " << e << std::endl;
    return 1;
  }
  return 0;
}
