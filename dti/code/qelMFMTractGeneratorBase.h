#ifndef qelMFMTractGeneratorBase_h
#define qelMFMTractGeneratorBase_h

#include "qelFilterEvents.h"

#include <itkEventObject.h>
#include <itkMersenneTwisterRandomVariateGenerator.h>
#include <itkObject.h>
#include <itkObjectFactory.h>
#include <itkThreadSupport.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qel
{

/** \brief Settings and shared state of a tractography run, independent of the
 *  tensor component type; the typed generator derives from it.
 *
 *  The file names, the step budget, the angle cosine and the seed labels are
 *  public fields that the program fills directly; the other settings go
 *  through the virtual accessors. */
class MFMTractGeneratorBase : public itk::Object
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MFMTractGeneratorBase);

  using Self = MFMTractGeneratorBase;
  using Superclass = itk::Object;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;
  using RandomGeneratorType = itk::Statistics::MersenneTwisterRandomVariateGenerator;

  itkTypeMacro(MFMTractGeneratorBase, itk::Object);

  /** One tensor image file per fascicle, in command-line order. */
  std::vector<std::string> InputFileNames;
  /** Seed label image. */
  std::string ROIFileName;
  /** Mesh file to write. */
  std::string OutputFileName;
  /** Fractions image; empty means none. */
  std::string FractionsFileName;
  /** Bound on the integration steps of one whole streamline. */
  std::uint32_t MaxNumberOfPoints{ 2000 };
  /** Cosine of the maximum angle, compared with the smoothed direction agreement. */
  float CosMaxAngle{ 0.0f };
  /** Labels of the seed region in the seed image. */
  std::vector<std::uint32_t> SeedLabels;
  /** Pi rounded to single precision, for turning degrees into radians. */
  float Pi{ 3.14159274f };

  itkSetMacro(MinimumFA, float);
  itkGetConstMacro(MinimumFA, float);
  itkSetMacro(ShowProgress, bool);
  itkGetConstMacro(ShowProgress, bool);
  itkSetMacro(NbThreads, int);
  itkGetConstMacro(NbThreads, int);
  itkSetMacro(DirectionMomentum, float);
  itkGetConstMacro(DirectionMomentum, float);
  itkSetMacro(AngleThresholdMomentum, float);
  itkGetConstMacro(AngleThresholdMomentum, float);
  itkSetMacro(FractionalAnisotropyMomentum, float);
  itkGetConstMacro(FractionalAnisotropyMomentum, float);
  itkSetMacro(TendFraction, float);
  itkGetConstMacro(TendFraction, float);
  itkSetMacro(TractsPerVoxel, unsigned int);
  itkGetConstMacro(TractsPerVoxel, unsigned int);
  itkSetMacro(StepsPerVoxel, unsigned int);
  itkGetConstMacro(StepsPerVoxel, unsigned int);
  /** 0 nearest voxel, 1 trilinear Euclidean, 2 trilinear log-Euclidean. */
  itkSetMacro(TensorInterpolationMode, unsigned int);
  itkGetConstMacro(TensorInterpolationMode, unsigned int);
  /** Degrees; 0 or less switches the simplification off. */
  itkSetMacro(TractSimplificationMinAngle, float);
  itkGetConstMacro(TractSimplificationMinAngle, float);
  /** Mixture interpolation of all neighbouring fascicles instead of the
   *  best-aligned one. */
  itkSetMacro(UseGMMSimplification, bool);
  itkGetConstMacro(UseGMMSimplification, bool);
  itkSetMacro(UseQuaternion, bool);
  itkGetConstMacro(UseQuaternion, bool);
  itkSetMacro(UseConstrainedInterpolation, bool);
  itkGetConstMacro(UseConstrainedInterpolation, bool);
  itkSetMacro(SelectorROIFile, std::string);
  itkGetConstMacro(SelectorROIFile, std::string);
  itkSetMacro(SelectorTouchStr, std::string);
  itkGetConstMacro(SelectorTouchStr, std::string);
  itkSetMacro(SelectorDontTouchStr, std::string);
  itkGetConstMacro(SelectorDontTouchStr, std::string);
  itkSetMacro(StopTractImageFile, std::string);
  itkGetConstMacro(StopTractImageFile, std::string);

  /** Loads the inputs, runs the worker threads and writes the tract file.
   *  Returns 0 on success, 1 when an input or the output fails. */
  virtual int
  Execute() = 0;

  /** The body of one worker thread; the argument is the thread's
   *  `itk::MultiThreaderBase::WorkUnitInfo`. */
  virtual void
  RunThreadedTractGenerator(void * threadInfo) = 0;

  /** Parses a label list: base-10 integers separated by white space; the first
   *  token that is not a number ends the list. */
  static std::vector<std::uint32_t>
  ParseLabelList(const std::string & text);

  /** The seed of thread `thread`'s random numbers in a run seeded with
   *  `runSeed`: distinct threads of one run never share a seed, so never
   *  draw the same numbers. */
  static std::uint32_t
  ThreadSeed(std::uint32_t runSeed, unsigned int thread);

  /** The number of seed voxels (a voxel counted once per seed label it
   *  carries): the progress maximum, counted by the seed loader when
   *  ShowProgress is on, 0 otherwise. */
  itkGetConstMacro(SeedVoxelCount, std::uint64_t);

  /** The report of a run goes to observers of qel::ReportEvent (its
   *  lines), itk::StartEvent (the tracing starts: GetSeedVoxelCount is set),
   *  itk::IterationEvent (a seed voxel is handed to a thread) and
   *  itk::EndEvent (every thread has finished). The events come from the
   *  worker threads too, one at a time. */

protected:
  MFMTractGeneratorBase() = default;
  ~MFMTractGeneratorBase() override = default;

  void
  PrintSelf(std::ostream & os, itk::Indent indent) const override;

  /** A line of the report, for standard output or (`error`) standard error. */
  void
  Report(const std::string & text, bool error = false) const;
  /** An event of the run, to the observers, one at a time. */
  void
  Notify(const itk::EventObject & event) const;

  float                      m_MinimumFA{ 0.15f };
  float                      m_FractionalAnisotropyMomentum{ 0.0f };
  float                      m_AngleThresholdMomentum{ 0.5f };
  float                      m_DirectionMomentum{ 0.1f };
  float                      m_TendFraction{ 0.9f };
  unsigned int               m_TractsPerVoxel{ 1 };
  unsigned int               m_StepsPerVoxel{ 3 };
  float                      m_TractSimplificationMinAngle{ 0.0f };
  bool                       m_ShowProgress{ true };
  bool                       m_UseGMMSimplification{ false };
  bool                       m_UseQuaternion{ false };
  bool                       m_UseConstrainedInterpolation{ false };
  std::string                m_SelectorROIFile;
  std::string                m_SelectorTouchStr;
  std::string                m_SelectorDontTouchStr;
  std::vector<std::uint32_t> m_SelectorTouchLabels;
  std::vector<std::uint32_t> m_SelectorDontTouchLabels;
  std::string                m_StopTractImageFile;
  int                        m_NbThreads{ 1 };
  /** Guards the shared seed iterator. */
  std::mutex   m_SeedMutex;
  unsigned int m_TensorInterpolationMode{ 0 };
  /** One generator per worker thread, indexed by the thread number. */
  std::vector<RandomGeneratorType::Pointer> m_RandomGenerators;
  std::uint64_t                             m_SeedVoxelCount{ 0 };

private:
  /** The events of the threads reach the observers one at a time. */
  mutable std::mutex m_EventMutex;
};

/** The method of every worker thread: calls `RunThreadedTractGenerator` of the
 *  generator held as the user data of its `itk::MultiThreaderBase::WorkUnitInfo`. */
itk::ITK_THREAD_RETURN_TYPE
MFMGen_RunThreads(void * threadInfo);

} // namespace qel

#endif
