// Removes slice-to-slice intensity differences from a 3-D image: every slice
// along the slice axis is scaled so that its mean over the counted voxels
// (inside a mask, or not 0 without one) equals the mean of the middle slices.

#include "qelCommandLine.h"
#include "qelScalarImageIO.h"
#include "qelSliceMeans.h"

#include <iostream>
#include <vector>

namespace
{

using ImageType = qel::imageutils::SliceImageType;

// The short text for a wrong number of arguments; the full description is printed by the help
// branch of main.
void
usage(const char * program)
{
  std::cerr << "Missing parameters. " << std::endl;
  std::cerr << "Usage: " << std::endl;
  std::cerr << program << " "
            << "inputImageFile axisDir1 axisDir2 [maskImageFile] ouptutImageFile" << std::endl
            << std::endl;
  std::cerr << "axisDir1 and axisDir2 are usually between 0 and 2 (for a 3D image)" << std::endl;
  std::cerr << "and define the axes WITHIN a slice." << std::endl;
  std::cerr << "For now, if a mask image is not offered, then flat 0.0 is the background " << std::endl;
  std::cerr << "and the image is assumed to have been previously masked." << std::endl;
  std::cerr << "Note that the output is always LAST" << std::endl;
}

// Returns the exit status, so that a handler in main can report and leave in one statement.
int
reportException(const itk::ExceptionObject & e)
{
  std::cout << "ExceptionObject caught !" << std::endl << e << std::endl;
  return 1;
}

} // namespace

// Checks the arguments before any file is read, measures the slices, then scales the image in
// memory and writes it as the last step. An early return therefore leaves no output file behind.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inputImageFile axisDir1 axisDir2 [maskImageFile] outputImageFile",
                   "Removes slice-to-slice intensity differences of a 3-D image: every slice\n"
                   "along the slice axis (the axis that is neither axisDir1 nor axisDir2) is\n"
                   "multiplied by the factor that brings the mean of its counted voxels to the\n"
                   "mean of the middle three slices. The voxels counted are those inside the\n"
                   "mask, or without a mask those that are not 0. A slice without counted voxels,\n"
                   "or whose mean is 0 or below, takes the factor of the nearest slice that has\n"
                   "one. The means and factors are printed on standard error.\n"
                   "\n"
                   "  inputImageFile   3-D image, read as 32-bit floats\n"
                   "  axisDir1         first axis within a slice: 0, 1 or 2\n"
                   "  axisDir2         second axis within a slice: 0, 1 or 2, not axisDir1\n"
                   "  maskImageFile    mask of the image's size: voxels that are not 0 count\n"
                   "                   (default: none)\n"
                   "  outputImageFile  the corrected image (32-bit floats, uncompressed); always\n"
                   "                   the last argument\n");
    return 0;
  }
  // The count includes the program's name: 5 without a mask, 6 with one.
  if (argc != 5 && argc != 6)
  {
    usage(argv[0]);
    return 1;
  }
  const std::string inputFile = argv[1];
  int               axisA = -1;
  int               axisB = -1;
  // With 5 entries argv[4] is the output file, so it is taken as the mask only when there are 6.
  // The output is the last entry in both cases.
  const std::string maskFile = argc == 6 ? argv[4] : "";
  const std::string outputFile = argv[argc - 1];
  // Both texts must parse before the ranges are tested. The axes must also differ, or the slice
  // axis computed below would be wrong.
  if (!qel::ParseWholeNumber(argv[2], axisA) || !qel::ParseWholeNumber(argv[3], axisB) || axisA < 0 || axisA > 2 ||
      axisB < 0 || axisB > 2 || axisA == axisB)
  {
    std::cerr << "axisDir1 and axisDir2 must be two different axes among 0, 1 and 2, not "
              << qel::PrintableText(argv[2]) << " and " << qel::PrintableText(argv[3]) << "." << std::endl;
    return 1;
  }
  // The three axis numbers add up to 3, so taking two away leaves the third: axes 0 and 2 give 1.
  // Two equal axes, such as 0 and 0, would give 3, which is no axis of the image.
  const unsigned int sliceAxis = static_cast<unsigned int>(3 - axisA - axisB);

  std::cerr << "infile=" << inputFile << std::endl;
  std::cerr << "axes = " << axisA << "," << axisB << std::endl;
  std::cerr << "slice axis = " << sliceAxis << std::endl;
  std::cerr << "outfile=" << outputFile << std::endl;
  if (!maskFile.empty())
  {
    std::cerr << "maskfile=" << maskFile << std::endl;
  }

  ImageType::Pointer image;
  ImageType::Pointer mask;
  try
  {
    image = qel::ReadImageWithoutLoss<ImageType>(inputFile);
    if (!maskFile.empty())
    {
      // Read as the same float type as the image, whatever the mask's own sample type; mask stays
      // null when no file was named.
      mask = qel::ReadImageWithoutLoss<ImageType>(maskFile);
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportException(e);
  }
  // Compares the number of voxels along each axis; origin, spacing and direction play no part.
  if (mask && mask->GetBufferedRegion().GetSize() != image->GetBufferedRegion().GetSize())
  {
    std::cerr << "image size and mask size are not the same " << std::endl;
    return 1;
  }
  const std::size_t slices = image->GetBufferedRegion().GetSize()[sliceAxis];
  // A single slice has no others to be matched with.
  if (slices < 2)
  {
    std::cerr << "The image has a single slice along axis " << sliceAxis << ": there are no reference slices."
              << std::endl;
    return 1;
  }

  std::cerr << "generating slice means" << std::endl;
  // Taken from the unscaled image, as the scaling further down works in place. A null mask selects
  // the rule that voxels other than 0 count.
  const qel::imageutils::SliceMeans means = qel::imageutils::ComputeSliceMeans(image, mask, sliceAxis);
  for (std::size_t s = 0; s < slices; ++s)
  {
    // Prints progress lines only; the means are complete by now.
    std::cerr << "processing slice0 " << s << std::endl;
  }
  std::cerr << "slice means: ";
  for (const double m : means.Mean)
  {
    std::cerr << m << " ";
  }
  std::cerr << std::endl;

  // The reference: the mean of all voxels counted in the middle slices (three,
  // or both of two).
  const auto [first, last] = qel::imageutils::ReferenceSlices(slices);
  double reference = 0.0;
  // Fails when the reference slices have no counted voxel, since there is then no mean to bring
  // the others to.
  if (!qel::imageutils::ReferenceMean(means, first, last, reference))
  {
    std::cerr << "The reference slices " << first << " to " << last << " hold no counted voxel." << std::endl;
    return 1;
  }
  std::cerr << "mean of middle three slices is " << reference << std::endl;

  // A slice with mean 80 and a reference of 100 gets the factor 1.25.
  std::vector<double> factors = qel::imageutils::SliceFactors(means.Mean, reference);
  // Has to run between the two neighbouring steps: slices without a usable mean have no factor of
  // their own yet, and ScaleSlices needs one for each slice. They take that of the nearest slice
  // that has one.
  qel::imageutils::FillFactors(factors);
  std::cerr << "slice corrections: ";
  for (const double f : factors)
  {
    std::cerr << f << ", ";
  }
  std::cerr << std::endl;
  // Overwrites the voxels of image, which is then the result to be written.
  qel::imageutils::ScaleSlices(image, sliceAxis, factors);

  try
  {
    // The last argument turns compression off, as the help text promises.
    qel::WriteImage(image.GetPointer(), outputFile, false);
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportException(e);
  }
  return 0;
}
