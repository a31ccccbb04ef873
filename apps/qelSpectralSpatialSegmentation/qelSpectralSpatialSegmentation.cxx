// Grows a segmentation from the samples of a training-data map over a
// per-voxel class-probability image: every sample is a seed at its voxel, and
// a priority flood over the six neighbours gives each voxel it reaches to one
// seed, in order of decreasing probability of the seed's class at the voxel
// and, among equal probabilities, of increasing path length from the seed.
// Writes the number of the claiming seed, the path length and the claiming
// seed's label (2 where no seed reached).

#include "qelCommandLine.h"
#include "qelHugePages.h"
#include "qelPriorityFlood.h"
#include "qelReadImage.h"
#include "qelTrainingData.h"
#include "qelWriteImage.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using WeightsImageType = qel::PriorityFlood::WeightsImageType;
using VolumeType = itk::Image<float, 3>;
using StateVector = qel::PriorityFlood::StateVector;
using VoxelState = qel::PriorityFlood::VoxelState;

// A volume on the weights grid holding one field of every voxel's state,
// stored in `storage` (which outlives it) when given, else in a buffer of its
// own.
VolumeType::Pointer
makeVolume(const WeightsImageType * weights, const StateVector & state, float VoxelState::*field, float * storage)
{
  auto volume = VolumeType::New();
  volume->CopyInformation(weights);
  volume->SetRegions(VolumeType::RegionType(weights->GetLargestPossibleRegion().GetSize()));
  if (storage != nullptr)
  {
    volume->GetPixelContainer()->SetImportPointer(storage, state.size(), false);
  }
  else
  {
    qel::AllocateWithHugePages(volume.GetPointer());
  }
  float * out = volume->GetBufferPointer();
  for (size_t v = 0; v < state.size(); ++v)
  {
    out[v] = state[v].*field;
  }
  return volume;
}

bool
write(const VolumeType * volume, const std::string & fileName, const char * failure)
{
  try
  {
    qel::WriteImage(volume, fileName, true);
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << failure << fileName << std::endl;
    return false;
  }
  return true;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "mapfile weights seg [distvolName [indexvolFileName]]",
                   R"(Grows a segmentation from the samples of a training-data map over a per-voxel
class-probability image: every sample is a seed at its voxel, and a priority
flood over the six neighbours gives each voxel it reaches to one seed, in order
of decreasing probability of the seed's class at the voxel and, among equal
probabilities, of increasing path length from the seed. Writes three volumes on
the grid of the weights, compressed: the number of the claiming seed (its
position in the map, from 0; -1 where none), the path length, and the
segmentation (the seed's label; 2 where no seed reached). Samples outside the
image are reported and take no part.

Arguments:
  mapfile           input map file; only the voxel indices and labels are used
  weights           3-D image of per-voxel class probabilities, component c the
                    probability of label c
  seg               output segmentation
  distvolName       output path lengths (default: distvol.nrrd)
  indexvolFileName  output seed numbers (default: indexvol.nrrd); only together
                    with distvolName
)");
    return 0;
  }
  if (argc < 4 || argc > 6)
  {
    std::cout << "Usage: " << argv[0] << " mapfile weights seg ?distvolName?"
              << " ?indexvolFileName? " << std::endl;
    return 1;
  }
  const std::string mapFile = argv[1];
  const std::string weightsFile = argv[2];
  const std::string segFile = argv[3];
  const std::string distFile = argc > 4 ? argv[4] : "distvol.nrrd";
  const std::string indexFile = argc > 5 ? argv[5] : "indexvol.nrrd";

  TrainingData map;
  if (!map.read(mapFile))
  {
    std::cerr << "An error occurred when reading the training data from " << mapFile << std::endl;
    // Samples of two sizes leave the positions and labels as read; damaged
    // sample lines leave them in doubt.
    if (map.damagedLine > 0)
    {
      return 1;
    }
  }
  if (map.prototypes.empty())
  {
    std::cerr << "Read 0 prototypes from " << mapFile << std::endl;
    return 1;
  }
  // Seed numbers are stored in a float volume, exact up to 2^24.
  if (map.prototypes.size() > (size_t{ 1 } << 24))
  {
    std::cerr << "Error: the map holds " << map.prototypes.size()
              << " samples; seed numbers beyond 16777216 cannot be stored in the index volume." << std::endl;
    return 1;
  }

  WeightsImageType::Pointer weights;
  try
  {
    weights = qel::ReadImage<WeightsImageType>(weightsFile);
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << "Failed to read weight volume " << weightsFile << std::endl;
    return 1;
  }
  // A not-a-number probability has no place in the queue's order.
  const size_t values =
    weights->GetLargestPossibleRegion().GetNumberOfPixels() * weights->GetNumberOfComponentsPerPixel();
  const float * w = weights->GetBufferPointer();
  if (std::any_of(w, w + values, [](float v) { return std::isnan(v); }))
  {
    std::cerr << "Error: the weight volume " << weightsFile << " holds a value that is not a number." << std::endl;
    return 1;
  }
  // Every seed inside the image looks up the probability of its label there.
  const auto &       size = weights->GetLargestPossibleRegion().GetSize();
  const unsigned int classes = weights->GetNumberOfComponentsPerPixel();
  for (size_t s = 0; s < map.prototypes.size(); ++s)
  {
    const SamplePrototype & p = map.prototypes[s];
    bool                    inside = true;
    for (int i = 0; i < 3; ++i)
    {
      inside = inside && p.index[i] >= 0 && static_cast<itk::SizeValueType>(p.index[i]) < size[i];
    }
    if (inside && (p.label < 0 || static_cast<unsigned int>(p.label) >= classes))
    {
      std::cerr << "Error: sample " << s << " (label " << p.label << " at " << p.index[0] << " " << p.index[1] << " "
                << p.index[2] << ") has no class in the weight volume, whose classes are 0 to " << classes - 1 << "."
                << std::endl;
      return 1;
    }
  }

  std::cout << "Allocating " << size[0] << " " << size[1] << " " << size[2] << std::endl;
  qel::PriorityFlood flood(weights, map.prototypes, std::cerr);
  for (int i = 0; i < 6; ++i)
  {
    std::cout << "Neighbor spacing " << i << " " << flood.Steps()[i] << std::endl;
  }
  StateVector state = flood.Run();

  // The probabilities are done with: with two classes or more their memory
  // holds both output volumes, and no fresh memory is needed.
  float * const             reuse = classes >= 2 ? weights->GetBufferPointer() : nullptr;
  const VolumeType::Pointer index = makeVolume(weights, state, &VoxelState::index, reuse);
  if (!write(index, indexFile, "Failed to write index volume "))
  {
    return 1;
  }
  {
    const VolumeType::Pointer distance =
      makeVolume(weights, state, &VoxelState::distance, reuse != nullptr ? reuse + state.size() : nullptr);
    if (!write(distance, distFile, "Failed to write distvolume"))
    {
      return 1;
    }
  }
  StateVector().swap(state);
  qel::LabelsOfSeeds(index->GetBufferPointer(), index->GetLargestPossibleRegion().GetNumberOfPixels(), map.prototypes);
  return write(index, segFile, "Failed to write seg volume ") ? 0 : 1;
}
