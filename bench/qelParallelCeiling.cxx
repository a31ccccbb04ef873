// What this machine allows a parallel filter at most: memory bandwidth of a
// plain copy and a plain read over arrays far larger than the caches, and the
// speed-up of arithmetic that touches no memory, on one thread and on every
// core. The speed-ups the filters reach are judged against these.
//
// Usage: qelParallelCeiling [threads, default all cores] [MiB per array, default 512]

#include "qelCommandLine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/** The shortest wall time of `repeats` runs of work(t, threads) on `threads`
 *  threads started together (thread creation not timed). */
double
BestSeconds(unsigned int threads, int repeats, const std::function<void(unsigned int, unsigned int)> & work)
{
  double best = 1e300;
  for (int i = 0; i < repeats; ++i)
  {
    std::atomic<unsigned int> ready{ 0 };
    std::atomic<bool>         go{ false };
    std::vector<std::thread>  pool;
    for (unsigned int t = 0; t < threads; ++t)
    {
      pool.emplace_back(
        [&, t]
        {
          ++ready;
          while (!go.load())
          {
          }
          work(t, threads);
        });
    }
    while (ready.load() < threads)
    {
    }
    const auto begin = Clock::now();
    go = true;
    for (auto & thread : pool)
    {
      thread.join();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return best;
}

volatile double sink;

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "[threads] [MiB per array]",
                   "Measures what this machine allows a parallel filter at most: the memory\n"
                   "bandwidth of a plain copy and of a plain read over two arrays far larger than\n"
                   "the caches, and the speed-up of arithmetic that touches no memory (in\n"
                   "independent chains, and filling a core's units), on one thread and on the\n"
                   "given number of threads (best of 5 runs for the memory, of 3 for the\n"
                   "arithmetic). Prints the figures; the benchmark scripts judge the filters'\n"
                   "speed-ups against them.\n"
                   "\n"
                   "  threads        threads of the parallel runs (default: all cores)\n"
                   "  MiB per array  size of each of the two arrays (default 512)\n");
    return 0;
  }
  const unsigned int  all = std::max(1u, std::thread::hardware_concurrency());
  const unsigned int  cores = argc > 1 ? static_cast<unsigned int>(std::atoi(argv[1])) : all;
  const std::size_t   mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 512;
  const std::size_t   n = mib * (std::size_t{ 1 } << 20) / sizeof(double);
  std::vector<double> a(n, 1.0);
  std::vector<double> b(n, 2.0);

  auto range = [n](unsigned int t, unsigned int threads)
  { return std::make_pair(n * t / threads, n * (t + 1) / threads); };
  auto copy = [&](unsigned int t, unsigned int threads)
  {
    const auto [first, last] = range(t, threads);
    std::copy(a.data() + first, a.data() + last, b.data() + first);
  };
  auto read = [&](unsigned int t, unsigned int threads)
  {
    const auto [first, last] = range(t, threads);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = first; i + 3 < last; i += 4)
    {
      s0 += a[i];
      s1 += a[i + 1];
      s2 += a[i + 2];
      s3 += a[i + 3];
    }
    sink = s0 + s1 + s2 + s3;
  };
  // Arithmetic in registers: eight independent chains per thread, the same
  // amount per thread whatever the thread count.
  auto compute = [](unsigned int t, unsigned int)
  {
    double x[8];
    for (int j = 0; j < 8; ++j)
    {
      x[j] = 1.0 + 1e-9 * (t + j);
    }
    for (long i = 0; i < 100000000; ++i)
    {
      for (int j = 0; j < 8; ++j)
      {
        x[j] = x[j] * 0.9999999 + 1e-7;
      }
    }
    double s = 0;
    for (double v : x)
    {
      s += v;
    }
    sink = s;
  };

  // Arithmetic that fills a core's units: many independent chains, each step
  // short of the others' results. Where two threads share a core's units
  // (virtual cores), this speed-up falls well below the one above.
  auto fill = [](unsigned int t, unsigned int)
  {
    constexpr int Chains = 48;
    double        x[Chains];
    for (int j = 0; j < Chains; ++j)
    {
      x[j] = 1.0 + 1e-9 * (t + j);
    }
    for (long i = 0; i < 25000000; ++i)
    {
      for (int j = 0; j < Chains; ++j)
      {
        x[j] = x[j] * 0.9999999 + 1e-7;
      }
    }
    double s = 0;
    for (double v : x)
    {
      s += v;
    }
    sink = s;
  };

  const double gib = static_cast<double>(n * sizeof(double)) / (1u << 30);
  std::printf("arrays of %zu MiB; best of 5 runs\n", mib);
  double copyOne = 0, readOne = 0, computeOne = 0, fillOne = 0;
  for (unsigned int threads : { 1u, cores })
  {
    const double c = BestSeconds(threads, 5, copy);
    const double r = BestSeconds(threads, 5, read);
    const double k = BestSeconds(threads, 3, compute);
    const double f = BestSeconds(threads, 3, fill);
    if (threads == 1)
    {
      copyOne = c;
      readOne = r;
      computeOne = k;
      fillOne = f;
    }
    std::printf("%u thread(s): copy %.1f GiB/s (read + write), read %.1f GiB/s, arithmetic %.3f s per thread's "
                "share\n",
                threads, 2 * gib / c, gib / r, k);
    if (threads != 1)
    {
      std::printf("  speed-up on %u threads: copy %.2f, read %.2f, arithmetic %.2f (work per thread fixed: "
                  "%.2f = %u x one thread's time / this time)\n",
                  threads, copyOne / c, readOne / r, threads * computeOne / k, threads * computeOne / k, threads);
      std::printf("  arithmetic filling a core's units (%.3f s per thread's share on 1 thread, %.3f s here): speed-up "
                  "%.2f\n",
                  fillOne, f, threads * fillOne / f);
    }
  }
  return 0;
}
