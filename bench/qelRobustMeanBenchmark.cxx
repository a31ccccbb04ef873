// Times the robust mean of 10 volumes of 100x100x100 voxels on one thread and
// on `threads` threads, runs taking turns, and prints the median wall-clock
// times, the speed-up of the median pair and, from the CPU time of every
// worker thread, the speed-up the split allows when every thread has a core
// of its own (one thread's CPU time over the longest worker's):
//   qelRobustMeanBenchmark <threads> <pairs>
// The volumes look like a brain series: background of exact zeros outside an
// ellipsoid (agreeing samples, no optimisation), inside a smooth pattern with
// its own noise per volume and, in one volume, a bright artefact over a few
// slices (outliers, long optimisations). Ends with status 1 when the results
// on one and on several threads differ.

#include "qelCommandLine.h"
#include "qelRobustMeanImageFilter.h"

#include <itkImageRegionIterator.h>
#include <itkPlatformMultiThreader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <numeric>
#include <random>
#include <thread>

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
      const auto   i = it.GetIndex();
      const double x = (i[0] - 50) / 40.0, y = (i[1] - 50) / 45.0, z = (i[2] - 45) / 38.0;
      if (x * x + y * y + z * z > 1.0)
      {
        it.Set(0.0f);
        continue;
      }
      const float signal = 600.0f + 300.0f * std::sin(0.1f * i[0]) * std::cos(0.07f * i[1]) + 2.0f * i[2];
      const float artefact = (v == 3 && i[2] >= 40 && i[2] < 60) ? 2.0f : 1.0f;
      it.Set(artefact * signal + noise(random));
    }
    volumes.push_back(image);
  }
  return volumes;
}

double
threadCpu()
{
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

/** The platform threader, noting the CPU time of every worker thread. */
class TimedThreader : public itk::PlatformMultiThreader
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(TimedThreader);
  using Self = TimedThreader;
  using Superclass = itk::PlatformMultiThreader;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  std::vector<double> cpu;

  void
  SetSingleMethod(itk::ThreadFunctionType method, void * data) override
  {
    m_Method = method;
    m_Data = data;
    cpu.assign(this->GetNumberOfWorkUnits(), 0.0);
    Superclass::SetSingleMethod(&TimedThreader::Run, this);
  }

protected:
  TimedThreader() = default;

private:
  static itk::ITK_THREAD_RETURN_TYPE
  Run(void * arg)
  {
    auto * info = static_cast<WorkUnitInfo *>(arg);
    auto * self = static_cast<TimedThreader *>(info->UserData);
    info->UserData = self->m_Data;
    // Worker 0 runs on the calling thread: count only this call.
    const double start = threadCpu();
    const auto   result = self->m_Method(arg);
    self->cpu[info->WorkUnitID] = threadCpu() - start;
    return result;
  }

  itk::ThreadFunctionType m_Method{ nullptr };
  void *                  m_Data{ nullptr };
};

struct Run
{
  double              wall;
  std::vector<double> cpu; // per worker thread
  ImageType::Pointer  result;
};

Run
run(const std::vector<ImageType::Pointer> & volumes, unsigned int threads)
{
  auto filter = qel::RobustMeanImageFilter<ImageType, ImageType>::New();
  auto threader = TimedThreader::New();
  filter->SetMultiThreader(threader);
  filter->SetShowTaskProgress(false);
  filter->SetNumberOfWorkUnits(threads);
  for (unsigned int i = 0; i < volumes.size(); ++i)
  {
    filter->SetInput(i, volumes[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  filter->Update();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return { elapsed.count(), threader->cpu, filter->GetOutput() };
}

/** The CPU time, summed over `threads` threads started together, of a fixed
 *  share of register arithmetic per thread: what the machine itself adds to
 *  the CPU time of work spread over threads (shared core units, a lower clock
 *  with every core busy), against which the filter's own cost of sharing is
 *  judged. */
double
ArithmeticCpu(unsigned int threads)
{
  std::vector<double>      cpu(threads, 0.0);
  std::vector<std::thread> pool;
  for (unsigned int t = 0; t < threads; ++t)
  {
    pool.emplace_back(
      [&cpu, t]
      {
        const double start = threadCpu();
        double       x[48];
        for (int j = 0; j < 48; ++j)
        {
          x[j] = 1.0 + 1e-9 * (t + j);
        }
        for (long i = 0; i < 5000000; ++i)
        {
          for (double & v : x)
          {
            v = v * 0.9999999 + 1e-7;
          }
        }
        volatile double sink = std::accumulate(x, x + 48, 0.0);
        (void)sink;
        cpu[t] = threadCpu() - start;
      });
  }
  for (auto & thread : pool)
  {
    thread.join();
  }
  return std::accumulate(cpu.begin(), cpu.end(), 0.0) / threads;
}

double
median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "<threads> <pairs>",
                   "Times the robust mean of 10 volumes of 100x100x100 voxels (a brain-like\n"
                   "pattern with noise, one volume with a bright artefact) on one thread and on\n"
                   "<threads> threads, runs taking turns. Prints the median wall-clock and CPU\n"
                   "times, the speed-ups, and whether both results are identical; ends with\n"
                   "status 1 when they differ.\n"
                   "\n"
                   "  threads  threads of the parallel runs\n"
                   "  pairs    pairs of runs (one thread, then <threads>) whose medians are given\n");
    return 0;
  }
  if (argc != 3)
  {
    std::cerr << "usage: " << argv[0] << " <threads> <pairs>" << std::endl;
    return 2;
  }
  const unsigned int threads = static_cast<unsigned int>(std::atoi(argv[1]));
  const int          pairs = std::max(1, std::atoi(argv[2]));
  const auto         volumes = makeVolumes();

  std::vector<double> one, many, ratio, cpuOne, cpuSum, cpuMax, arithmetic;
  bool                same = true;
  for (int p = 0; p < pairs; ++p)
  {
    arithmetic.push_back(ArithmeticCpu(threads) / ArithmeticCpu(1));
    const Run a = run(volumes, 1);
    const Run b = run(volumes, threads);
    one.push_back(a.wall);
    many.push_back(b.wall);
    ratio.push_back(a.wall / b.wall);
    cpuOne.push_back(a.cpu[0]);
    double sum = 0.0, longest = 0.0;
    for (double c : b.cpu)
    {
      sum += c;
      longest = std::max(longest, c);
    }
    cpuSum.push_back(sum);
    cpuMax.push_back(longest);
    same = same && std::equal(a.result->GetBufferPointer(), a.result->GetBufferPointer() + 1000000,
                              b.result->GetBufferPointer());
  }

  const double split = median(cpuOne) / median(cpuMax);
  std::cout << "robust mean of 10 volumes of 1000000 voxels, " << pairs << " pairs of runs taking turns (medians)"
            << std::endl;
  std::cout << "1 thread:   " << median(one) << " s wall, " << median(cpuOne) << " s CPU" << std::endl;
  std::cout << threads << " threads: " << median(many) << " s wall, " << median(cpuSum)
            << " s CPU in all, longest thread " << median(cpuMax) << " s CPU" << std::endl;
  std::cout << "identical results: " << (same ? "yes" : "NO") << std::endl;
  std::cout << "wall-clock speed-up on " << threads << " threads: " << median(ratio) << " (" << median(ratio) / threads
            << " x threads; bounded by the cores free at the time)" << std::endl;
  std::cout << "speed-up with a core per thread (1-thread CPU / longest thread's CPU): " << split << " ("
            << split / threads << " x threads)" << std::endl;
  std::cout << "CPU time of " << threads << " threads over one thread's: " << median(cpuSum) / median(cpuOne)
            << " (1.0: no cost of sharing; goal at most 1.1)" << std::endl;
  std::cout << "the machine's own: CPU time of the same register arithmetic per thread on " << threads
            << " threads over one thread's: " << median(arithmetic)
            << "; the filter's ratio over it: " << median(cpuSum) / median(cpuOne) / median(arithmetic) << std::endl;
  return same ? 0 : 1;
}
