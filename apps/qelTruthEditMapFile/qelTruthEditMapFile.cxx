// Prunes a training-data map against a probabilistic truth: a 4-D image of
// the probability of every label (fourth axis) at every voxel. Each sample
// survives a random draw with the probability the truth gives its own label
// at its own voxel. Every run draws differently.

#include "qelCommandLine.h"
#include "qelReadImage.h"
#include "qelTrainingData.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "input-mapfile staple-truth.nrrd output-mapfile",
                   R"(Prunes a training-data map against a probabilistic truth: each sample is kept
with the probability that the truth gives its own label at its own voxel. The
draws are seeded with the process id, so every run keeps a different subset.
A sample whose label or voxel lies outside the truth image is reported and
kept. The map is written with its header lines.

Arguments:
  input-mapfile     input map file
  staple-truth.nrrd 4-D image of probabilities: x, y, z of the map's voxel
                    indices, then the label (the per-label truth estimate of
                    the label-fusion programs)
  output-mapfile    output map file
)");
    return 0;
  }
  if (argc != 4)
  {
    std::cerr << "usage: " << argv[0] << " input-mapfile staple-truth.nrrd output-mapfile" << std::endl;
    return 1;
  }
  const std::string inMap = argv[1];
  const std::string truthName = argv[2];
  const std::string outMap = argv[3];
  std::cout << "input map file is " << inMap << std::endl
            << "input STAPLE truth file is " << truthName << std::endl
            << "output map file is " << outMap << std::endl;

  TrainingData map;
  if (!map.read(inMap))
  {
    std::cerr << "Error reading map file from: " << inMap << std::endl;
    return 1;
  }
  using TruthImageType = itk::Image<double, 4>;
  TruthImageType::Pointer truth;
  try
  {
    truth = qel::ReadImage<TruthImageType>(truthName);
  }
  catch (const itk::ExceptionObject &)
  {
    std::cerr << "Error reading STAPLE truth file from: " << truthName << std::endl;
    return 1;
  }
  const auto &    region = truth->GetLargestPossibleRegion();
  const auto &    size = region.GetSize();
  const long long sx = size[0], sy = size[1], sz = size[2], sl = size[3];
  const auto &    start = region.GetIndex();

  ::srandom(static_cast<unsigned int>(::getpid()));

  // Kept samples move to the front; `kept` is the position of the sample
  // under test in the list as it stands, dropped samples no longer counted.
  auto & samples = map.prototypes;
  size_t kept = 0;
  for (size_t i = 0; i < samples.size(); ++i)
  {
    SamplePrototype & s = samples[i];
    const int         l = s.label;
    const int         x = s.index[0], y = s.index[1], z = s.index[2];
    bool              keep = true;
    if (l < 0 || l >= sl)
    {
      std::cerr << "WARNING: label " << l << " not in truth file " << truthName << std::endl;
    }
    else if (x < 0 || x >= sx || y < 0 || y >= sy || z < 0 || z >= sz)
    {
      std::cerr << "WARNING: bad coordinate index (not in truth file) (" << x << "," << y << "," << z << ")"
                << std::endl;
    }
    else
    {
      const TruthImageType::IndexType at = { { start[0] + x, start[1] + y, start[2] + z, start[3] + l } };
      const float                     p = static_cast<float>(truth->GetPixel(at));
      const double                    toss = ::random() / 2147483647.;
      keep = !(static_cast<float>(toss) > p);
      std::cerr << (keep ? "keep  " : "DROP! ") << kept << " (" << x << "," << y << "," << z << ") label=" << l
                << " prob=" << p << "  cointoss=" << toss << std::endl;
    }
    if (keep)
    {
      if (kept != i)
      {
        samples[kept] = std::move(s);
      }
      ++kept;
    }
  }
  samples.resize(kept);

  return map.writeOrReport(outMap) ? 0 : 1;
}
