// Gives the samples of a training-data map new feature values: the values of
// N images at each sample's voxel, truncated toward zero. The images are N
// 3-D images of one size, or a single image whose components (or whose
// volumes along a fourth axis) are the N images.

#include "qelCommandLine.h"
#include "qelMapResampling.h"
#include "qelTrainingData.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{

void
printUsage(const char * program)
{
  std::cout << "usage: " << program << " inmapfile outmapfile image1 [image2...]" << std::endl
            << "  uses coordinates from inmapfile to sample data from image1,2,..." << std::endl
            << "  and writes on a N-dimensional map file to outmapfile." << std::endl
            << "  All images must have the same dimensionality. " << std::endl
            << "  Will also handle a *single* 4D image and will treat as a list of 3D images. " << std::endl;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inmapfile outmapfile image1 [image2...]",
                   R"(Gives the samples of a training-data map new feature values: the values of N
images at each sample's voxel, truncated toward zero (2.7 gives 2, -2.7 gives
-2). Labels and voxel indices stay; the map is written without its header
lines, with N values per sample. Samples are located by voxel index alone.
A sample outside the images ends the run with status 1; nothing is written.

Arguments:
  inmapfile   input map file
  outmapfile  output map file
  image1 ...  N 3-D images of one size, or a single image whose components
              (or, for a 4-D image of one value per voxel, whose volumes along
              the fourth axis) are the N images
)");
    return 0;
  }
  if (argc < 4)
  {
    printUsage(argv[0]);
    return 1;
  }
  const std::string inMap = argv[1];
  const std::string outMap = argv[2];

  qel::FeatureChannels channels;
  const bool           imagesRead = argc == 4 ? qel::ReadFeatureImage(argv[3], channels)
                                              : qel::ReadFeatureImages(std::vector<std::string>(argv + 3, argv + argc), channels);
  if (!imagesRead)
  {
    return 1;
  }

  std::cout << "reading input map from " << inMap << std::endl;
  TrainingData input;
  if (!input.read(inMap))
  {
    std::cerr << "error reading input map file: " << inMap << std::endl;
    return 1;
  }
  std::cerr << "making " << channels.NumberOfChannels() << "D map file" << std::endl;

  // The output samples take over the input's: label and index stay, the
  // values are replaced.
  TrainingData output;
  output.prototypes = std::move(input.prototypes);
  const size_t done = qel::ResampleSamples(channels, output.prototypes);
  if (done < output.prototypes.size())
  {
    const SamplePrototype & s = output.prototypes[done];
    const size_t *          size = channels.Size();
    std::cerr << "coordinate " << s.index[0] << "," << s.index[1] << "," << s.index[2] << " outside of image "
              << size[0] << "," << size[1] << "," << size[2] << " in mapfile, prototype #" << done + 1 << std::endl
              << "maybe wrong image(s) for mapfile?" << std::endl;
    return 1;
  }

  std::cout << "writing output to " << outMap << std::endl;
  return output.writeOrReport(outMap) ? 0 : 1;
}
