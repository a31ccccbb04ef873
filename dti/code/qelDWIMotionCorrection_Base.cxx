#include "qelDWIMotionCorrection_Base.h"

#include "itkNLOPTOptimizers.h"
#include "itkTensorScalarImageFilters.h"
#include "qelImageIORegistration.h"
#include "qelReadImage.h"

#include <itkAffineTransform.h>
#include <itkBSplineInterpolateImageFunction.h>
#include <itkCenteredVersorTransformInitializer.h>
#include <itkConstantBoundaryCondition.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMattesMutualInformationImageToImageMetric.h>
#include <itkMultiResolutionImageRegistrationMethod.h>
#include <itkMultiResolutionPyramidImageFilter.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkNormalizedCorrelationImageToImageMetric.h>
#include <itkNormalizedMutualInformationHistogramImageToImageMetric.h>
#include <itkOrientImageFilter.h>
#include <itkResampleImageFilter.h>
#include <itkScaleSkewVersor3DTransform.h>
#include <itkWindowedSincInterpolateImageFunction.h>
#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cmath>
#include <iostream>

namespace
{

using FloatImageType = qelDWIMotionCorrection_Base::FloatImageType;
using MetricType = itk::ImageToImageMetric<FloatImageType, FloatImageType>;
using LinearInterpolatorType = itk::LinearInterpolateImageFunction<FloatImageType, double>;

constexpr const char * SourceFile = "dti/code/qelDWIMotionCorrection";

[[noreturn]] void
raise(int line, const std::string & description)
{
  throw itk::ExceptionObject(SourceFile, line, description, "");
}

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
 *  memory order and which takes every voxel of a pyramid level that has no
 *  more voxels than the samples asked for.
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
  MattesMetric() = default;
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
    if (tool.SampleProportion != 1.0f && tool.SampleProportion != 0.0f)
    {
      const float voxels = static_cast<float>(fixedImage->GetLargestPossibleRegion().GetNumberOfPixels());
      metric->SetRequestedNumberOfSamples(static_cast<unsigned int>(voxels * tool.SampleProportion));
    }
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
  raise(__LINE__, "Don't know the metric <" + name + ">.");
}

// The image rotated into the RAI orientation by its direction cosines.
template<class TImage>
typename TImage::Pointer
orientToRAI(TImage * image)
{
  auto orienter = itk::OrientImageFilter<TImage, TImage>::New();
  orienter->UseImageDirectionOn();
  orienter->SetDesiredCoordinateOrientation(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI);
  orienter->SetInput(image);
  orienter->Update();
  typename TImage::Pointer oriented = orienter->GetOutput();
  oriented->DisconnectPipeline();
  return oriented;
}

qelDWIMotionCorrection_Base::MaskType::Pointer
readMask(const std::string & fileName)
{
  auto mask = qelDWIMotionCorrection_Base::MaskType::New();
  mask->SetImage(qel::ReadImage<qelDWIMotionCorrection_Base::MaskImageType>(fileName));
  mask->Update();
  return mask;
}

// Centre = the fixed image's centre of mass; translation = moving centre of
// mass - fixed centre of mass; no rotation.
void
initializeFromMoments(qelDWIMotionCorrection_Base::RigidTransformType * transform, const FloatImageType * fixedImage,
                      const FloatImageType * movingImage)
{
  using InitializerType = itk::CenteredVersorTransformInitializer<FloatImageType, FloatImageType>;
  auto initializer = InitializerType::New();
  initializer->SetTransform(transform);
  initializer->SetFixedImage(fixedImage);
  initializer->SetMovingImage(movingImage);
  initializer->MomentsOn();
  initializer->SetComputeRotation(false);
  initializer->InitializeTransform();
}

} // namespace

qelDWIMotionCorrection_Base::qelDWIMotionCorrection_Base()
  : m_InitialTransform(RigidTransformType::New())
{
  m_InitialTransform->SetIdentity();
}

qelDWIMotionCorrection_Base::~qelDWIMotionCorrection_Base() = default;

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
  try
  {
    registration->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "ExceptionObject caught !" << std::endl;
    std::cerr << e << std::endl;
    std::cerr << "No result being generated." << std::endl;
    throw;
  }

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

qelDWIMotionCorrection_Base::FloatImagePointer
qelDWIMotionCorrection_Base::ResampleMovingImage(FloatImagePointer referenceImage, FloatImagePointer movingImage,
                                                 VersorTransformType::Pointer transform)
{
  auto resampler = itk::ResampleImageFilter<FloatImageType, FloatImageType, double>::New();
  resampler->SetTransform(transform);
  if (InterpolationName == "linear")
  {
    resampler->SetInterpolator(LinearInterpolatorType::New());
  }
  else if (InterpolationName == "nearest")
  {
    resampler->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<FloatImageType, double>::New());
  }
  else if (InterpolationName == "bspline")
  {
    resampler->SetInterpolator(itk::BSplineInterpolateImageFunction<FloatImageType, double, double>::New());
  }
  else if (InterpolationName == "sinc")
  {
    using SincType =
      itk::WindowedSincInterpolateImageFunction<FloatImageType, 5, itk::Function::HammingWindowFunction<5>,
                                                itk::ConstantBoundaryCondition<FloatImageType>, double>;
    resampler->SetInterpolator(SincType::New());
  }
  else
  {
    raise(__LINE__, "Don't know how to interpolate using " + InterpolationName + ".");
  }
  resampler->SetDefaultPixelValue(0);
  resampler->SetOutputOrigin(referenceImage->GetOrigin());
  resampler->SetOutputSpacing(referenceImage->GetSpacing());
  resampler->SetOutputDirection(referenceImage->GetDirection());
  resampler->SetOutputStartIndex(referenceImage->GetLargestPossibleRegion().GetIndex());
  resampler->SetSize(referenceImage->GetLargestPossibleRegion().GetSize());
  if (NumberOfThreads != -1)
  {
    resampler->SetNumberOfWorkUnits(NumberOfThreads);
  }
  resampler->SetInput(movingImage);
  resampler->Update();

  FloatImagePointer output = resampler->GetOutput();
  output->DisconnectPipeline();
  // The B-spline and windowed-sinc interpolators overshoot below 0 at edges.
  for (itk::ImageRegionIterator<FloatImageType> it(output, output->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    if (it.Get() < 0.0f)
    {
      it.Set(0.0f);
    }
  }
  return output;
}

qelDWIMotionCorrection_Base::RotationType
qelDWIMotionCorrection_Base::RotationOfTransform(const VersorTransformType * transform)
{
  if (dynamic_cast<const itk::ScaleSkewVersor3DTransform<double> *>(transform) == nullptr)
  {
    return transform->GetVersor().GetMatrix();
  }
  // The scale-skew transform adds its scales and skews to the versor's
  // matrix, so the versor alone is not the rotation of the mapping (rotation
  // and skew trade freely against each other). The rotation is that of the
  // polar decomposition of the whole matrix: the rotation nearest to it.
  const vnl_svd<double>    svd(transform->GetMatrix().GetVnlMatrix().as_matrix());
  vnl_matrix<double>       u = svd.U();
  const vnl_matrix<double> v = svd.V();
  if (vnl_determinant(u * v.transpose()) < 0.0)
  {
    u.set_column(2, -u.get_column(2));
  }
  return RotationType(u * v.transpose());
}

qelDWIMotionCorrection_Base::GradientType
qelDWIMotionCorrection_Base::RotateGradient(const VersorTransformType * transform, const GradientType & gradient)
{
  const RotationType rotation = RotationOfTransform(transform);
  std::cout << std::endl << "Rotation matrix=" << std::endl;
  for (unsigned int r = 0; r < 3; ++r)
  {
    std::cout << rotation[r][0] << ' ' << rotation[r][1] << ' ' << rotation[r][2] << std::endl;
  }
  std::cout << std::endl;

  auto affine = itk::AffineTransform<double, 3>::New();
  affine->SetIdentity();
  affine->SetMatrix(rotation);
  auto inverse = itk::AffineTransform<double, 3>::New();
  affine->GetInverse(inverse);

  std::cout << "Gradient orientation =" << std::endl;
  std::cout << "  " << gradient[0] << ' ' << gradient[1] << ' ' << gradient[2] << std::endl;
  itk::Vector<double, 3> g;
  for (unsigned int i = 0; i < 3; ++i)
  {
    g[i] = gradient[i];
  }
  const itk::Vector<double, 3> turned = inverse->TransformVector(g);
  const GradientType           result(turned[0], turned[1], turned[2]);
  std::cout << "  to: " << result[0] << ' ' << result[1] << ' ' << result[2] << std::endl << std::endl;
  return result;
}

void
qelDWIMotionCorrection_Base::LoadMasks()
{
  if (!InputMaskFileName.empty())
  {
    std::cout << "- Loading input mask image " << InputMaskFileName << "..." << std::endl;
    m_MovingImageMask = readMask(InputMaskFileName);
  }
  if (!ReferenceMaskFileName.empty())
  {
    std::cout << "- Loading reference mask image " << ReferenceMaskFileName << "..." << std::endl;
    m_FixedImageMask = readMask(ReferenceMaskFileName);
  }
}

void
qelDWIMotionCorrection_Base::ResetInitialTransform()
{
  m_InitialTransform = RigidTransformType::New();
  m_InitialTransform->SetIdentity();
}

bool
qelDWIMotionCorrection_Base::ReferenceIsTensorImage() const
{
  qel::RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<itk::Image<unsigned char, 3>>::New();
  reader->SetFileName(ReferenceFileName);
  try
  {
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return false;
  }
  const itk::IOPixelEnum pixel = reader->GetImageIO()->GetPixelType();
  return pixel == itk::IOPixelEnum::SYMMETRICSECONDRANKTENSOR || pixel == itk::IOPixelEnum::DIFFUSIONTENSOR3D;
}

void
qelDWIMotionCorrection_Base::LoadTensorReference(FloatImageType * weightedMean)
{
  m_TensorReference = true;
  std::cout << "- Loading the tensor reference image <" << ReferenceFileName << ">..." << std::endl;
  auto tensors = qel::ReadImage<TensorImageType>(ReferenceFileName);
  std::cout << "- Orient the tensors..." << std::endl;
  m_TensorImage = orientToRAI<TensorImageType>(tensors);

  std::cout << "- Computes the mean diffusivity..." << std::endl;
  auto md = itk::TensorMeanDiffusivityImageFilter<TensorImageType, FloatImageType>::New();
  md->SetInput(m_TensorImage);
  md->Update();
  m_ReferenceImage = md->GetOutput();
  m_ReferenceImage->DisconnectPipeline();

  std::cout << "- Determine the initial transform parameters using moments..." << std::endl;
  initializeFromMoments(m_InitialTransform, m_ReferenceImage, weightedMean);
}

void
qelDWIMotionCorrection_Base::LoadImageReference(FloatImageType * weightedMean)
{
  std::cout << "- Loading the reference image <" << ReferenceFileName << ">..." << std::endl;
  auto image = qel::ReadImage<FloatImageType>(ReferenceFileName);
  m_ReferenceImage = orientToRAI<FloatImageType>(image);
  std::cout << "- Determine the initial transform parameters using moments..." << std::endl;
  initializeFromMoments(m_InitialTransform, m_ReferenceImage, weightedMean);
}

void
qelDWIMotionCorrection_Base::ExportReference() const
{
  if (ExportedReferenceFileName.empty())
  {
    return;
  }
  qel::RegisterImageIOFactories();
  auto writer = itk::ImageFileWriter<FloatImageType>::New();
  writer->SetInput(m_ReferenceImage);
  writer->SetFileName(ExportedReferenceFileName);
  writer->SetUseCompression(false);
  writer->Update();
}

void
qelDWIMotionCorrection_Base::SimulateReference(FloatImageType * unweightedMean, double bValue, const GradientType & g)
{
  const auto tensorRegion = m_TensorImage->GetLargestPossibleRegion();
  if (tensorRegion.GetNumberOfPixels() != unweightedMean->GetLargestPossibleRegion().GetNumberOfPixels() ||
      tensorRegion.GetNumberOfPixels() != m_ReferenceImage->GetLargestPossibleRegion().GetNumberOfPixels())
  {
    raise(__LINE__, "Error. The tensor reference image and the diffusion series do not have the same number of "
                    "voxels: the tensors must lie on the grid of the series.");
  }
  itk::ImageRegionConstIterator<TensorImageType> t(m_TensorImage, tensorRegion);
  itk::ImageRegionConstIterator<FloatImageType>  s0(unweightedMean, unweightedMean->GetLargestPossibleRegion());
  itk::ImageRegionIterator<FloatImageType>       out(m_ReferenceImage, m_ReferenceImage->GetLargestPossibleRegion());
  for (; !out.IsAtEnd(); ++t, ++s0, ++out)
  {
    const double S0 = s0.Get();
    const auto & D = t.Get();
    double       value = 0.0;
    if (bValue == 0.0)
    {
      value = S0;
    }
    else if (D[0] + D[3] + D[5] != 0.0f)
    {
      const double gDg = D[0] * g[0] * g[0] + D[3] * g[1] * g[1] + D[5] * g[2] * g[2] +
                         2.0 * (D[1] * g[0] * g[1] + D[2] * g[0] * g[2] + D[4] * g[1] * g[2]);
      value = S0 * std::exp(-bValue * gDg);
    }
    out.Set(static_cast<float>(value));
  }
  m_ReferenceImage->Modified();
}
