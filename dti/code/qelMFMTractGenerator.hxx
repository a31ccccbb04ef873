/*
 * Traces streamlines through several tensor images and writes them to one tract file while tracing
 * is still running. Execute loads and checks the inputs, then starts the tracing threads and one
 * writing thread, which meet only at the bounded queue m_Output. A tracing thread takes numbered
 * units of seed voxels from NextWorkUnit, runs EstimateTract, TractSelector and SimplifyTract on
 * each streamline and pushes batches that WriteTracts pops. The images and cached geometry are
 * only read while threads run, so the loaders and PrepareGeometry must finish first. The seed
 * position is shared under m_SeedMutex, and each thread draws from its own random generator.
 */
#ifndef qelMFMTractGenerator_hxx
#define qelMFMTractGenerator_hxx

#include "qelMFMTractGenerator.h"
#include "qelMFMUtils.h"
#include "qelImageGeometry.h"
#include "qelNHDRFileUtils.h"
#include "qelReadImage.h"
#include "qelTensorMatrix.h"
#include "qelVtkMeshIO.h"
#include "itkTensorLogImageFilter.h"

#include <itkImageFileReader.h>
#include <itkImageRegionConstIteratorWithIndex.h>
#include <itkMatrix.h>
#include <itkMultiThreaderBase.h>
#include <itkSymmetricEigenAnalysis.h>

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>
#include <numeric>
#include <sstream>
#include <thread>

namespace qel
{

namespace tract_detail
{

/** The matrix that maps (point - origin) to a continuous index. */
template<class TImage>
typename TImage::DirectionType
PhysicalPointToIndexMatrix(const TImage * image)
{
  // A point is origin + D S index, with D the direction matrix and S the spacing, so the inverse
  // takes D^-1 first and divides by the spacing last. That is why row i, not column j, is divided.
  // With an identity direction and a spacing of 2, an offset of 6 gives index 3.
  typename TImage::DirectionType m = image->GetInverseDirection();
  const auto &                   spacing = image->GetSpacing();
  for (unsigned int i = 0; i < TImage::ImageDimension; ++i)
  {
    for (unsigned int j = 0; j < TImage::ImageDimension; ++j)
    {
      m(i, j) /= spacing[i];
    }
  }
  return m;
}

/** Trilinear weights around a continuous index, with the sample of voxel k
 *  at continuous index k - 0.5: on each axis the lower neighbour is the index
 *  rounded to the nearest integer (halves to even), the upper weight the
 *  index minus that neighbour plus one half. */
template<class TIndex>
struct TrilinearCorners
{
  // The lower neighbour on each axis; the upper one is base + 1. Either may lie outside the grid,
  // so a caller must test a corner's voxel before reading a pixel there.
  TIndex base;
  float  upper[3];
  float  lower[3];

  template<class TContinuousIndex>
  explicit TrilinearCorners(const TContinuousIndex & c)
  {
    for (unsigned int d = 0; d < 3; ++d)
    {
      // The distance to the rounded index lies in [-0.5, 0.5], so the upper weight stays in [0,
      // 1]. For 5.25 the base is 5, the upper weight 0.75 and the lower 0.25. Which way a half
      // rounds does not matter: 2.5 gives base 2 with all the weight on the upper voxel 3, while
      // 3.5 gives base 4 with all the weight on the lower voxel 4.
      const float b = static_cast<float>(std::nearbyint(c[d]));
      base[d] = static_cast<typename TIndex::IndexValueType>(b);
      upper[d] = static_cast<float>(c[d] - static_cast<double>(b) + 0.5);
      lower[d] = static_cast<float>(1.0 - static_cast<double>(upper[d]));
    }
  }

  /** Corner c: bit 0 takes the upper neighbour along x, bit 1 along y, bit 2
   *  along z. */
  float
  Weight(unsigned int corner) const
  {
    const float wx = (corner & 1) ? upper[0] : lower[0];
    const float wy = (corner & 2) ? upper[1] : lower[1];
    const float wz = (corner & 4) ? upper[2] : lower[2];
    return wx * wy * wz;
  }

  // Uses the same bit layout as Weight, so one corner number from 0 to 7 names both a voxel and
  // its weight; the two must change together.
  TIndex
  Voxel(unsigned int corner) const
  {
    TIndex v = base;
    v[0] += (corner & 1) ? 1 : 0;
    v[1] += (corner & 2) ? 1 : 0;
    v[2] += (corner & 4) ? 1 : 0;
    return v;
  }
};

// Checks the six stored components. InterpolateMatchingTensor relies on it before taking a lone
// fascicle without comparing directions, since a direction computed from NaN or infinite values
// could not win the comparison.
template<class TTensor>
bool
IsFinite(const TTensor & t)
{
  for (unsigned int i = 0; i < 6; ++i)
  {
    if (!std::isfinite(t[i]))
    {
      return false;
    }
  }
  return true;
}

/** |a.b|: products in the component type, sum in double, rounded to single
 *  precision. */
template<class TVector>
float
Alignment(const TVector & a, const TVector & b)
{
  // The absolute value is needed because an eigenvector's sign is arbitrary: e and -e name the
  // same axis and must score alike. A NaN component makes the result NaN, which loses every
  // "greater than" test in the callers.
  double sum = 0.0;
  for (unsigned int i = 0; i < 3; ++i)
  {
    sum += a[i] * b[i];
  }
  return std::fabs(static_cast<float>(sum));
}

// Fractional anisotropy from the tensor's components, without an eigen-analysis: sqrt((3s -
// trace^2) / 2s), with s the sum of squares of the full matrix, hence the factor 2 on the
// off-diagonal terms. For a diagonal of (2, 1, 1), s is 6 and the trace 4, so q is 2 and the
// result sqrt(2/12), about 0.41. An isotropic tensor gives 0, and one with a single non-zero
// diagonal entry gives 1.
template<class TTensor>
double
FractionalAnisotropy(const TTensor & t)
{
  const double xx = t[0], xy = t[1], xz = t[2], yy = t[3], yz = t[4], zz = t[5];
  const double s = xx * xx + yy * yy + zz * zz + 2.0 * (xy * xy + xz * xz + yz * yz);
  // Written as a negated test so that a NaN sum also returns 0, as the zero tensor does. TraceHalf
  // therefore sees such a tensor as having no anisotropy and its running average falls.
  if (!(s > 0.0))
  {
    return 0.0;
  }
  const double trace = xx + yy + zz;
  const double q = 3.0 * s - trace * trace;
  // Rounding can push q slightly below zero for a nearly isotropic tensor; the test keeps the
  // square root from returning NaN.
  return q > 0.0 ? std::sqrt(q / (2.0 * s)) : 0.0;
}

/** T x for a symmetric tensor T. */
template<class TTensor, class TVector>
TVector
Apply(const TTensor & t, const TVector & x)
{
  // The six components are stored as xx, xy, xz, yy, yz, zz, so the lower triangle is read from
  // its mirror entries: t[1] serves both xy and yx.
  TVector r;
  r[0] = t[0] * x[0] + t[1] * x[1] + t[2] * x[2];
  r[1] = t[1] * x[0] + t[3] * x[1] + t[4] * x[2];
  r[2] = t[2] * x[0] + t[4] * x[1] + t[5] * x[2];
  return r;
}

/** x / |x|, the norm in double. */
template<class TVector>
TVector
Normalized(const TVector & x)
{
  // A zero vector divides 0 by 0 and gives NaN components. In TraceHalf these reach the next
  // position, which IsInside treats as outside, so the half ends there.
  const double norm =
    std::sqrt(static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] + static_cast<double>(x[2]) * x[2]);
  TVector r;
  for (unsigned int i = 0; i < 3; ++i)
  {
    r[i] = static_cast<typename TVector::ValueType>(x[i] / norm);
  }
  return r;
}

} // namespace tract_detail

template<unsigned int VDimension, class TComponent>
auto
MFMTractGenerator<VDimension, TComponent>::PrincipalDirection(const TensorType & t) -> VectorType
{
  using MatrixType = itk::Matrix<TComponent, 3, 3>;
  const MatrixType               m = SymmetricMatrixOf<MatrixType>(t);
  itk::FixedArray<TComponent, 3> values;
  MatrixType                     vectors;
  // The fixed-size analysis allocates nothing: worker threads call this at
  // every step.
  itk::SymmetricEigenAnalysisFixedDimension<3, MatrixType, itk::FixedArray<TComponent, 3>, MatrixType> eigen;
  // Orders the eigenvalues from smallest to largest by value, not by magnitude. ITK returns the
  // eigenvectors as rows, so row 2 below belongs to the largest one.
  eigen.SetOrderEigenValues(true);
  eigen.ComputeEigenValuesAndVectors(m, values, vectors);
  VectorType direction;
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The vector has unit length but an arbitrary sign. Callers must not depend on the sign:
    // Alignment drops it and TraceHalf flips the vector to suit the current heading.
    direction[i] = vectors(2, i);
  }
  return direction;
}

template<unsigned int VDimension, class TComponent>
auto
MFMTractGenerator<VDimension, TComponent>::ContinuousIndexOf(const PointType & point) const -> ContinuousIndexType
{
  // The origin is the position of index 0, not of the region's first voxel, so the result can be
  // compared directly with the region's start index. Needs PrepareGeometry to have run.
  ContinuousIndexType c;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    double sum = 0.0;
    for (unsigned int j = 0; j < VDimension; ++j)
    {
      sum += m_PhysicalToIndex(i, j) * (point[j] - m_Origin[j]);
    }
    c[i] = sum;
  }
  return c;
}

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::IsInside(const ContinuousIndexType & c) const
{
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    // A voxel reaches half a step to each side of its index, and both outer borders count as
    // inside. With start 0 and size 10, the accepted range is -0.5 to 9.5.
    const double start = static_cast<double>(m_Region.GetIndex(i));
    const double end = start + static_cast<double>(m_Region.GetSize(i)) - 0.5;
    // Written so that a coordinate that is not a number counts as outside.
    if (!(std::floor(c[i] + 0.5) >= start && c[i] <= end))
    {
      return false;
    }
  }
  return true;
}

template<unsigned int VDimension, class TComponent>
auto
MFMTractGenerator<VDimension, TComponent>::NearestVoxel(const ContinuousIndexType & c) const -> IndexType
{
  // An index exactly on the upper border of the grid (size - 0.5) counts as
  // inside but rounds up onto the first voxel beyond it: keep it on the grid.
  IndexType v;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    const auto first = m_Region.GetIndex(i);
    const auto last = first + static_cast<itk::IndexValueType>(m_Region.GetSize(i)) - 1;
    // For ten voxels starting at 0, an index of 9.5 rounds up to 10 and is brought back to 9. The
    // tracing code calls this only for indices that passed IsInside; a NaN must not get here,
    // because converting it to an integer is undefined.
    v[i] = std::clamp(static_cast<itk::IndexValueType>(std::floor(c[i] + 0.5)), first, last);
  }
  return v;
}

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::IsOnStopVoxel(const ContinuousIndexType & c) const
{
  // Without a stop image the answer is no for every position, so tracing needs no separate case
  // for it.
  return StopTractImage && StopTractImage->GetPixel(NearestVoxel(c)) != 0;
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::PrepareGeometry()
{
  // Caches what ContinuousIndexOf and IsInside use at every step. It must run again whenever the
  // first tensor image or the seed image is replaced; at() throws when no tensor image is loaded.
  const TensorImageType * first = TensorImages.at(0);
  m_Region = first->GetLargestPossibleRegion();
  m_PhysicalToIndex = tract_detail::PhysicalPointToIndexMatrix(first);
  m_Origin = first->GetOrigin();
  // The smallest voxel edge sets the step, taken from the seed image when there is one. With
  // spacings 2, 2 and 3 and four steps per voxel, the step length is 0.5 in physical units.
  const auto & spacing = ROIImage ? ROIImage->GetSpacing() : first->GetSpacing();
  const double smallest = *std::min_element(spacing.Begin(), spacing.End());
  m_StepLength = static_cast<float>(smallest) / static_cast<float>(m_StepsPerVoxel);
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::SetSelectorLabels(const std::vector<std::uint32_t> & touch,
                                                             const std::vector<std::uint32_t> & dontTouch)
{
  // A label listed twice is one requirement, not two.
  auto unique = [](const std::vector<std::uint32_t> & labels)
  {
    std::vector<std::uint32_t> result;
    for (const auto label : labels)
    {
      // Keeps the first occurrence of each label, in the order given. TractSelector depends on
      // this: it flags only the first match, so a second copy of a touch label could never be
      // marked and would reject every streamline.
      if (std::find(result.begin(), result.end(), label) == result.end())
      {
        result.push_back(label);
      }
    }
    return result;
  };
  m_SelectorTouchLabels = unique(touch);
  m_SelectorDontTouchLabels = unique(dontTouch);
}

// ---------------------------------------------------------------------------
// Loading

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::CheckGrid(const itk::ImageBase<VDimension> * image, const std::string & what,
                                                     const std::string & fileName) const
{
  // Compares the start index and size only, as voxel indices found on the first tensor image are
  // used directly in the other images. TensorImages must hold at least one image before this is
  // called.
  const auto & region = image->GetLargestPossibleRegion();
  const auto & reference = TensorImages.at(0)->GetLargestPossibleRegion();
  if (region.GetIndex() == reference.GetIndex() && region.GetSize() == reference.GetSize())
  {
    return true;
  }
  Report("Error. The " + what + " <" + fileName + "> should have the same size than the tensor files.", true);
  return false;
}

namespace tract_detail
{
// "Failed to read from file <name>" and the exception's printed form.
inline std::string
ReadFailure(const std::string & fileName, const itk::ExceptionObject & e)
{
  std::ostringstream text;
  text << "Failed to read from file " << fileName << "\nException error message is : " << e;
  return text.str();
}
} // namespace tract_detail

template<unsigned int VDimension, class TComponent>
auto
MFMTractGenerator<VDimension, TComponent>::ReadLabelImage(const std::string & fileName, const std::string & what) const
  -> typename LabelImageType::Pointer
{
  Report("   * " + fileName);
  // A label image of several values per voxel (a tensor image, say) would be
  // read as labels all the same.
  const std::string shapeError = ImageFileShapeError<LabelImageType>(fileName, what);
  // An empty text means the shape fits. Every failure is reported here and comes back as a null
  // pointer, so callers only have to test for null.
  if (!shapeError.empty())
  {
    Report("Error. " + shapeError, true);
    return nullptr;
  }
  try
  {
    return ReadImage<LabelImageType>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    Report(tract_detail::ReadFailure(fileName, e), true);
    return nullptr;
  }
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::LoadMFM()
{
  Report("- Load data...");
  TensorImages.clear();
  FractionsImage = nullptr;
  for (const auto & fileName : InputFileNames)
  {
    Report("   * " + fileName);
    auto reader = itk::ImageFileReader<TensorImageType>::New();
    reader->SetFileName(fileName);
    SelectImageIOForReading(reader.GetPointer());
    try
    {
      // Reads the header alone first, so the component type and shape are checked before any voxel
      // data is loaded. Without the check, ITK's reader would convert another component type to
      // TComponent without a word.
      reader->UpdateOutputInformation();
    }
    catch (const itk::ExceptionObject & e)
    {
      Report(tract_detail::ReadFailure(fileName, e), true);
      return 1;
    }
    const itk::ImageIOBase * io = reader->GetImageIO();
    const auto               componentType = io->GetComponentType();
    if (componentType != itk::ImageIOBase::MapPixelType<TComponent>::CType)
    {
      Report("File component type " + itk::ImageIOBase::GetComponentTypeAsString(componentType) +
               " does not match expected type ",
             true);
      Report("Use qelCastSymMat to change the type of the components.", true);
      return 1;
    }
    if (io->GetNumberOfComponents() != 6 || io->GetNumberOfDimensions() != VDimension)
    {
      Report("Error. The file <" + fileName + "> is no three-dimensional tensor image (6 components per voxel).", true);
      return 1;
    }
    try
    {
      reader->Update();
    }
    catch (const itk::ExceptionObject &)
    {
      Report("Failed to read from file " + fileName, true);
      return 1;
    }
    typename TensorImageType::Pointer image = reader->GetOutput();
    // Detaches the image from the reader, which is local to this loop pass, so the image stands on
    // its own once the reader is gone.
    image->DisconnectPipeline();
    // Streamlines are traced in world coordinates.
    try
    {
      // The order matters: the geometry is checked before the tensors are turned to world
      // coordinates. Directions taken from these tensors are later added straight to physical
      // points in TraceHalf.
      CheckImageGeometry(image.GetPointer(), fileName);
      NHDR_TensorsToWorld(image.GetPointer(), fileName);
    }
    catch (const itk::ExceptionObject & e)
    {
      Report(e.GetDescription(), true);
      return 1;
    }
    // Added before the grid check because CheckGrid compares with TensorImages[0]: the first image
    // is compared with itself and passes, and each later one is compared with the first.
    TensorImages.push_back(image);
    if (!CheckGrid(image, "tensor file", fileName))
    {
      return 1;
    }
  }
  if (TensorImages.empty())
  {
    Report("Error. No tensor file was given.", true);
    return 1;
  }

  if (!FractionsFileName.empty())
  {
    Report("   * " + FractionsFileName);
    try
    {
      FractionsImage = MFM_OpenFractionsImageAsVectorImage<TComponent>(FractionsFileName);
    }
    catch (const itk::ExceptionObject & e)
    {
      Report("Failed to read from file " + FractionsFileName, true);
      Report(std::string("Error: ") + e.GetDescription(), true);
      return 1;
    }
    if (!CheckGrid(FractionsImage, "fractions image", FractionsFileName))
    {
      return 1;
    }
    // More components than fascicles are accepted, since GetFractionValues reads only the first N.
    // With three tensor files, four components pass and two are refused.
    if (FractionsImage->GetNumberOfComponentsPerPixel() < TensorImages.size())
    {
      Report("Error. The fractions image <" + FractionsFileName + "> has " +
               std::to_string(FractionsImage->GetNumberOfComponentsPerPixel()) + " components; one per fascicle (" +
               std::to_string(TensorImages.size()) + ") is needed.",
             true);
      return 1;
    }
  }
  return 0;
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::LoadROI()
{
  ROIImage = ReadLabelImage(ROIFileName, "seed image");
  if (!ROIImage || !CheckGrid(ROIImage, "seed image", ROIFileName))
  {
    return 1;
  }
  m_SeedVoxelCount = 0;
  if (m_ShowProgress)
  {
    // Counting needs a full pass over the seed image, so it is done only when progress is shown;
    // otherwise the count stays 0.
    itk::ImageRegionConstIterator<LabelImageType> it(ROIImage, ROIImage->GetLargestPossibleRegion());
    for (; !it.IsAtEnd(); ++it)
    {
      m_SeedVoxelCount += std::count(SeedLabels.begin(), SeedLabels.end(), it.Get());
    }
  }
  return 0;
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::LoadTractSelectorSettings()
{
  // Clears the settings of an earlier run first. With no selector file both label lists stay
  // empty, which makes RunThreadedTractGenerator skip TractSelector, so the null selector image is
  // never read.
  m_SelectorTouchLabels.clear();
  m_SelectorDontTouchLabels.clear();
  SelectorROIImage = nullptr;
  if (m_SelectorROIFile.empty())
  {
    return 0;
  }
  SelectorROIImage = ReadLabelImage(m_SelectorROIFile, "selector image");
  if (!SelectorROIImage || !CheckGrid(SelectorROIImage, "selector image", m_SelectorROIFile))
  {
    return 1;
  }
  SetSelectorLabels(ParseLabelList(m_SelectorTouchStr), ParseLabelList(m_SelectorDontTouchStr));
  return 0;
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::LoadStopTractImage()
{
  // The member is set only after the image has passed the size check below, so a failed load
  // leaves it null.
  StopTractImage = nullptr;
  if (m_StopTractImageFile.empty())
  {
    return 0;
  }
  auto image = ReadLabelImage(m_StopTractImageFile, "stop image");
  if (!image)
  {
    return 1;
  }
  const auto & region = image->GetLargestPossibleRegion();
  const auto & reference = TensorImages.at(0)->GetLargestPossibleRegion();
  if (region.GetIndex() != reference.GetIndex() || region.GetSize() != reference.GetSize())
  {
    Report("Error. The stop tract image should have the same size than the tensor files.", true);
    return 1;
  }
  StopTractImage = image;
  return 0;
}

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::OutputIsWritable() const
{
  namespace fs = std::filesystem;
  const fs::path  path(OutputFileName);
  std::error_code error;
  // An existing file must itself be writable; otherwise the directory that would hold it must be.
  // The overloads taking an error code return false instead of throwing when the path cannot be
  // examined.
  if (fs::exists(path, error))
  {
    return !fs::is_directory(path, error) && access(OutputFileName.c_str(), W_OK) == 0;
  }
  // A bare file name has an empty parent path, which stands for the current directory.
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return fs::is_directory(directory, error) && access(directory.c_str(), W_OK) == 0;
}

// ---------------------------------------------------------------------------
// The run

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::CreateRandomGenerators(unsigned int count)
{
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Only the microsecond part is used, so the run seed lies between 0 and 999999.
  CreateRandomGenerators(count, static_cast<std::uint32_t>(now.tv_usec));
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::CreateRandomGenerators(unsigned int count, std::uint32_t runSeed)
{
  // Replaces every generator, so it must not be called while threads are tracing. A fixed run seed
  // does not by itself repeat a run with several threads: units go to whichever thread asks next,
  // so the random numbers a seed voxel receives depend on timing.
  m_RandomGenerators.resize(count);
  for (unsigned int i = 0; i < count; ++i)
  {
    m_RandomGenerators[i] = RandomGeneratorType::New();
    m_RandomGenerators[i]->Initialize(static_cast<RandomGeneratorType::IntegerType>(ThreadSeed(runSeed, i)));
  }
}

namespace tract_detail
{
// Points of finished streamlines held between the tracing threads and the
// writing one, at most; the points of a batch a thread hands over at once (a
// unit of long streamlines goes in parts); the streamlines of a seed voxel
// handed out at once, so that many seeds in a voxel keep every thread busy
// (the buffer holds the streamlines of many units).
constexpr std::size_t  kBufferedPoints = std::size_t(1) << 17;
// Counted in points, whereas TractBatch::Points holds three floats per point: a batch is handed
// over once it reaches 49152 floats. The buffer of 131072 points thus has room for eight batches
// of this size.
constexpr std::size_t  kBatchPoints = 16384;
// With 150 streamlines per voxel, a seed voxel is cut into units of 64, 64 and 22.
constexpr unsigned int kTractsPerUnit = 64;

template<class TPath>
void
AddPath(TractBatch & batch, const TPath * path)
{
  // Flattens the path to x, y, z triples in single precision and records its number of points.
  // WriteTracts needs these counts, in the same order, to find where each line begins.
  const auto * vertices = path->GetVertexList();
  batch.Counts.push_back(static_cast<std::uint32_t>(vertices->Size()));
  for (const auto & v : *vertices)
  {
    batch.Points.push_back(static_cast<float>(v[0]));
    batch.Points.push_back(static_cast<float>(v[1]));
    batch.Points.push_back(static_cast<float>(v[2]));
  }
}
} // namespace tract_detail

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::Execute()
{
  // The tensor images must load first, because the other loaders compare their grids with
  // TensorImages[0]. The first failure skips the remaining loaders.
  if (LoadMFM() != 0 || LoadROI() != 0 || LoadTractSelectorSettings() != 0 || LoadStopTractImage() != 0)
  {
    return 1;
  }
  if (!OutputIsWritable())
  {
    Report("Error. Cannot write the tract file <" + OutputFileName + ">.", true);
    return 1;
  }
  const std::string failedWrite = "Error. Failed to write the tracts in <" + OutputFileName + ">.";
  // The output's path and format are both checked before tracing, so a file that cannot be written
  // is reported at once and not after a long run.
  if (!qelVtkMeshIO::CanWriteMesh(OutputFileName))
  {
    Report("ERROR. Don't know how to read <" + OutputFileName + ">.");
    Report(failedWrite, true);
    return 1;
  }
  // Has to follow LoadROI, as the step length uses the seed image's spacing, and precede the seed
  // iterator, which walks m_Region.
  PrepareGeometry();

  Report("- Initialize the algorithm...");
  m_SeedIterator = itk::ImageRegionConstIterator<TensorImageType>(TensorImages[0], m_Region);
  m_SeedIterator.GoToBegin();
  // Resets the hand-out position and the point counts so that a second Execute on the same object
  // starts from the first voxel and numbers its units from 0 again.
  m_InSeedVoxel = false;
  m_NextTract = 0;
  m_NextUnit = 0;
  m_RemovedPointCount = 0;
  m_KeptPointCount = 0;
  // A thread count of 0 still runs one thread.
  const unsigned int threadCount = static_cast<unsigned int>(std::max(1, m_NbThreads));
  CreateRandomGenerators(threadCount);

  Report("- Generate tracts...  (" + std::to_string(m_NbThreads) + " threads)");
  Notify(itk::StartEvent());
  // Points in single precision, encoded as they come; cells of 32-bit ids
  // while they fit.
  std::unique_ptr<TractFileWriter> writer;
  try
  {
    writer =
      std::make_unique<TractFileWriter>(OutputFileName, VTK_FLOAT, TractFileWriter::LineIdType::Int32WhileTheyFit,
                                        TractFileWriter::PointAccess::WriteOnly);
  }
  catch (const itk::ExceptionObject & e)
  {
    Report(e.GetDescription(), true);
    Report(failedWrite, true);
    return 1;
  }
  m_Output = std::make_unique<OrderedTractQueue>(tract_detail::kBufferedPoints);

  // Every ITK filter run later in this process keeps to the same count.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threadCount);
  itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(threadCount);
  // Sized once, before any thread starts: the threads keep pointers to the elements, which a later
  // reallocation would invalidate. The same holds for the slots of m_ThreadErrors.
  std::vector<itk::MultiThreaderBase::WorkUnitInfo> infos(threadCount);
  m_ThreadErrors.assign(threadCount, nullptr);
  std::exception_ptr writeError;
  std::thread        writing(
    [this, &writer, &writeError]
    {
      try
      {
        WriteTracts(*writer);
      }
      catch (...)
      {
        // Abandoning the queue is how a failure in one thread reaches the others: tracing threads
        // see IsAbandoned or a failed Push and return. Without it they could go on tracing
        // streamlines that nobody writes.
        writeError = std::current_exception();
        m_Output->Abandon();
      }
    });
  std::vector<std::thread> threads;
  threads.reserve(threadCount);
  // The queue is closed only after every tracing thread has been joined, since until then more
  // batches can arrive. Closing lets the writing thread leave its Pop loop, so joining it before
  // Close could wait forever.
  auto joinAll = [this, &threads, &writing]
  {
    for (auto & thread : threads)
    {
      thread.join();
    }
    m_Output->Close();
    writing.join();
  };
  try
  {
    for (unsigned int i = 0; i < threadCount; ++i)
    {
      infos[i].WorkUnitID = i;
      infos[i].NumberOfWorkUnits = threadCount;
      infos[i].UserData = this;
      infos[i].ThreadFunction = &MFMGen_RunThreads;
      // The index i is captured by value because the loop changes it while earlier threads run.
      // Each thread stores an exception only in its own slot, so the error list needs no lock; an
      // exception leaving the lambda would end the process.
      threads.emplace_back(
        [this, &infos, i]
        {
          try
          {
            MFMGen_RunThreads(&infos[i]);
          }
          catch (...)
          {
            m_ThreadErrors[i] = std::current_exception();
            m_Output->Abandon();
          }
        });
    }
  }
  catch (...)
  {
    // The system refused a thread: the ones started stop, then the run
    // reports the failure.
    m_Output->Abandon();
    joinAll();
    throw;
  }
  joinAll();
  Report("");
  Report(" ALL THREADS HAVE TERMINATED");
  Notify(itk::EndEvent());
  // Read only after all threads have been joined. An error from a tracing thread is thrown on to
  // the caller of Execute, lowest thread number first, and takes precedence over a write error,
  // which is reported and returned as 1.
  for (const auto & error : m_ThreadErrors)
  {
    if (error)
    {
      std::rethrow_exception(error);
    }
  }
  if (writeError)
  {
    try
    {
      std::rethrow_exception(writeError);
    }
    catch (const itk::ExceptionObject & e)
    {
      Report(e.GetDescription(), true);
    }
    catch (const std::exception & e)
    {
      Report("Could not write " + OutputFileName + ": " + e.what(), true);
    }
    Report(failedWrite, true);
    return 1;
  }

  // The writing thread filled both counts and has been joined, so they are read without a lock.
  // With 900 points kept and 2100 removed, the report reads 3000 -> 900 points and (-70%).
  if (m_TractSimplificationMinAngle > 0)
  {
    Report("- Tract simplificator: " + std::to_string(m_KeptPointCount + m_RemovedPointCount) + " -> " +
           std::to_string(m_KeptPointCount) + " points ");
    // Also covers a run without any streamline, where the share would be 0 divided by 0.
    if (m_RemovedPointCount == 0)
    {
      Report("");
    }
    else
    {
      std::ostringstream share;
      share << std::setprecision(3)
            << 100.0 * static_cast<double>(m_RemovedPointCount) /
                 static_cast<double>(m_RemovedPointCount + m_KeptPointCount);
      Report("  (-" + share.str() + "%)");
    }
  }

  Report("- Save tracts in <" + OutputFileName + ">.");
  // The tract file takes its place only with Commit. Every earlier exit from this method destroys
  // the writer without committing.
  const bool written = writer->Commit() && std::filesystem::exists(OutputFileName);
  writer.reset();
  m_Output.reset();
  if (!written)
  {
    Report(failedWrite, true);
    return 1;
  }
  Report("- Finished writing tracts in <" + OutputFileName + ">.");
  return 0;
}

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::NextWorkUnit(WorkUnit & unit)
{
  bool newVoxel = false;
  {
    // Choosing the voxel, cutting the unit and numbering it happen under one lock, so unit numbers
    // follow the raster order of the seed voxels without gaps. The ordered output depends on that.
    std::lock_guard<std::mutex> lock(m_SeedMutex);
    while (!m_InSeedVoxel)
    {
      if (m_SeedIterator.IsAtEnd())
      {
        return false;
      }
      const IndexType voxel = m_SeedIterator.GetIndex();
      // Advanced before the label is tested, so the next search starts at the following voxel
      // whether or not this one is a seed. At the end of the image every later call returns false
      // too.
      ++m_SeedIterator;
      const auto label = ROIImage->GetPixel(voxel);
      if (std::find(SeedLabels.begin(), SeedLabels.end(), label) != SeedLabels.end())
      {
        m_SeedVoxel = voxel;
        m_NextTract = 0;
        m_InSeedVoxel = true;
        newVoxel = true;
      }
    }
    unit.Voxel = m_SeedVoxel;
    unit.Number = m_NextUnit++;
    unit.FirstTract = m_NextTract;
    // The subtraction cannot wrap, because a voxel is left as soon as m_NextTract reaches
    // m_TractsPerVoxel. With 0 streamlines per voxel, one unit of 0 streamlines results and
    // m_InSeedVoxel becomes false at once.
    unit.NumberOfTracts = std::min(tract_detail::kTractsPerUnit, m_TractsPerVoxel - m_NextTract);
    m_NextTract += unit.NumberOfTracts;
    m_InSeedVoxel = m_NextTract < m_TractsPerVoxel;
  }
  // A seed voxel counts once, when its first unit is handed out.
  if (newVoxel)
  {
    // Sent after the lock is released, so a slow observer does not keep other threads from taking
    // work.
    Notify(itk::IterationEvent());
  }
  return true;
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::RunThreadedTractGenerator(void * threadInfo)
{
  const auto *       info = static_cast<const itk::MultiThreaderBase::WorkUnitInfo *>(threadInfo);
  const unsigned int threadId = info->WorkUnitID;
  Report("- Running thread " + std::to_string(threadId + 1) + "/" + std::to_string(info->NumberOfWorkUnits));

  RandomGeneratorType *   random = m_RandomGenerators.at(threadId);
  const TensorImageType * first = TensorImages[0];
  const auto &            spacing = first->GetSpacing();
  const bool              select = !m_SelectorTouchLabels.empty() || !m_SelectorDontTouchLabels.empty();
  try
  {
    WorkUnit unit;
    // The abandoned flag is checked before a unit is taken, so a failure elsewhere stops this
    // thread at the next unit at the latest.
    while (!m_Output->IsAbandoned() && NextWorkUnit(unit))
    {
      // The streamlines of a unit go to the writer in parts of about
      // kBatchPoints points, the last part marked (also when empty).
      TractBatch batch;
      batch.Unit = unit.Number;
      for (unsigned int n = 0; n < unit.NumberOfTracts; ++n)
      {
        PointType seed;
        first->TransformIndexToPhysicalPoint(unit.Voxel, seed);
        for (unsigned int axis = 0; axis < VDimension; ++axis)
        {
          // Moves the seed by up to half a spacing to either side, along the physical axes. With a
          // spacing of 2 the shift lies between -1 and 1. EstimateTract returns an empty path if
          // the shifted seed leaves the grid.
          seed[axis] += (random->GetVariate() - 0.5) * spacing[axis];
        }
        PathPointer path;
        EstimateTract(seed, path, threadId);
        // Selection runs before simplification, because TractSelector looks only at the vertices
        // and thinning could remove the one that touches a label.
        if (select && !TractSelector(path))
        {
          // An empty path takes the place of a rejected streamline, so it falls below the
          // two-point limit further down and adds nothing to the point counts.
          path = PathType::New();
        }
        const auto before = path->GetVertexList()->Size();
        if (m_TractSimplificationMinAngle > 0)
        {
          path = SimplifyTract(m_TractSimplificationMinAngle, path);
        }
        const auto after = path->GetVertexList()->Size();
        // A polyline needs two points: VTK cannot index a one-point line, and
        // its XML writers fail on one.
        if (after >= 2)
        {
          tract_detail::AddPath(batch, path.GetPointer());
          batch.RemovedPointCount += before - after;
          // A part is sent early only if the unit has streamlines left. Otherwise the push after
          // the loop sends it as the last part, so each unit ends with exactly one such part.
          if (batch.Points.size() >= 3 * tract_detail::kBatchPoints && n + 1 < unit.NumberOfTracts)
          {
            batch.LastPart = false;
            // Saved before the push, since the batch's contents are moved away. The next part
            // keeps the unit number and continues the part count.
            const std::uint32_t part = batch.Part;
            if (!m_Output->Push(std::move(batch)))
            {
              return;
            }
            batch = TractBatch();
            batch.Unit = unit.Number;
            batch.Part = part + 1;
          }
        }
      }
      // Reached for a unit without any streamline as well. Its number has been handed out and
      // output follows the unit order, so skipping it would leave a hole in the sequence.
      if (!m_Output->Push(std::move(batch)))
      {
        return;
      }
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    // Reported here and thrown on: the thread body in Execute stores the exception and abandons
    // the queue.
    Report(std::string("ITK EXCEPTION ERROR CAUGHT\n") + e.GetDescription() + "\nCannot continue.");
    throw;
  }
  catch (...)
  {
    Report("EXCEPTION ERROR CAUGHT - EXCEPTION ERROR CAUGHT - EXCEPTION ERROR CAUGHT - EXCEPTION ERROR CAUGHT");
    throw;
  }
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::WriteTracts(TractFileWriter & writer)
{
  TractBatch batch;
  while (m_Output->Pop(batch))
  {
    // Must be read before the points are added, as it is the index of the batch's first point. If
    // the writer holds 100 points and the counts are 3 and 5, the lines start at 100 and 103.
    vtkIdType first = writer.GetNumberOfPoints();
    writer.AddPoints(batch.Points.data(), batch.Points.size() / 3);
    for (const std::uint32_t count : batch.Counts)
    {
      writer.AddConsecutiveLine(first, static_cast<vtkIdType>(count));
      first += count;
    }
    // These counters have no lock: the writing thread alone changes them, and Execute reads them
    // after joining it.
    m_KeptPointCount += batch.Points.size() / 3;
    m_RemovedPointCount += batch.RemovedPointCount;
  }
}

// ---------------------------------------------------------------------------
// Streamline integration

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::InterpolateSeedTensor(const TensorType &          reference,
                                                                 const ContinuousIndexType & c, unsigned int threadId,
                                                                 VectorType & direction, TensorType & tensor) const
{
  if (!m_UseGMMSimplification)
  {
    InterpolateMatchingTensor(reference, c, direction, tensor);
    return true;
  }
  std::vector<TensorType> tensors;
  vnl_vector<TComponent>  weights;
  InterpolateMFM(c, tensors, weights);
  if (tensors.empty())
  {
    return false;
  }
  // The seed takes a component at random by weight, whereas InterpolateNextTensor takes the
  // nearest one. Repeated streamlines from one voxel can therefore follow different fascicles.
  const unsigned int j = SelectTensorDependingOnFractions(weights, threadId);
  // For an empty weight list the index is drawn among the tensor images, of which there may be
  // more than mixture tensors; the limit keeps it within the list.
  tensor = tensors.at(std::min<std::size_t>(j, tensors.size() - 1));
  direction = PrincipalDirection(tensor);
  return true;
}

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::InterpolateNextTensor(const TensorType &          reference,
                                                                 const ContinuousIndexType & c, VectorType & direction,
                                                                 TensorType & tensor) const
{
  if (!m_UseGMMSimplification)
  {
    InterpolateMatchingTensor(reference, c, direction, tensor);
    return true;
  }
  std::vector<TensorType> tensors;
  vnl_vector<TComponent>  weights;
  InterpolateMFM(c, tensors, weights);
  // On failure the tensor has been set to zero and the direction is left as it was, so the caller
  // must stop and use neither.
  if (SelectMatchingTensorFromFullTensor(reference, tensors, tensor) < 0)
  {
    return false;
  }
  direction = PrincipalDirection(tensor);
  return true;
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::TraceHalf(PointType p, ContinuousIndexType c, VectorType d, VectorType v,
                                                     TensorType T, VectorType & t, std::uint32_t & k,
                                                     std::vector<PointType> & points) const
{
  // Both running averages start at 1 in each half, so with a high momentum a single poor voxel
  // near the start does not end the half. With momentum 0.5 and a constant anisotropy of 0.2, the
  // average goes 0.6, 0.4, 0.3, and a minimum of 0.35 stops the third step.
  float aFA = 1.0f;
  float aAngle = 1.0f;
  do
  {
    const double fa = tract_detail::FractionalAnisotropy(T);
    aFA = static_cast<float>(static_cast<double>(aFA) * m_FractionalAnisotropyMomentum +
                             (1.0 - m_FractionalAnisotropyMomentum) * fa);
    if (aFA < m_MinimumFA)
    {
      return;
    }
    double sum = 0.0;
    for (unsigned int i = 0; i < 3; ++i)
    {
      sum += d[i] * v[i];
    }
    const float s = static_cast<float>(sum);
    // Eigenvectors come with an arbitrary sign; v is turned to point along the current heading so
    // that the streamline cannot reverse.
    if (s < 0)
    {
      v = -v;
    }
    aAngle = static_cast<float>(static_cast<double>(aAngle) * m_AngleThresholdMomentum +
                                (1.0 - m_AngleThresholdMomentum) * static_cast<double>(std::fabs(s)));
    // Compares cosines, so a smaller value means a sharper bend. The point is added only after
    // this test and the anisotropy test have passed.
    if (aAngle < CosMaxAngle)
    {
      return;
    }
    points.push_back(p);
    // Tested after the point is stored, so a streamline that reaches a stop voxel keeps its first
    // point there as its end.
    if (IsOnStopVoxel(c))
    {
      return;
    }
    if (m_TendFraction > 0)
    {
      // Applies the tensor twice to the heading, normalising each time, which bends the heading
      // towards the tensor's long axis without replacing it by the eigenvector.
      const VectorType u = tract_detail::Normalized(tract_detail::Apply(T, d));
      t = tract_detail::Normalized(tract_detail::Apply(T, u));
    }
    ++k;
    const TComponent dm = m_DirectionMomentum;
    const TComponent tf = m_TendFraction;
    for (unsigned int i = 0; i < 3; ++i)
    {
      // Blends the old heading, the deflected direction and the eigenvector. The result is not
      // scaled back to unit length, so a bend shortens the step: with a direction momentum of 0.5
      // and no tend fraction, d = (1, 0, 0) and v = (0.8, 0.6, 0) give (0.9, 0.3, 0), of length
      // about 0.95.
      d[i] = dm * d[i] + (1 - dm) * (tf * t[i] + (1 - tf) * v[i]);
    }
    for (unsigned int i = 0; i < 3; ++i)
    {
      p[i] += m_StepLength * d[i];
    }
    c = ContinuousIndexOf(p);
    // Must precede the interpolation, which expects a position on the grid. It also ends the half
    // when the position has become NaN.
    if (!IsInside(c))
    {
      return;
    }
    // A copy, because T is also the output of the call below and both are passed by reference.
    const TensorType reference = T;
    if (!InterpolateNextTensor(reference, c, v, T))
    {
      return;
    }
  } while (k < MaxNumberOfPoints);
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::EstimateTract(const PointType & seed, PathPointer & path,
                                                         unsigned int threadId) const
{
  path = PathType::New();
  const ContinuousIndexType c = ContinuousIndexOf(seed);
  if (!IsInside(c))
  {
    return;
  }
  // Picks the fascicle whose tensor serves as reference at the seed, so in a voxel with several
  // fascicles different streamlines can set out along different ones.
  const unsigned int fascicle = SelectTensorDependingOnFractions(c, threadId);
  bool               skipForward = false;
  // The images share the grid of the first one, so the nearest voxel is on
  // the chosen fascicle's image too, except exactly on the upper border, where
  // NearestVoxel keeps it on the last voxel.
  IndexType m;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    m[i] = static_cast<itk::IndexValueType>(std::floor(c[i] + 0.5));
  }
  if (!TensorImages[fascicle]->GetLargestPossibleRegion().IsInside(m))
  {
    Report("cindex is inside but dindex is outside.");
    // On the exact upper border only the backward half is traced; the seed's tensor is then read
    // from the last voxel.
    skipForward = true;
    m = NearestVoxel(c);
  }
  // A seed in a stop voxel gives no streamline at all, unlike a streamline that enters one later.
  if (IsOnStopVoxel(c))
  {
    return;
  }

  TensorType seedTensor;
  VectorType seedDirection;
  if (!InterpolateSeedTensor(TensorImages[fascicle]->GetPixel(m), c, threadId, seedDirection, seedTensor))
  {
    return;
  }

  VectorType    t{ TComponent(0) };
  std::uint32_t k = 0;
  // Scratch lists of the two halves, kept by each thread between calls.
  thread_local std::vector<PointType> forward;
  thread_local std::vector<PointType> backward;
  forward.clear();
  backward.clear();
  // The limit is tested beforehand because TraceHalf checks it only at the end of a pass and would
  // store one point even for a limit of 0.
  if (!skipForward && MaxNumberOfPoints > 0)
  {
    TraceHalf(seed, c, seedDirection, seedDirection, seedTensor, t, k, forward);
  }

  const VectorType d = -seedDirection;
  PointType        p = seed;
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The backward half begins one step behind the seed, which is already the first point of the
    // forward half; starting at the seed would store it twice.
    p[i] += m_StepLength * d[i];
  }
  const ContinuousIndexType cb = ContinuousIndexOf(p);
  if (IsInside(cb))
  {
    TensorType T;
    VectorType v;
    // The step counter carries on from the forward half, so the limit applies to the whole
    // streamline: with a limit of 100 and 70 forward steps, at most 30 remain here. If the
    // interpolation fails, v and T are not used.
    if (InterpolateNextTensor(seedTensor, cb, v, T) && k < MaxNumberOfPoints)
    {
      TraceHalf(p, cb, d, v, T, t, k, backward);
    }
  }

  // Filled in one go: adding vertices one by one would mark the path modified
  // at each, and every thread would contend for ITK's global clock.
  auto & vertices = path->GetModifiableVertexList()->CastToSTLContainer();
  vertices.reserve(backward.size() + forward.size());
  // The backward points run away from the seed, so they are added in reverse. With backward b1, b2
  // and forward s, f1, the path is b2, b1, s, f1, a single run from one end to the other.
  for (auto it = backward.rbegin(); it != backward.rend(); ++it)
  {
    vertices.emplace_back(it->GetDataPointer());
  }
  for (const auto & point : forward)
  {
    vertices.emplace_back(point.GetDataPointer());
  }
  path->Modified();
}

// ---------------------------------------------------------------------------
// Selection and simplification

template<unsigned int VDimension, class TComponent>
bool
MFMTractGenerator<VDimension, TComponent>::TractSelector(const PathType * path) const
{
  // One flag per label, in the order of the label lists. An empty path fails if there is a touch
  // label and passes if there are only don't-touch labels.
  std::vector<bool> touched(m_SelectorTouchLabels.size(), false);
  std::vector<bool> avoided(m_SelectorDontTouchLabels.size(), false);
  const auto *      vertices = path->GetVertexList();
  for (unsigned int n = 0; n < vertices->Size(); ++n)
  {
    PointType p;
    for (unsigned int i = 0; i < 3; ++i)
    {
      p[i] = vertices->ElementAt(n)[i];
    }
    const ContinuousIndexType c = ContinuousIndexOf(p);
    IndexType                 voxel;
    for (unsigned int i = 0; i < 3; ++i)
    {
      voxel[i] = static_cast<itk::IndexValueType>(std::floor(c[i] + 0.5));
    }
    // Vertices off the grid are passed over: they neither satisfy a touch label nor break a
    // don't-touch one.
    if (!m_Region.IsInside(voxel))
    {
      continue;
    }
    const std::uint32_t label = SelectorROIImage->GetPixel(voxel);
    auto                mark = [label](const std::vector<std::uint32_t> & labels, std::vector<bool> & flags)
    {
      const auto found = std::find(labels.begin(), labels.end(), label);
      if (found != labels.end())
      {
        flags[found - labels.begin()] = true;
      }
    };
    mark(m_SelectorTouchLabels, touched);
    mark(m_SelectorDontTouchLabels, avoided);
  }
  return std::find(touched.begin(), touched.end(), false) == touched.end() &&
         std::find(avoided.begin(), avoided.end(), true) == avoided.end();
}

template<unsigned int VDimension, class TComponent>
auto
MFMTractGenerator<VDimension, TComponent>::SimplifyTract(float minAngle, const PathType * path) const -> PathPointer
{
  const float  theta = static_cast<float>(minAngle * 3.141592653589793 / 180.0);
  auto         result = PathType::New();
  auto &       kept = result->GetModifiableVertexList()->CastToSTLContainer();
  const auto * vertices = path->GetVertexList();
  const auto   n = static_cast<long>(vertices->Size());
  IndexType    lastVoxel;
  lastVoxel.Fill(0);
  itk::Vector<float, 3> last;
  last.Fill(0.0f);
  auto voxelOf = [this](const itk::Vector<float, 3> & p)
  {
    // The voxel is found from the single-precision point. Points off the grid all map to voxel (0,
    // 0, 0), so they compare as lying in the same voxel.
    PointType point;
    for (unsigned int i = 0; i < 3; ++i)
    {
      point[i] = p[i];
    }
    const ContinuousIndexType c = ContinuousIndexOf(point);
    IndexType                 voxel;
    for (unsigned int i = 0; i < 3; ++i)
    {
      voxel[i] = static_cast<itk::IndexValueType>(std::floor(c[i] + 0.5));
    }
    if (!m_Region.IsInside(voxel))
    {
      voxel.Fill(0);
    }
    return voxel;
  };
  auto vertexAt = [vertices](long i)
  {
    itk::Vector<float, 3> p;
    for (unsigned int a = 0; a < 3; ++a)
    {
      p[a] = static_cast<float>(vertices->ElementAt(i)[a]);
    }
    return p;
  };
  for (long i = 0; i < n; ++i)
  {
    const itk::Vector<float, 3> p = vertexAt(i);
    const IndexType             voxel = voxelOf(p);
    // The first two and last two points are always kept, so paths of up to four points come back
    // whole. The start values of last and lastVoxel are therefore never compared.
    if (i >= 2 && i < n - 2)
    {
      const itk::Vector<float, 3> a = last - p;
      const itk::Vector<float, 3> b = vertexAt(i + 1) - p;
      const itk::Vector<float, 3> cross = itk::CrossProduct(a, b);
      // The sine of the angle is |a x b| / (|a| |b|). With a = (-1, 0, 0) and b = (1, 0.1, 0) it
      // is about 0.0995, or 5.7 degrees: a limit of 10 drops the point if the voxel matches, a
      // limit of 5 keeps it. Coinciding points give 0/0, and the comparison with NaN is false, so
      // the point is kept.
      const float                 alpha = std::asin(cross.GetNorm() / (a.GetNorm() * b.GetNorm()));
      if (alpha < theta && voxel == lastVoxel)
      {
        continue;
      }
    }
    kept.push_back(vertices->ElementAt(i));
    // Updated for kept points only: a run of dropped points is measured from the last kept one,
    // and the voxel test keeps at least one point in each newly entered voxel.
    lastVoxel = voxel;
    last = p;
  }
  result->Modified();
  return result;
}

// ---------------------------------------------------------------------------
// Fascicle choice and tensor interpolation

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::GetFractionValues(const IndexType &         index,
                                                             std::vector<TComponent> & fractions) const
{
  const std::size_t n = TensorImages.size();
  fractions.assign(n, TComponent(0));
  if (FractionsImage)
  {
    // GetPixel does no range check, so the index must lie on the grid; the roulette below gets it
    // from NearestVoxel.
    const auto pixel = FractionsImage->GetPixel(index);
    for (std::size_t j = 0; j < n; ++j)
    {
      fractions[j] = pixel[j];
    }
  }
  else
  {
    std::fill(fractions.begin(), fractions.end(), static_cast<TComponent>(1.0 / static_cast<double>(n)));
  }
}

namespace tract_detail
{
// Maps u in [0, 1) to one of n equally likely fascicles: n = 3 and u = 0.5 give floor(1.5) = 1. n
// must be at least 1, or n - 1 wraps around.
inline unsigned int
UniformFascicle(std::size_t n, double u)
{
  // floor(N u) formed in single precision can reach N for u within 2^-24 of 1.
  const auto j = static_cast<unsigned int>(std::floor(static_cast<float>(static_cast<double>(n) * u)));
  return std::min<unsigned int>(j, static_cast<unsigned int>(n) - 1);
}

constexpr const char * kExhaustedRoulette =
  "Strange error. Cannot determine the tensor from the fractions. Select id=0";
} // namespace tract_detail

template<unsigned int VDimension, class TComponent>
unsigned int
MFMTractGenerator<VDimension, TComponent>::SelectTensorDependingOnFractions(const ContinuousIndexType & index,
                                                                            unsigned int                threadId) const
{
  RandomGeneratorType * random = m_RandomGenerators.at(threadId);
  if (!FractionsImage)
  {
    return tract_detail::UniformFascicle(TensorImages.size(), random->GetVariateWithOpenUpperRange());
  }
  std::vector<TComponent> fractions;
  GetFractionValues(NearestVoxel(index), fractions);
  TComponent sum = 0;
  for (const auto f : fractions)
  {
    sum += f;
  }
  // With all fractions at zero there is nothing to draw from, so the first fascicle is taken
  // without using a random number.
  if (sum == 0)
  {
    return 0;
  }
  // Scaling by the sum means the fractions need not add up to 1. For 0.5, 0.3 and 0.2, a draw of
  // 0.6 passes the first entry, leaves 0.1 after the subtraction and stops at the second, fascicle
  // 1.
  float t = static_cast<float>(random->GetVariateWithOpenUpperRange() * sum);
  if (fractions[0] > t)
  {
    return 0;
  }
  for (std::size_t j = 1; j < fractions.size(); ++j)
  {
    t = static_cast<float>(static_cast<TComponent>(t) - fractions[j - 1]);
    if (fractions[j] > t)
    {
      return static_cast<unsigned int>(j);
    }
  }
  // Rounding in the repeated subtraction can leave a remainder that no entry exceeds; the first
  // fascicle is then the fallback.
  Report(tract_detail::kExhaustedRoulette);
  return 0;
}

template<unsigned int VDimension, class TComponent>
unsigned int
MFMTractGenerator<VDimension, TComponent>::SelectTensorDependingOnFractions(const vnl_vector<TComponent> & weights,
                                                                            unsigned int threadId) const
{
  RandomGeneratorType * random = m_RandomGenerators.at(threadId);
  if (weights.empty())
  {
    return tract_detail::UniformFascicle(TensorImages.size(), random->GetVariateWithOpenUpperRange());
  }
  // The 1-norm is the sum of absolute values. For non-negative weights the draw below works like
  // the one over the voxel fractions.
  const TComponent norm = weights.one_norm();
  if (norm == 0)
  {
    return 0;
  }
  TComponent c = static_cast<TComponent>(random->GetVariateWithOpenUpperRange() * norm);
  if (weights[0] > c)
  {
    return 0;
  }
  for (unsigned int j = 1; j < weights.size(); ++j)
  {
    c -= weights[j - 1];
    if (weights[j] > c)
    {
      return j;
    }
  }
  Report(tract_detail::kExhaustedRoulette);
  return 0;
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::SelectMatchingTensor(const TensorType & reference, const IndexType & index,
                                                                VectorType & direction, TensorType & tensor) const
{
  const VectorType r = PrincipalDirection(reference);
  // Alignments are never negative, so the first one that is a number beats -1. On a tie the lower
  // fascicle number stays. If no alignment is a number, the result is -1 and both outputs are left
  // untouched.
  float            best = -1.0f;
  int              chosen = -1;
  for (std::size_t j = 0; j < TensorImages.size(); ++j)
  {
    const TensorType & candidate = TensorImages[j]->GetPixel(index);
    const VectorType   e = PrincipalDirection(candidate);
    const float        alignment = tract_detail::Alignment(r, e);
    if (alignment > best)
    {
      best = alignment;
      chosen = static_cast<int>(j);
      tensor = candidate;
      direction = e;
    }
  }
  return chosen;
}

template<unsigned int VDimension, class TComponent>
void
MFMTractGenerator<VDimension, TComponent>::InterpolateMatchingTensor(const TensorType &          reference,
                                                                     const ContinuousIndexType & index,
                                                                     VectorType & direction, TensorType & tensor) const
{
  // Mode 0 takes the nearest voxel's best fascicle, mode 2 averages tensor logarithms, and any
  // other value averages the tensors themselves.
  if (m_TensorInterpolationMode == 0)
  {
    SelectMatchingTensor(reference, NearestVoxel(index), direction, tensor);
    return;
  }

  // The reference's direction is the same at every corner. With a single
  // fascicle the choice needs no direction at all: its alignment, whenever it
  // is a number, beats the starting value.
  const bool       single = TensorImages.size() == 1 && tract_detail::IsFinite(reference);
  const VectorType r = single ? VectorType() : PrincipalDirection(reference);
  auto             bestAligned = [&](const IndexType & voxel, TensorType & chosen)
  {
    if (single && tract_detail::IsFinite(TensorImages[0]->GetPixel(voxel)))
    {
      chosen = TensorImages[0]->GetPixel(voxel);
      return true;
    }
    // Reached with a single fascicle only when the voxel's tensor is not finite, so the
    // reference's direction is computed only then.
    const VectorType rr = single ? PrincipalDirection(reference) : r;
    float            best = -1.0f;
    bool             found = false;
    for (const auto & image : TensorImages)
    {
      const TensorType & candidate = image->GetPixel(voxel);
      const float        alignment = tract_detail::Alignment(rr, PrincipalDirection(candidate));
      if (alignment > best)
      {
        best = alignment;
        chosen = candidate;
        found = true;
      }
    }
    return found;
  };

  const bool                                      logEuclidean = m_TensorInterpolationMode == 2;
  // Each corner picks its own best-aligned fascicle before averaging, so tensors of crossing
  // fascicles are not mixed just because they share a number.
  const tract_detail::TrilinearCorners<IndexType> corners(index);
  TensorType                                      sum(TComponent(0));
  float                                           total = 0.0f;
  for (unsigned int corner = 0; corner < 8; ++corner)
  {
    const float weight = corners.Weight(corner);
    // A corner without weight is skipped, which saves its eigen-analysis and keeps a non-finite
    // tensor there from turning the sum into NaN.
    if (weight == 0.0f)
    {
      continue;
    }
    const IndexType voxel = corners.Voxel(corner);
    TensorType      chosen;
    if (m_Region.IsInside(voxel) && bestAligned(voxel, chosen))
    {
      if (logEuclidean)
      {
        chosen = itk::Functor::TensorLog<TensorType, TensorType>()(chosen);
      }
      for (unsigned int i = 0; i < 6; ++i)
      {
        sum[i] += weight * chosen[i];
      }
    }
    // Adds the weight even when the corner lies off the grid or has no usable tensor, because
    // total only tracks how much of the weight has been visited. Once it is exactly 1 the loop can
    // stop; if rounding prevents that, all eight corners are visited.
    total += weight;
    if (total == 1.0f)
    {
      break;
    }
  }
  tensor = logEuclidean ? itk::Functor::TensorExp<TensorType, TensorType>()(sum) : sum;
  // Taken from the averaged tensor, since averaging the corners' directions would let vectors of
  // opposite sign cancel.
  direction = PrincipalDirection(tensor);
}

template<unsigned int VDimension, class TComponent>
int
MFMTractGenerator<VDimension, TComponent>::SelectMatchingTensorFromFullTensor(
  const TensorType & reference, const std::vector<TensorType> & candidates, TensorType & chosen) const
{
  float best = std::numeric_limits<float>::max();
  int   result = -1;
  for (std::size_t n = 0; n < candidates.size(); ++n)
  {
    const TensorType & c = candidates[n];
    if (c[0] + c[3] + c[5] == 0)
    {
      continue;
    }
    // Row order xx, xy, xz, yx, yy, yz, zx, zy, zz over the full matrix.
    static constexpr unsigned int full[9] = { 0, 1, 2, 1, 3, 4, 2, 4, 5 };
    // Squared Frobenius distance over all nine entries, so an off-diagonal difference counts
    // twice: 0.1 in xy adds 0.02, while 0.1 in xx adds 0.01. The square root is not needed to find
    // the smallest.
    float                         distance = 0.0f;
    for (const unsigned int i : full)
    {
      const TComponent difference = c[i] - reference[i];
      distance += difference * difference;
    }
    // The strict comparison keeps the earlier candidate on a tie, and a NaN distance is never
    // chosen.
    if (distance < best)
    {
      best = distance;
      result = static_cast<int>(n);
    }
  }
  if (result < 0)
  {
    chosen.Fill(TComponent(0));
  }
  else
  {
    // Written only after all the comparisons, so the output may be the same object as the
    // reference.
    chosen = candidates[result];
  }
  return result;
}

} // namespace qel

#include "qelMFMTractGeneratorMixture.hxx"

#endif
