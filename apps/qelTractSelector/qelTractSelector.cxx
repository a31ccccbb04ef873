// Picks the streamlines of a tract file that meet every label of a touch list,
// no label of a don't-touch list, and whose number of points lies within the
// given bounds, and writes them (cleaned) to a new tract file.

#include "qelTractProgram.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <tclap/CmdLine.h>

#include <iostream>
#include <string>

// Gathers the touch lists and length bounds into one set of rules and leaves reading, selecting
// and writing to SelectTracts. The rules and the output name are checked first, then the ROI is
// read, and the tract file comes last. Each failing step ends the run with status 1.
int
main(int argc, char * argv[])
{
  TCLAP::CmdLine cmd("Picks the streamlines of a tract file that meet every label of the touch list and no label of "
                     "the don't-touch list (the ROI image's labels under their points) and whose number of points "
                     "is at least the minimum length and below the maximum length, and writes them, cleaned "
                     "(points of equal coordinates merged), to a new tract file.",
                     ' ', qel::VersionText);
  // Unlabelled arguments are matched in the order they are added to cmd: tracts, ROI, output.
  TCLAP::UnlabeledValueArg<std::string> input("input", "Input tract file name " + qelVtkMeshIO::supportedFileExtension,
                                              true, "", "Input tract file name", cmd);
  TCLAP::UnlabeledValueArg<std::string> roi("roiFileName", "ROI image file name", true, "", "ROI image file name", cmd);
  qel::tract::TouchOptions              touch(cmd);
  qel::tract::MinimumLengthArg          length(cmd);
  // The upper bound is exclusive and the lower one inclusive: a minimum of 10 and a maximum of 20
  // keep streamlines of 10 to 19 points.
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> maxLength(
    "m", "maxlength", "An integer the number of points of a tract must stay below (0: no maximum)", false, 0,
    "Integer length", cmd);
  TCLAP::UnlabeledValueArg<std::string> output("output",
                                               "Output tract file name " + qelVtkMeshIO::supportedFileExtension, true,
                                               "", "Output tract file name", cmd);
  cmd.parse(argc, argv);

  qel::tract::SelectionRules rules;
  if (!touch.Read(rules) || !qel::CheckMeshOutputName(output.getValue(), "tract file"))
  {
    return 1;
  }
  rules.MinimumLength = length.getValue();
  rules.MaximumLength = maxLength.getValue();
  std::cout << "minimumTractSize is " << rules.MinimumLength << std::endl;
  std::cout << "maximumTractSize is " << rules.MaximumLength << std::endl;
  std::cout << "Input file name is " << input.getValue() << std::endl;
  std::cout << "ROI file name is " << roi.getValue() << std::endl;
  std::cout << "Output file name is " << output.getValue() << std::endl;

  const qel::tract::LabelImageType::Pointer roiImage = qel::tract::ReadROI(roi.getValue());
  // The order matters: || stops at a missing ROI, so SelectTracts is never called with a null
  // image. Its result is tested for failure alone, so a run that selects no streamline still ends
  // with status 0.
  if (!roiImage ||
      !qel::tract::SelectTracts(input.getValue(), roiImage, rules, "Total Output Tracts: ", output.getValue()))
  {
    return 1;
  }
  return 0;
}
