#ifndef qelMFMTractGenerator_h
#define qelMFMTractGenerator_h

#include "qelMFMTractGeneratorBase.h"
#include "qelMFMTractGeneratorOutput.h"
#include "qelTractFileWriter.h"

#include <itkContinuousIndex.h>
#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkImageRegionConstIterator.h>
#include <itkPolyLineParametricPath.h>
#include <itkVectorImage.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_matrix_fixed.h>
#include <vnl/vnl_vector.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace qel
{

/** \brief Deterministic streamline tractography through a multi-fascicle
 *  tensor model, with several worker threads.
 *
 *  Worker threads take seed voxels one at a time from a shared iterator under
 *  one mutex, trace streamlines from jittered points of each seed voxel in
 *  both directions, filter and thin them, and hand them to one thread that
 *  writes them as they come, in the order of their seed voxels, through a
 *  buffer of bounded size (OrderedTractQueue): a run holds no more than that
 *  buffer of its streamlines. The tract file holds one polyline per
 *  streamline; it appears when it is complete, nothing of it after a
 *  failure.
 *
 *  The interpolation of the model at a position is one step,
 *  `InterpolateNextTensor` (and `InterpolateSeedTensor` at the seed): it picks
 *  the best-aligned fascicle of the neighbouring voxels (`InterpolateMatchingTensor`)
 *  or, with `UseGMMSimplification`, reduces the neighbouring fascicles to a small
 *  mixture (`InterpolateMFM`) and takes one of its tensors. */
template<unsigned int VDimension, class TComponent>
class MFMTractGenerator : public MFMTractGeneratorBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MFMTractGenerator);
  static_assert(VDimension == 3, "streamlines are traced in three dimensions");

  using Self = MFMTractGenerator;
  using Superclass = MFMTractGeneratorBase;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  itkNewMacro(Self);

  using ComponentType = TComponent;
  using TensorType = itk::DiffusionTensor3D<TComponent>;
  using TensorImageType = itk::Image<TensorType, VDimension>;
  using LabelImageType = itk::Image<unsigned short, VDimension>;
  using FractionsImageType = itk::VectorImage<TComponent, VDimension>;
  using IndexType = typename TensorImageType::IndexType;
  using RegionType = typename TensorImageType::RegionType;
  using PointType = typename TensorImageType::PointType;
  using ContinuousIndexType = itk::ContinuousIndex<double, VDimension>;
  using VectorType = itk::Vector<TComponent, VDimension>;
  using PathType = itk::PolyLineParametricPath<VDimension>;
  using PathPointer = typename PathType::Pointer;

  int
  Execute() override;

  void
  RunThreadedTractGenerator(void * threadInfo) override;

  /** Loaders; each returns 0 on success and 1 (after printing the reason) on
   *  failure. */
  int
  LoadMFM();
  int
  LoadROI();
  int
  LoadTractSelectorSettings();
  int
  LoadStopTractImage();

  /** One Mersenne twister per worker thread, each seeded from one reading
   *  of the wall clock for the run and the thread's number (ThreadSeed): runs
   *  differ, the threads of a run never draw the same numbers. */
  void
  CreateRandomGenerators(unsigned int count);
  /** The same from a given run seed. */
  void
  CreateRandomGenerators(unsigned int count, std::uint32_t runSeed);
  /** The random numbers of thread `thread`. */
  RandomGeneratorType *
  GetRandomGenerator(unsigned int thread) const
  {
    return m_RandomGenerators.at(thread);
  }

  /** Traces one streamline from a seed point (physical space) in both
   *  directions; `path` receives a new path, empty when no streamline results. */
  void
  EstimateTract(const PointType & seed, PathPointer & path, unsigned int threadId) const;

  /** True when the streamline touches every touch label and no don't-touch
   *  label of the selector image. */
  bool
  TractSelector(const PathType * path) const;

  /** A copy of the path without the interior points that lie in the voxel of
   *  the last kept point and deviate by less than `minAngle` degrees from the
   *  line through it and the next point. */
  PathPointer
  SimplifyTract(float minAngle, const PathType * path) const;

  /** Fascicle fractions at a voxel: the fractions image's components, or 1/N. */
  void
  GetFractionValues(const IndexType & index, std::vector<TComponent> & fractions) const;

  /** A fascicle drawn in proportion to the fractions at the nearest voxel. */
  unsigned int
  SelectTensorDependingOnFractions(const ContinuousIndexType & index, unsigned int threadId) const;

  /** An entry drawn in proportion to the absolute weights. */
  unsigned int
  SelectTensorDependingOnFractions(const vnl_vector<TComponent> & weights, unsigned int threadId) const;

  /** The fascicle at a voxel whose principal direction is best aligned with
   *  the reference's; -1 when there is no fascicle. */
  int
  SelectMatchingTensor(const TensorType & reference, const IndexType & index, VectorType & direction,
                       TensorType & tensor) const;

  /** The best-aligned fascicle tensor interpolated at a continuous index by
   *  `TensorInterpolationMode`, with its principal direction. */
  void
  InterpolateMatchingTensor(const TensorType & reference, const ContinuousIndexType & index, VectorType & direction,
                            TensorType & tensor) const;

  /** The candidate nearest to the reference (Frobenius), skipping zero-trace
   *  candidates; -1 and the zero tensor when none qualifies. */
  int
  SelectMatchingTensorFromFullTensor(const TensorType & reference, const std::vector<TensorType> & candidates,
                                     TensorType & chosen) const;

  /** The multi-fascicle mixture at a continuous index, reduced to a few
   *  weighted tensors (mixture interpolation). */
  void
  InterpolateMFM(const ContinuousIndexType & index, std::vector<TensorType> & tensors,
                 vnl_vector<TComponent> & weights) const;

  /** Reduces mixture components (voxel, weight, 1-based fascicle number) to
   *  weighted tensors; the weights are normalised in place. */
  void
  GaussianMixtureSimplification(std::vector<IndexType> & indices, std::vector<TComponent> & weights,
                                std::vector<unsigned int> & fascicles, bool logFlag, std::vector<TensorType> & tensors,
                                vnl_vector<TComponent> & outWeights) const;

  /** Normalised graph Laplacian I - D^-1/2 W D^-1/2 of a similarity matrix. */
  static vnl_matrix<TComponent>
  LaplacianOf(const vnl_matrix<TComponent> & w);

  /** tr(A B^-1) - ln|det(A B^-1)|. */
  static TComponent
  BurgDivergence(const vnl_matrix_fixed<TComponent, 3, 3> & a, const vnl_matrix_fixed<TComponent, 3, 3> & b);

  /** Principal direction: eigenvector of the largest eigenvalue, as the
   *  symmetric eigen-analysis returns it. */
  static VectorType
  PrincipalDirection(const TensorType & tensor);

  /** Continuous index of a physical point on the first tensor image. */
  ContinuousIndexType
  ContinuousIndexOf(const PointType & point) const;

  /** Whether a continuous index lies inside the first tensor image. */
  bool
  IsInside(const ContinuousIndexType & index) const;

  // Inputs, filled by the loaders (or directly by a caller that has the images).
  std::vector<typename TensorImageType::Pointer> TensorImages;
  typename FractionsImageType::Pointer           FractionsImage;
  typename LabelImageType::Pointer               ROIImage;
  typename LabelImageType::Pointer               SelectorROIImage;
  typename LabelImageType::Pointer               StopTractImage;

  /** Caches the geometry of the first tensor image and the step length; called
   *  by `Execute` after loading, and by callers that fill the images directly. */
  void
  PrepareGeometry();

  /** Sets the selector labels (repeated labels count once). */
  void
  SetSelectorLabels(const std::vector<std::uint32_t> & touch, const std::vector<std::uint32_t> & dontTouch);

protected:
  MFMTractGenerator() = default;
  ~MFMTractGenerator() override = default;

private:
  /** Tensor at the seed (seed step of the integration); false when the
   *  mixture holds nothing to start from. */
  bool
  InterpolateSeedTensor(const TensorType & reference, const ContinuousIndexType & index, unsigned int threadId,
                        VectorType & direction, TensorType & tensor) const;

  /** Tensor continuing `reference` at a continuous index; false when the
   *  streamline half must end there. Updates `tensor` and `direction`. */
  bool
  InterpolateNextTensor(const TensorType & reference, const ContinuousIndexType & index, VectorType & direction,
                        TensorType & tensor) const;

  /** Integrates one half of a streamline from p along d, appending its points;
   *  t and the step counter k carry over between the halves. */
  void
  TraceHalf(PointType p, ContinuousIndexType c, VectorType d, VectorType v, TensorType T, VectorType & t,
            std::uint32_t & k, std::vector<PointType> & points) const;

  /** The voxel nearest to a continuous index, rounding halves up, kept inside
   *  the grid. */
  IndexType
  NearestVoxel(const ContinuousIndexType & index) const;

  /** Whether the stop image is non-zero at the voxel nearest to an index. */
  bool
  IsOnStopVoxel(const ContinuousIndexType & index) const;

  /** \brief Some of the streamlines of one seed voxel: the numbers
   *  FirstTract to FirstTract + NumberOfTracts - 1 of its TractsPerVoxel. */
  struct WorkUnit
  {
    IndexType     Voxel;
    std::uint64_t Number{ 0 };
    unsigned int  FirstTract{ 0 };
    unsigned int  NumberOfTracts{ 0 };
  };

  /** The next unit of work: the seed voxels in raster order, each cut into
   *  units of a few streamlines (one unit when TractsPerVoxel is 0); false
   *  after the last. */
  bool
  NextWorkUnit(WorkUnit & unit);

  /** The body of the thread that writes the streamlines, in order, as they
   *  come. */
  void
  WriteTracts(TractFileWriter & writer);

  bool
  CheckGrid(const itk::ImageBase<VDimension> * image, const std::string & what, const std::string & fileName) const;

  bool
  OutputIsWritable() const;

  typename LabelImageType::Pointer
  ReadLabelImage(const std::string & fileName, const std::string & what) const;

  // Geometry of the run (the first tensor image) and the step length.
  RegionType                                     m_Region;
  typename TensorImageType::DirectionType        m_PhysicalToIndex;
  PointType                                      m_Origin;
  float                                          m_StepLength{ 0.0f };
  itk::ImageRegionConstIterator<TensorImageType> m_SeedIterator;
  // The seed voxel whose streamlines are being handed out, the next of them,
  // and the number of the next unit.
  IndexType                          m_SeedVoxel;
  unsigned int                       m_NextTract{ 0 };
  bool                               m_InSeedVoxel{ false };
  std::uint64_t                      m_NextUnit{ 0 };
  std::uint64_t                      m_RemovedPointCount{ 0 };
  std::uint64_t                      m_KeptPointCount{ 0 };
  std::unique_ptr<OrderedTractQueue> m_Output;
  std::vector<std::exception_ptr>    m_ThreadErrors;
};

extern template class MFMTractGenerator<3, float>;
extern template class MFMTractGenerator<3, double>;

} // namespace qel

#endif
