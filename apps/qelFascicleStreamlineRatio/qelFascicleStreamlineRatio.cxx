// Selects a fascicle among the streamlines of a tract file by the labels they
// touch, avoid and end near, writes it, and maps per voxel the ratio of the
// fascicle's streamline entries to those of all streamlines; the ratio summed
// over the voxels times the voxel volume is the fascicle's volume.

#include "qelTractProgram.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"
#include "qelWriteImage.h"

#include <tclap/CmdLine.h>

#include <iostream>
#include <string>

namespace
{

using DensityImageType = qel::tract::DensityImageType;

/** Divides the entry counts of the selected and of all streamlines voxel by
 *  voxel into `ratio`, then both counts by the number of streamlines;
 *  returns the sum of the ratios times the voxel volume. */
double
ComputeRatio(DensityImageType * ratio, DensityImageType * initial, DensityImageType * selected,
             vtkIdType numberOfStreamlines)
{
  // Leaves all three images untouched; going on would divide the counts by 0.
  if (numberOfStreamlines == 0)
  {
    return 0.0;
  }
  // With a spacing of 2 x 2 x 2.5 mm a voxel has 10 cubic mm.
  const auto &      spacing = ratio->GetSpacing();
  const double      voxelVolume = spacing[0] * spacing[1] * spacing[2];
  const double      n = static_cast<double>(numberOfStreamlines);
  // One flat index serves all three buffers, so the images must have the same grid. main ensures
  // this by making both count images from the ratio image.
  const std::size_t numberOfVoxels = ratio->GetLargestPossibleRegion().GetNumberOfPixels();
  float * const     r = ratio->GetBufferPointer();
  float * const     all = initial->GetBufferPointer();
  float * const     chosen = selected->GetBufferPointer();
  double            volume = 0.0;
  for (std::size_t i = 0; i < numberOfVoxels; ++i)
  {
    // Where no streamline entered, the ratio keeps the value it came with. Dividing 0 by 0 would
    // give NaN and spoil the whole sum.
    if (all[i] != 0.0f)
    {
      // Uses the counts before they are overwritten below. Example: 3 selected entries of 4 give
      // 0.75, which adds 7.5 cubic mm for a voxel of 10; with 100 streamlines the two densities
      // become 0.04 and 0.03.
      r[i] = chosen[i] / all[i];
    }
    // Summed in double, so that many small terms are not lost to float rounding.
    volume += static_cast<double>(r[i]) * voxelVolume;
    all[i] = static_cast<float>(static_cast<double>(all[i]) / n);
    chosen[i] = static_cast<float>(static_cast<double>(chosen[i]) / n);
  }
  return volume;
}

} // namespace

// Checks the options, reads the ROI image for the grid, has the tracts selected and counted, then
// turns the counts into ratio, densities and volume, and writes the images last. Each step that
// fails ends the program with status 1.
int
main(int argc, char * argv[])
{
  using StringArg = TCLAP::ValueArg<std::string>;
  // Each argument below registers itself with this object when it is constructed, so all of them
  // have to be declared before parse().
  TCLAP::CmdLine cmd("Selects a fascicle among the streamlines of a tract file by the labels they touch, avoid and "
                     "end near (within the end distance) and by their length, writes it, and writes for every voxel "
                     "of the ROI image's grid the ratio of the fascicle's streamline entries to those of all "
                     "streamlines (and, when named, both densities); prints the fascicle's volume in cubic "
                     "millimetres.",
                     ' ', qel::VersionText);
  StringArg initialName("", "initialTractDensityOutputFileName", "Initial tract density output image file name", false,
                        "", "Initial tract density output image file name", cmd);
  StringArg selectedName("", "selectedTractDensityOutputFileName",
                         "Selected tract streamline density output image file name", false, "",
                         "Selected tract streamline density output image file name", cmd);
  qel::tract::TouchOptions                     touch(cmd);
  qel::tract::LabelListArg                     endpoint("e", "endpoint",
                                                        "A string of integer labels that each tract must start AND end near", cmd);
  qel::tract::LabelListArg                     startpoint("s", "startpoint",
                                                          "A string of integer labels that each tract must start OR end near", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> distance(
    "u", "distanceoutside", "An integer describing the maximum distance a tract can end outside the endpoint labels",
    false, 0, "Integer distanceoutside", cmd);
  qel::tract::MinimumLengthArg length(cmd);
  StringArg input("", "input", "Input tract file name " + qelVtkMeshIO::supportedFileExtension, true, "",
                  "Input tract file name", cmd);
  StringArg roi("", "roiFileName", "ROI image file name", true, "", "ROI image file name", cmd);
  StringArg ratioName("", "fascicleStreamlineRatioOutputFileName", "Fascicle Streamline Ratio Output image file name",
                      true, "", "Fascicle Streamline Ratio Output image file name", cmd);
  StringArg output("", "selectedTracts",
                   "Selected Tracts Output Tract File Name " + qelVtkMeshIO::supportedFileExtension, true, "",
                   "Selected Tracts Output Tract File Name", cmd);
  cmd.parse(argc, argv);

  qel::tract::SelectionRules rules;
  // The checks stop at the first that fails, and no message is added here. The output name is
  // tested now, so that an unfit one is refused before any tract is read.
  if (!touch.Read(rules) || !endpoint.Read(rules.Endpoint) || !startpoint.Read(rules.Startpoint) ||
      !qel::CheckMeshOutputName(output.getValue(), "tract file"))
  {
    return 1;
  }
  rules.EndDistance = distance.getValue();
  rules.MinimumLength = length.getValue();
  std::cout << "outsideROIDistance " << rules.EndDistance << std::endl;
  std::cout << "minimumTractSize is " << rules.MinimumLength << std::endl;
  std::cout << "Input file name is " << input.getValue() << std::endl;
  std::cout << "ROI file name is " << roi.getValue() << std::endl;
  // Concerns the message alone; whether the image is written is decided at the end by its name not
  // being empty.
  if (initialName.isSet())
  {
    std::cout << "Initial tract density output file name is " << initialName.getValue() << std::endl;
  }
  if (selectedName.isSet())
  {
    std::cout << "Selected tract density output file name is " << selectedName.getValue() << std::endl;
  }
  std::cout << "Fascicle Streamline Ratio file name is " << ratioName.getValue() << std::endl;
  std::cout << "Output tract file name is " << output.getValue() << std::endl;

  // A null image stands for a failed read.
  const qel::tract::LabelImageType::Pointer roiImage = qel::tract::ReadROI(roi.getValue());
  if (!roiImage)
  {
    return 1;
  }
  // The ratio image takes its grid from the ROI image, and both count images take theirs from the
  // ratio image, so the three can be walked voxel by voxel together.
  const DensityImageType::Pointer ratio = qel::tract::MakeDensityImage(roiImage);
  const DensityImageType::Pointer initial = qel::tract::MakeDensityImage(ratio);
  const DensityImageType::Pointer selectedDensity = qel::tract::MakeDensityImage(ratio);
  // The reading, selecting and writing of tracts all lie in this call. It also fills the two count
  // images: initial for all streamlines, selectedDensity for the chosen ones. An empty result
  // means failure.
  const auto                      counts =
    qel::tract::SelectTracts(input.getValue(), roiImage, rules, "Total Selected Output Tracts: ", output.getValue(),
                             initial, selectedDensity, "Failed to read the input tract from ");
  if (!counts)
  {
    return 1;
  }
  // Must come after the selection and before the images are written, because it fills the ratio
  // and changes both count images in place. The density files therefore hold entries per input
  // streamline, not raw counts. counts->Input is the number of all streamlines, not of the
  // selected ones.
  const double volume = ComputeRatio(ratio, initial, selectedDensity, counts->Input);
  std::cout << "Tract volume is : " << volume << " cubic mm" << std::endl;

  // Holds plain pointers; the smart pointers above keep the images alive through the loop.
  const std::pair<const DensityImageType *, std::string> images[] = { { ratio, ratioName.getValue() },
                                                                      { initial, initialName.getValue() },
                                                                      { selectedDensity, selectedName.getValue() } };
  for (const auto & [image, fileName] : images)
  {
    // The two densities are optional, and an option that was not given has an empty name.
    if (fileName.empty())
    {
      continue;
    }
    try
    {
      qel::WriteImage(image, fileName, true);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "error writing output file: " << fileName << ": " << e << std::endl;
      // Ends at the first image that fails: later ones are not tried, and those already written
      // are not removed.
      return 1;
    }
  }
  return 0;
}
