// Times the robust mean of 10 volumes of 100x100x100 voxels on one thread and
// on `threads` threads and prints both times and the speed-up:
//   qelRobustMeanBenchmark <threads> <runs>
// Each volume is a smooth pattern with its own noise, one of them with a
// bright artefact, so that every voxel needs its own optimisation. Ends with
// status 1 when the two results differ.

#include "qelRobustMeanImageFilter.h"

#include <itkImageRegionIterator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

namespace
{

using ImageType = itk::Image<float, 3>;

std::vector<ImageType::Pointer>
makeVolumes()
{
  std::mt19937                    random(1);
  std::normal_distribution<float> noise(0.0f, 20.0f);
  std::vector<ImageType::Pointer> volumes;
  for (int v = 0; v < 10; ++v)
  {
    auto image = ImageType::New();
    image->SetRegions(ImageType::SizeType{ { 100, 100, 100 } });
    image->Allocate();
    for (itk::ImageRegionIterator<ImageType> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
    {
      const auto  i = it.GetIndex();
      const float signal = 600.0f + 300.0f * std::sin(0.1f * i[0]) * std::cos(0.07f * i[1]) + 2.0f * i[2];
      const float artefact = (v == 3 && i[2] >= 40 && i[2] < 60) ? 2.0f : 1.0f;
      it.Set(artefact * signal + noise(random));
    }
    volumes.push_back(image);
  }
  return volumes;
}

// The shortest of `runs` updates on `threads` threads, in seconds.
double
bestTime(const std::vector<ImageType::Pointer> & volumes, unsigned int threads, int runs, ImageType::Pointer & result)
{
  double best = 1e300;
  for (int r = 0; r < runs; ++r)
  {
    auto filter = qel::RobustMeanImageFilter<ImageType, ImageType>::New();
    filter->SetShowTaskProgress(false);
    filter->SetNumberOfWorkUnits(threads);
    for (unsigned int i = 0; i < volumes.size(); ++i)
    {
      filter->SetInput(i, volumes[i]);
    }
    const auto start = std::chrono::steady_clock::now();
    filter->Update();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
    result = filter->GetOutput();
  }
  return best;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (argc != 3)
  {
    std::cerr << "usage: " << argv[0] << " <threads> <runs>" << std::endl;
    return 2;
  }
  const unsigned int threads = static_cast<unsigned int>(std::atoi(argv[1]));
  const int          runs = std::max(1, std::atoi(argv[2]));
  const auto         volumes = makeVolumes();

  ImageType::Pointer one, many;
  const double       t1 = bestTime(volumes, 1, runs, one);
  const double       tn = bestTime(volumes, threads, runs, many);
  const bool same = std::equal(one->GetBufferPointer(), one->GetBufferPointer() + 1000000, many->GetBufferPointer());

  std::cout << "robust mean of 10 volumes of 1000000 voxels, best of " << runs << " runs" << std::endl;
  std::cout << "1 thread:   " << t1 << " s" << std::endl;
  std::cout << threads << " threads: " << tn << " s" << std::endl;
  std::cout << "identical results: " << (same ? "yes" : "NO") << std::endl;
  std::cout << "speed-up on " << threads << " threads: " << t1 / tn << " (" << t1 / tn / threads
            << " x threads; goal 0.7)" << std::endl;
  return same ? 0 : 1;
}
