// Registration of one volume of a diffusion series to the reference.

#include "qelDWIMotionCorrection_Base.h"

#include "itkNLOPTOptimizers.h"

#include <itkLinearInterpolateImageFunction.h>
#include <itkMattesMutualInformationImageToImageMetric.h>
#include <itkMultiThreaderBase.h>
#include <itkMultiResolutionImageRegistrationMethod.h>
#include <itkMultiResolutionPyramidImageFilter.h>
#include <itkNormalizedCorrelationImageToImageMetric.h>
#include <itkNormalizedMutualInformationHistogramImageToImageMetric.h>
#include <itkScaleSkewVersor3DTransform.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <tuple>

namespace
{

using FloatImageType = qelDWIMotionCorrection_Base::FloatImageType;
using MetricType = itk::ImageToImageMetric<FloatImageType, FloatImageType>;
using LinearInterpolatorType = itk::LinearInterpolateImageFunction<FloatImageType, double>;

constexpr const char * SourceFile = "dti/code/qelDWIMotionCorrection";

// Scale of transform parameter i for an optimiser: the optimisers work on
// parameter x scale. For Powell's line searches a translation counts a
// thousandth; NLopt's algorithms take one step for all parameters, so there a
// millimetre of translation counts like a versor step of 0.01 (a turn of
// about 1.15 degrees, which moves points about a millimetre at a head's
// radius). Versor, scale and skew entries keep 1.
double
ScaleOfParameter(unsigned int i, qel::OptimizerUtils::OptimizerIdType id)
{
  const bool translation = i >= 3 && i < 6;
  if (!translation)
  {
    return 1.0;
  }
  switch (id)
  {
    case qel::OptimizerUtils::POWELL:
      return 0.001;
    case qel::OptimizerUtils::NEWUOA:
    case qel::OptimizerUtils::BOBYQA:
    case qel::OptimizerUtils::COBYLA:
    case qel::OptimizerUtils::DIRECTL:
    case qel::OptimizerUtils::PRAXIS:
    case qel::OptimizerUtils::NMSIMPLEX:
    case qel::OptimizerUtils::SUBPLEX:
      return 0.01;
    default:
      return 1.0;
  }
}

/** \brief Mattes mutual information whose random samples are visited in
 *  memory order, which takes every voxel of a pyramid level that has no
 *  more voxels than the samples asked for, and which keeps no derivatives of
 *  its joint histogram.
 *
 *  Sorting changes only the order of the sums; drawing more samples than a
 *  coarse level has voxels would only repeat voxels at random. */
class MattesMetric : public itk::MattesMutualInformationImageToImageMetric<FloatImageType, FloatImageType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MattesMetric);
  using Self = MattesMetric;
  using Superclass = itk::MattesMutualInformationImageToImageMetric<FloatImageType, FloatImageType>;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  /** Samples per level; 0 takes every voxel. */
  void
  SetRequestedNumberOfSamples(itk::SizeValueType samples)
  {
    m_RequestedNumberOfSamples = samples;
  }

  void
  Initialize() override
  {
    const itk::SizeValueType voxels = this->GetFixedImageRegion().GetNumberOfPixels();
    // With a mask, "every voxel" would repeat the masked voxels cyclically.
    if (m_RequestedNumberOfSamples == 0 || (m_RequestedNumberOfSamples >= voxels && !this->GetFixedImageMask()))
    {
      this->SetUseAllPixels(true);
    }
    else
    {
      this->SetUseAllPixels(false);
      this->SetNumberOfFixedImageSamples(m_RequestedNumberOfSamples);
    }
    Superclass::Initialize();
  }

protected:
  // The optimisers offered take no derivatives: the joint histogram's
  // derivative with respect to every parameter, bins x bins x parameters per
  // thread, would be allocated for nothing.
  MattesMetric()
  {
    this->SetUseExplicitPDFDerivatives(false);
  }
  ~MattesMetric() override = default;

  void
  SampleFixedImageRegion(FixedImageSampleContainer & samples) const override
  {
    Superclass::SampleFixedImageRegion(samples);
    std::sort(samples.begin(), samples.end(),
              [](const FixedImageSamplePoint & a, const FixedImageSamplePoint & b)
              { return std::tie(a.point[2], a.point[1], a.point[0]) < std::tie(b.point[2], b.point[1], b.point[0]); });
  }

private:
  itk::SizeValueType m_RequestedNumberOfSamples{ 0 };
};

// The samples the "mi" metric asks for per level: a proportion of the fixed
// image's voxels; 0 takes every voxel.
itk::SizeValueType
requestedSamples(const qelDWIMotionCorrection_Base & tool, const FloatImageType::RegionType & fixedRegion)
{
  if (tool.SampleProportion == 1.0f || tool.SampleProportion == 0.0f)
  {
    return 0;
  }
  const float voxels = static_cast<float>(fixedRegion.GetNumberOfPixels());
  return static_cast<unsigned int>(voxels * tool.SampleProportion);
}

// The metric of a name, with its settings; maximize tells the optimiser's
// direction.
MetricType::Pointer
makeMetric(const std::string & name, const qelDWIMotionCorrection_Base & tool, const FloatImageType * fixedImage,
           bool & maximize)
{
  if (name == "mi")
  {
    auto metric = MattesMetric::New();
    metric->SetNumberOfHistogramBins(tool.NumberOfBins);
    // The wall clock's microseconds seed the sampling of every registration.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    metric->ReinitializeSeed(
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000));
    metric->SetRequestedNumberOfSamples(requestedSamples(tool, fixedImage->GetLargestPossibleRegion()));
    maximize = false;
    return metric.GetPointer();
  }
  if (name == "nmi")
  {
    using NMIType = itk::NormalizedMutualInformationHistogramImageToImageMetric<FloatImageType, FloatImageType>;
    auto                       metric = NMIType::New();
    NMIType::HistogramSizeType size;
    size.SetSize(2);
    size.Fill(tool.NumberOfBins);
    metric->SetHistogramSize(size);
    maximize = true;
    return metric.GetPointer();
  }
  if (name == "ncorr")
  {
    auto metric = itk::NormalizedCorrelationImageToImageMetric<FloatImageType, FloatImageType>::New();
    metric->SetSubtractMean(true);
    maximize = false;
    return metric.GetPointer();
  }
  throw itk::ExceptionObject(SourceFile, __LINE__, "Don't know the metric <" + name + ">.", "");
}

// The machine's memory in bytes.
double
PhysicalMemoryBytes()
{
  return static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
}

} // namespace

qelDWIMotionCorrection_Base::qelDWIMotionCorrection_Base()
  : m_InitialTransform(RigidTransformType::New())
{
  m_InitialTransform->SetIdentity();
}

qelDWIMotionCorrection_Base::~qelDWIMotionCorrection_Base() = default;

void
qelDWIMotionCorrection_Base::CheckRegistrationSettings(const FloatImageType::RegionType & fixedRegion,
                                                       const FloatImageType::RegionType & movingRegion) const
{
  // The coarsest pyramid level shrinks every axis by 2^(levels - 1).
  itk::SizeValueType smallest = std::numeric_limits<itk::SizeValueType>::max();
  for (const auto & region : { fixedRegion, movingRegion })
  {
    for (unsigned int d = 0; d < 3; ++d)
    {
      smallest = std::min(smallest, region.GetSize(d));
    }
  }
  int allowed = 1;
  while (allowed < 63 && (itk::SizeValueType(1) << allowed) <= smallest)
  {
    ++allowed;
  }
  if (NumberOfLevels > allowed)
  {
    std::ostringstream message;
    message << "Error. " << NumberOfLevels << " multi-resolution levels (--multireslevels) would shrink the images "
            << "below one voxel: with " << smallest << " voxels along their shortest axis, at most " << allowed
            << (allowed == 1 ? " level is" : " levels are") << " possible.";
    throw itk::ExceptionObject(SourceFile, __LINE__, message.str(), "");
  }

  // Mattes' metric pads its histogram with two bins on each side and takes at
  // least 5; the normalised one needs 2. Beyond that any count runs, up to the
  // joint histograms of bins x bins that the machine can hold: Mattes' keeps
  // one per thread and one of ratios, the normalised metric one and its copy.
  if (MetricName != "mi" && MetricName != "nmi")
  {
    return;
  }
  const int    minimum = MetricName == "mi" ? 5 : 2;
  const double histograms = MetricName == "mi" ? NumberOfWorkUnits() + 1.0 : 2.0;
  const double memory = PhysicalMemoryBytes();
  const auto   maximum = static_cast<long long>(std::floor(std::sqrt(memory / (histograms * sizeof(double)))));
  if (NumberOfBins < minimum || NumberOfBins > maximum)
  {
    std::ostringstream message;
    message << "Error. Invalid number of histogram bins (--nbins " << NumberOfBins << "): the " << MetricName
            << " metric takes at least " << minimum << ", and at most " << maximum << " for its "
            << static_cast<long long>(histograms) << " joint histograms of bins x bins to fit in the memory of "
            << "this machine (" << std::fixed << std::setprecision(1) << memory / (1024.0 * 1024.0 * 1024.0)
            << " GiB).";
    throw itk::ExceptionObject(SourceFile, __LINE__, message.str(), "");
  }
}

int
qelDWIMotionCorrection_Base::NumberOfWorkUnits() const
{
  return NumberOfThreads != -1 ? std::max(NumberOfThreads, 1)
                               : static_cast<int>(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
}

std::string
qelDWIMotionCorrection_Base::RegistrationFailure(unsigned int volume, const itk::ExceptionObject & error) const
{
  // ITK's descriptions start with "ITK ERROR: Class(address): " and
  // may go on with a dump of the object concerned on further lines.
  std::string reason = error.GetDescription();
  reason = reason.substr(0, reason.find('\n'));
  const std::string::size_type prefix = reason.find("): ");
  if (reason.compare(0, 11, "ITK ERROR: ") == 0 && prefix != std::string::npos)
  {
    reason.erase(0, prefix + 3);
  }
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.'))
  {
    reason.pop_back();
  }
  std::ostringstream message;
  message << "Error. The registration of volume " << volume
          << " failed: " << (reason.empty() ? "unknown error" : reason) << ". Try "
          << (MetricName == "ncorr" ? "fewer multi-resolution levels (--multireslevels) or another metric (--metric)."
                                    : "fewer histogram bins (--nbins), fewer multi-resolution levels "
                                      "(--multireslevels) or another metric (--metric).");
  return message.str();
}

void
qelDWIMotionCorrection_Base::CommandIterationUpdate::Execute(itk::Object * caller, const itk::EventObject & event)
{
  Execute(static_cast<const itk::Object *>(caller), event);
}

void
qelDWIMotionCorrection_Base::CommandIterationUpdate::Execute(const itk::Object * caller, const itk::EventObject & event)
{
  const auto * optimizer = dynamic_cast<const itk::SingleValuedNonLinearOptimizer *>(caller);
  if (optimizer == nullptr || !itk::IterationEvent().CheckEvent(&event))
  {
    return;
  }
  std::cout << optimizer->GetValue(optimizer->GetCurrentPosition()) << "   " << optimizer->GetCurrentPosition()
            << std::endl;
}

qelDWIMotionCorrection_Base::VersorTransformType::Pointer
qelDWIMotionCorrection_Base::DoRegistration(FloatImagePointer fixedImage, FloatImagePointer movingImage)
{
  // Transform: identity, then the initial transform's centre and translation
  // (not its rotation).
  VersorTransformType::Pointer transform;
  if (Rigid)
  {
    transform = RigidTransformType::New().GetPointer();
  }
  else
  {
    transform = itk::ScaleSkewVersor3DTransform<double>::New().GetPointer();
  }
  transform->SetIdentity();
  transform->SetCenter(m_InitialTransform->GetCenter());
  transform->SetTranslation(m_InitialTransform->GetTranslation());

  bool                maximize = false;
  MetricType::Pointer metric = makeMetric(MetricName, *this, fixedImage, maximize);
  if (m_FixedImageMask)
  {
    metric->SetFixedImageMask(m_FixedImageMask);
  }
  if (m_MovingImageMask)
  {
    metric->SetMovingImageMask(m_MovingImageMask);
  }

  using Utils = qel::OptimizerUtils;
  Utils::OptimizerPointer optimizer = Utils::CreateOptimizer(OptimizerId, 200, false);
  Utils::SetOptimizerParameters(optimizer, StepLength, StepTolerance, ValueTolerance, 1e-5, MaximumIterations,
                                maximize);
  optimizer->SetInitialPosition(transform->GetParameters());

  using RegistrationType = itk::MultiResolutionImageRegistrationMethod<FloatImageType, FloatImageType>;
  using PyramidType = itk::MultiResolutionPyramidImageFilter<FloatImageType, FloatImageType>;
  // The reference is the same for every volume: its pyramid is kept and
  // recomputed only when the reference changes.
  if (!m_FixedPyramid)
  {
    m_FixedPyramid = PyramidType::New().GetPointer();
  }
  auto * fixedPyramid = static_cast<PyramidType *>(m_FixedPyramid.GetPointer());
  auto   movingPyramid = PyramidType::New();
  auto   registration = RegistrationType::New();
  registration->SetFixedImagePyramid(fixedPyramid);
  registration->SetMovingImagePyramid(movingPyramid);
  registration->SetNumberOfLevels(NumberOfLevels);
  registration->SetOptimizer(optimizer);
  registration->SetMetric(metric);
  registration->SetInterpolator(LinearInterpolatorType::New());
  registration->SetInitialTransformParameters(transform->GetParameters());
  registration->SetTransform(transform);
  registration->SetFixedImage(fixedImage);
  registration->SetMovingImage(movingImage);
  registration->SetFixedImageRegion(fixedImage->GetLargestPossibleRegion());
  if (NumberOfThreads != -1)
  {
    // The method passes its count neither to the metric nor to the pyramids.
    registration->SetNumberOfWorkUnits(NumberOfThreads);
    metric->SetNumberOfWorkUnits(NumberOfThreads);
    fixedPyramid->SetNumberOfWorkUnits(NumberOfThreads);
    movingPyramid->SetNumberOfWorkUnits(NumberOfThreads);
  }

  const unsigned int numberOfParameters = transform->GetNumberOfParameters();
  if (auto * nlopt = dynamic_cast<itk::NLOPTOptimizers *>(optimizer.GetPointer()))
  {
    itk::NLOPTOptimizers::BoundParametersType lower(numberOfParameters);
    itk::NLOPTOptimizers::BoundParametersType upper(numberOfParameters);
    for (unsigned int i = 0; i < numberOfParameters; ++i)
    {
      // versor, translation (mm), then scales and skews
      const double bound = i < 3 ? 1.0 : (i < 6 ? 1000.0 : 3.0);
      lower[i] = -bound;
      upper[i] = bound;
    }
    nlopt->SetLowerBoundParameters(lower);
    nlopt->SetUpperBoundParameters(upper);
    // NLopt's local algorithms start from this step (in scaled units, as
    // Powell's step length): left to NLopt, the step would follow from the
    // bounds, 500 mm of translation.
    itk::NLOPTOptimizers::BoundParametersType steps(numberOfParameters);
    for (unsigned int i = 0; i < numberOfParameters; ++i)
    {
      steps[i] = StepLength / ScaleOfParameter(i, OptimizerId);
    }
    nlopt->SetInitialStepParameters(steps);
    // NLopt ends a run at the first trial whose value comes within the value
    // tolerance of the best one, which for these metrics happens a few
    // evaluations into every level: the step tolerance decides instead.
    nlopt->SetFTolAbs(-1.0);
  }
  itk::Optimizer::ScalesType scales(numberOfParameters);
  for (unsigned int i = 0; i < numberOfParameters; ++i)
  {
    scales[i] = ScaleOfParameter(i, OptimizerId);
  }
  optimizer->SetScales(scales);
  optimizer->AddObserver(itk::IterationEvent(), CommandIterationUpdate::New());

  std::cout << (Rigid ? "- Perform rigid registration..." : "- Perform affine registration...") << std::endl;
  registration->Update();

  const RegistrationType::ParametersType & last = registration->GetLastTransformParameters();
  transform->SetParameters(last);
  std::cout << "- Registration completed" << std::endl;

  std::cout << std::endl << std::endl;
  std::cout << "Result = " << std::endl;
  std::cout << " versor X      = " << last[0] << std::endl;
  std::cout << " versor Y      = " << last[1] << std::endl;
  std::cout << " versor Z      = " << last[2] << std::endl;
  std::cout << " Translation X = " << last[3] << std::endl;
  std::cout << " Translation Y = " << last[4] << std::endl;
  std::cout << " Translation Z = " << last[5] << std::endl;
  std::cout << " Metric value  = " << optimizer->GetValue(optimizer->GetCurrentPosition()) << std::endl;
  std::cout << "Matrix = " << std::endl;
  const auto & matrix = transform->GetMatrix();
  for (unsigned int r = 0; r < 3; ++r)
  {
    std::cout << matrix[r][0] << ' ' << matrix[r][1] << ' ' << matrix[r][2] << std::endl;
  }
  std::cout << std::endl;
  std::cout << "Offset = " << std::endl;
  std::cout << transform->GetOffset() << std::endl;
  return transform;
}
