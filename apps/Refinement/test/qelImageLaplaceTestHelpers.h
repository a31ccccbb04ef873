#ifndef qelImageLaplaceTestHelpers_h
#define qelImageLaplaceTestHelpers_h

#include "qelImageLaplace.h"
#include "qelTestUtils.h"

#include <itkImageRegionIterator.h>

#include <array>
#include <vector>

namespace laplacetest
{

/** Keeps the worker's console lines off the test's output while it lives. */
using Quiet = qel::testing::CoutCapture;

// The labels used throughout: the program's working labels for a label image
// whose largest value is 2.
constexpr double kOuter = 0;
constexpr double kInner = 1;
constexpr double kRegion = 2;
constexpr double kNew = 3;
constexpr double kChecked = 4;
constexpr double kSulcal = 5;
constexpr double kTemporary = 6;
constexpr double kRejected = 7;

/** A label image of the given size and spacing, its voxels in raster order
 *  (first axis fastest) from `labels`, and a worker set up on it with the
 *  working labels above and its work images allocated. */
template<unsigned int D, class T>
typename qelImageLaplace<D, T>::Pointer
makeWorker(const std::array<std::size_t, D> & size, const std::array<double, D> & spacing,
           const std::vector<double> & labels)
{
  using Worker = qelImageLaplace<D, T>;
  using ImageType = typename Worker::ImageType;
  auto                            image = ImageType::New();
  typename ImageType::SizeType    itkSize;
  typename ImageType::SpacingType itkSpacing;
  for (unsigned int i = 0; i < D; ++i)
  {
    itkSize[i] = size[i];
    itkSpacing[i] = spacing[i];
  }
  image->SetRegions(typename ImageType::RegionType(itkSize));
  image->SetSpacing(itkSpacing);
  image->Allocate();
  T * buffer = image->GetBufferPointer();
  for (std::size_t o = 0; o < labels.size(); ++o)
  {
    buffer[o] = static_cast<T>(labels[o]);
  }

  auto worker = Worker::New();
  worker->m_InnerLabel = kInner;
  worker->m_OuterLabel = kOuter;
  worker->m_SolveRegionLabel = kRegion;
  worker->m_NewCorticalLabel = kNew;
  worker->m_CheckedCorticalLabel = kChecked;
  worker->m_SulcalLabel = kSulcal;
  worker->m_TemporaryLabel = kTemporary;
  worker->m_RejectedLabel = kRejected;
  worker->FillNeighbourTables();
  worker->SetLabelImage(image);
  Quiet quiet;
  worker->InitializeImages();
  return worker;
}

/** Prints the worker's report on the console, as the program does. */
inline void
printReport(qelImageLaplaceBase * worker)
{
  worker->AddObserver(qel::ReportEvent(), qel::ReportPrinter::New());
}

/** The values of an image's buffer as doubles, in raster order. */
template<class TImage>
std::vector<double>
values(const TImage * image)
{
  const auto * buffer = image->GetBufferPointer();
  return std::vector<double>(buffer, buffer + image->GetBufferedRegion().GetNumberOfPixels());
}

} // namespace laplacetest

#endif
