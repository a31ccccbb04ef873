#ifndef qelImageLaplace_h
#define qelImageLaplace_h

#include "qelFilterEvents.h"

#include <itkCovariantVector.h>
#include <itkImage.h>
#include <itkIndex.h>
#include <itkObject.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

/** \brief The parameters of the cortical thickness and sulcus labelling
 *  program, shared by its typed workers.
 *
 *  The cortex grows one voxel layer at a time from the inner label into the
 *  solve region; after every layer its thickness is measured by Laplace's
 *  equation and the lengths of the streamlines of the potential, and the new
 *  voxels thicker than expected at that stage are labelled sulcal.
 *
 *  The workers print nothing themselves: every line of their report (the
 *  labels, each stage, the solvers' sweeps, the thickness statistics, the
 *  failures) comes as a qel::ReportEvent, to be printed by an observer, and
 *  every measured layer starts with an itk::IterationEvent. */
class qelImageLaplaceBase : public itk::Object
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelImageLaplaceBase);

  using Self = qelImageLaplaceBase;
  using Superclass = itk::Object;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "qelImageLaplaceBase";
  }

  /** Runs the whole program on the label image; 0 on success, 1 when the
   *  label image cannot be read or a final output cannot be written. */
  virtual int
  Execute() = 0;

  /** Positions of the 5x5x5 block around a tested voxel: p = x + 5y + 25z. */
  static constexpr int BlockSize = 125;

  /** Fills the face and face-and-edge neighbour tables of the block. */
  void
  FillNeighbourTables();

  double m_SolveRegionLabel{ 0.0 };
  double m_OuterLabel{ 0.0 };
  double m_InnerLabel{ 0.0 };
  double m_NewCorticalLabel{ 0.0 };
  double m_CheckedCorticalLabel{ 0.0 };
  double m_SulcalLabel{ 0.0 };
  double m_RejectedLabel{ 0.0 };
  double m_TemporaryLabel{ 0.0 };

  std::string m_LabelImageFileName;
  std::string m_OutputSegmentationFileName;
  std::string m_OutputLaplaceImageFileName;
  std::string m_OutputTangentFieldFileName;
  std::string m_ThicknessImageFileName;
  std::string m_DisplacementFieldFileName; // kept; nothing is written under it

  int    m_MaximumNumberOfSweeps{ 500 };
  double m_ConvergenceTolerance{ 0.001 };
  int    m_NumberOfInitialCorticalLayers{ 0 };
  int    m_MaximumNumberOfIterations{ 0 };
  bool   m_ExcludeSulci{ false };
  bool   m_CheckTopology{ false };
  bool   m_ExpandSulci{ false };
  double m_InnerPotential{ 1000.0 };
  double m_OuterPotential{ 0.0 };

  /** For every block position, the number of its face neighbours inside the
   *  block (the centre left out), then those positions in the order -x, +x,
   *  -y, +y, -z, +z. */
  std::int32_t m_Neighbours6[BlockSize][1 + 6]{};
  /** The same for the face and edge neighbours, z slowest and x fastest. */
  std::int32_t m_Neighbours18[BlockSize][1 + 18]{};

  /** The number of the layer the current iteration grows (the number of
   *  its stage files), for the observers of itk::IterationEvent. */
  int
  GetLayerNumber() const
  {
    return m_LayerNumber;
  }

protected:
  qelImageLaplaceBase() = default;
  ~qelImageLaplaceBase() override = default;

  /** Reports the pieces, written as a default-formatted stream writes them,
   *  as one text (on standard output when printed). */
  template<class... TPieces>
  void
  Report(const TPieces &... pieces) const
  {
    Emit(qel::ReportEvent::Stream::Output, pieces...);
  }

  /** The same for a failure, printed on the error stream. */
  template<class... TPieces>
  void
  ReportError(const TPieces &... pieces) const
  {
    Emit(qel::ReportEvent::Stream::Error, pieces...);
  }

  int m_LayerNumber{ 0 };

private:
  template<class... TPieces>
  void
  Emit(qel::ReportEvent::Stream stream, const TPieces &... pieces) const
  {
    if (!HasObserver(qel::ReportEvent()))
    {
      return;
    }
    std::ostringstream text;
    (text << ... << pieces);
    InvokeEvent(qel::ReportEvent(text.str(), stream));
  }
};

/** The thickness a grown layer adds: t1 for a layer grown with face and edge
 *  neighbours, sqrt(0.6666 * sum of squared spacings); t2 for one grown with
 *  face neighbours only, the largest spacing (not below 0). */
void
ExpectedLayerThicknesses(const double * spacing, unsigned int dimension, double & t1, double & t2);

/** Raised by `stringify` when a number cannot be written. */
class BadConversion : public std::runtime_error
{
public:
  explicit BadConversion(const std::string & s)
    : std::runtime_error(s)
  {
  }
};

/** The text of a number as a default-formatted stream writes it. */
std::string
stringify(double x);

/** \brief The typed worker of the cortical thickness program over images of
 *  dimension VDimension (2 or 3) and pixel type T (float or double).
 *
 *  The solvers sweep a list of the solved voxels instead of the whole grid,
 *  their values gathered into arrays of their own: the voxels outside the list
 *  never change, and the list keeps the order of the whole-grid sweep wherever
 *  it matters, so each sweep computes the same values as a sweep over the
 *  whole grid in raster order. */
template<unsigned int VDimension, class T>
class qelImageLaplace : public qelImageLaplaceBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelImageLaplace);

  using Self = qelImageLaplace;
  using Superclass = qelImageLaplaceBase;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  static constexpr unsigned int Dimension = VDimension;
  using PixelType = T;
  using ImageType = itk::Image<T, VDimension>;
  using VectorType = itk::CovariantVector<float, VDimension>;
  using VectorImageType = itk::Image<VectorType, VDimension>;
  using BlockIndexType = itk::Index<3>;

  int
  Execute() override;

  /** The steps of `Execute`, callable on their own. */

  /** The label image the worker relabels; `Execute` reads it from the label
   *  image file. */
  void
  SetLabelImage(ImageType * image)
  {
    m_LabelImage = image;
  }
  ImageType *
  GetLabelImage() const
  {
    return m_LabelImage;
  }
  ImageType *
  GetLaplaceSolution() const
  {
    return m_LaplaceSolution;
  }
  VectorImageType *
  GetTangentField() const
  {
    return m_TangentField;
  }
  ImageType *
  GetThicknessImage() const
  {
    return m_ThicknessImage;
  }
  ImageType *
  GetL0Image() const
  {
    return m_L0Image;
  }
  ImageType *
  GetL1Image() const
  {
    return m_L1Image;
  }
  /** The copy of the label image that the topology tests read. */
  ImageType *
  GetScratchLabelImage() const
  {
    return m_ScratchLabelImage;
  }

  /** Sets the five working labels above the largest label (at least 0) and
   *  prints them. */
  void
  SetWorkingLabels();

  /** Gives every work image the label image's geometry, filled with 0. */
  void
  InitializeImages();

  /** Grows one layer of `to` from the voxels labelled `from` into the voxels
   *  labelled `region`: face neighbours, with `alternate` also edge
   *  neighbours. True when a voxel changed. */
  bool
  AddLayer(double from, double region, double to, bool alternate);

  /** How many of at most `limit` initial layers would add voxels, grown as
   *  `Execute` grows them (the first from the inner label with face and edge
   *  neighbours, the others from the cortex with face neighbours and with
   *  both in turn) until one adds nothing; the label image is left as it
   *  was. */
  int
  CountGrowingInitialLayers(int limit);

  /** Whether the accepted voxels among the face neighbours of a candidate
   *  form one piece in its 5x5x5 block of the scratch label image. */
  bool
  CheckLocalTopology6(const BlockIndexType & index, double accepted, double candidate);

  /** The same over the face and edge neighbours. */
  bool
  CheckLocalTopology18(const BlockIndexType & index, double accepted, double candidate);

  /** Gauss-Seidel solution of Laplace's equation on the solved voxels; 1. */
  int
  SolveLaplace();

  /** Unit gradient of the Laplace solution on the solved voxels; 1 when some
   *  tangent is non-zero. */
  int
  ComputeGradient();

  /** Lengths L0 and L1 along the streamlines by upwind sweeps, and their sum
   *  as the thickness; 1. */
  int
  SolveYezziPrince();

  /** Labels the new voxels thicker than `expected` sulcal and confirms the
   *  others (after the topology test when it is on); prints the stage's
   *  statistics. */
  void
  CheckThicknesses(double expected, bool alternate);

  /** Writes an intermediate image to the working directory: 1 Laplace
   *  solution, 2 label image, 3 thickness, 4 tangent field. A failed write is
   *  reported and the run goes on. */
  void
  SaveSol(int kind, int number);

  /** Gives `output` the geometry of `input` and fills it with `value`. */
  template<class TOutputImage, class TInputImage, class TPixel, class TRegion>
  void
  InitializeImage(TOutputImage * output, const TInputImage * input, const TPixel & value, TRegion region);

  /** How many sweeps the last `SolveLaplace` and `SolveYezziPrince` ran. */
  int
  GetLaplaceSweeps() const
  {
    return m_LaplaceSweeps;
  }
  int
  GetYezziPrinceSweeps() const
  {
    return m_YezziPrinceSweeps;
  }

protected:
  qelImageLaplace();
  ~qelImageLaplace() override = default;

private:
  /** Solved voxels: their offsets in the buffers and, per voxel, which of its
   *  neighbours lie outside the image (bit 2i: the previous one along axis i,
   *  bit 2i+1: the next one). */
  struct SolvedVoxels
  {
    std::vector<std::size_t>  Offsets;
    std::vector<std::uint8_t> Borders;
  };

  /** One voxel's update of the upwind sweeps: where L0 and L1 come from along
   *  every axis, and the weights a_i = |t_i| / s_i. */
  struct LengthUpdate
  {
    std::uint32_t Upwind[VDimension];
    std::uint32_t Downwind[VDimension];
    double        A[VDimension];
  };

  /** The solved voxels in raster order, into `m_Raster`. */
  void
  FindSolvedVoxels();

  /** The solved voxels in the order of the in-place sweeps, into `m_Order`.
   *
   *  A sweep in raster order reads the new values of the neighbours before a
   *  voxel and the old values of those after it. Any order that keeps every
   *  pair of face neighbours in raster order does the same, value for value.
   *  Face neighbours differ by one in the sum of their coordinates, so the
   *  voxels are taken by that sum: the voxels of one sum do not depend on
   *  each other, and the processor can update several at once. */
  void
  FindSweepOrder();

  /** Marks of `FindNeighbours`. */
  static constexpr std::uint32_t Outside = 0xFFFFFFFFu;
  static constexpr std::uint32_t Fixed = 0xFFFFFFFEu;

  /** For every voxel of `m_Order`, 2 * VDimension entries of `m_Neighbours`:
   *  the positions in the order of its previous (2i) and next (2i + 1)
   *  neighbour along every axis i; `Outside` for a neighbour outside the
   *  image, `Fixed` for one that is not solved. */
  void
  FindNeighbours();

  bool
  CheckLocalTopology(const BlockIndexType & index, double accepted, double candidate, bool faces);

  typename ImageType::Pointer       m_LabelImage;
  typename VectorImageType::Pointer m_TangentField;
  typename ImageType::Pointer       m_LaplaceSolution;
  typename ImageType::Pointer       m_ThicknessImage;
  typename ImageType::Pointer       m_L0Image;
  typename ImageType::Pointer       m_L1Image;
  typename ImageType::Pointer       m_ScratchLabelImage;

  int m_LaplaceSweeps{ 0 };
  int m_YezziPrinceSweeps{ 0 };

  // The solvers' work space, kept from call to call: fresh memory of this
  // size costs more to map than the solvers take to fill it.
  SolvedVoxels               m_Raster;
  SolvedVoxels               m_Order;
  std::vector<std::uint32_t> m_Levels;
  std::vector<std::uint32_t> m_Position; // of every voxel in m_Order; Fixed between uses
  std::vector<std::uint32_t> m_Neighbours;
  std::vector<T>             m_Values0;
  std::vector<T>             m_Values1;
  std::vector<LengthUpdate>  m_LengthUpdates;
  std::vector<std::uint8_t>  m_Stale;   // an input changed since the voxel's last update
  std::vector<std::uint8_t>  m_Exceeds; // an update from unchanged inputs would exceed the tolerance
};

extern template class qelImageLaplace<2, float>;
extern template class qelImageLaplace<3, float>;
extern template class qelImageLaplace<2, double>;
extern template class qelImageLaplace<3, double>;

#endif
