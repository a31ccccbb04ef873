// The work of the motion correction around each registration: resampling a
// volume, turning its gradient, and the reference with its masks.

#include "qelDWIMotionCorrection_Base.h"

#include "itkTensorScalarImageFilters.h"
#include "qelImageIORegistration.h"
#include "qelOrientImage.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <itkAffineTransform.h>
#include <itkBSplineInterpolateImageFunction.h>
#include <itkCenteredVersorTransformInitializer.h>
#include <itkConstantBoundaryCondition.h>
#include <itkImageFileReader.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
#include <itkScaleSkewVersor3DTransform.h>
#include <itkWindowedSincInterpolateImageFunction.h>
#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>

#include <cmath>
#include <iostream>

namespace
{

using FloatImageType = qelDWIMotionCorrection_Base::FloatImageType;
using LinearInterpolatorType = itk::LinearInterpolateImageFunction<FloatImageType, double>;

// Prepares what the registrations work from and applies the transforms they find. A tensor or
// plain image is read, oriented and made the fixed image; its centre of mass and that of the
// weighted mean then fill in the start transform, which must exist by that time. With a tensor
// reference, the voxels of the fixed image are later rewritten with the signal predicted for one
// b-value and gradient. A found transform maps reference points to volume points: resampling uses
// it in that direction, while a gradient is turned by the inverse of its rotation.
constexpr const char * SourceFile = "dti/code/qelDWIMotionCorrection";

// The image of the given role read whole, or an exception "Error. The
// <role> <file> ..." when the file does not fit the image type.
template<class TImage>
typename TImage::Pointer
readImageOfShape(const std::string & fileName, const char * role)
{
  // An empty string means that the file fits TImage; otherwise the text is the reason, and it is
  // thrown before ReadImage is called.
  const std::string error = qel::ImageFileShapeError<TImage>(fileName, role);
  if (!error.empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Error. " + error, ITK_LOCATION);
  }
  return qel::ReadImage<TImage>(fileName);
}

qelDWIMotionCorrection_Base::MaskType::Pointer
readMask(const std::string & fileName, const char * what)
{
  auto mask = qelDWIMotionCorrection_Base::MaskType::New();
  // The mask object counts nonzero voxels as inside and is asked in physical coordinates, so a
  // mask need not share the voxel grid of the image it restricts.
  mask->SetImage(readImageOfShape<qelDWIMotionCorrection_Base::MaskImageType>(fileName, what));
  // Brings the object's bounding box and world transform up to date with the new image; inside
  // tests depend on both.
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
  // Centres of mass are used instead of grid centres. With the fixed mass at (10, 0, 0) and the
  // moving mass at (14, 2, 0), the centre becomes (10, 0, 0) and the translation (4, 2, 0).
  initializer->MomentsOn();
  initializer->SetComputeRotation(false);
  // ITK throws here when an image sums to zero, since it then has no centre of mass.
  initializer->InitializeTransform();
}

} // namespace

qelDWIMotionCorrection_Base::FloatImagePointer
qelDWIMotionCorrection_Base::ResampleMovingImage(FloatImagePointer referenceImage, FloatImagePointer movingImage,
                                                 VersorTransformType::Pointer transform)
{
  // For each output voxel the filter asks the transform where to sample the input, so the
  // reference-to-volume transform goes in without being inverted.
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
    // A radius of 5 means 10 samples along each axis, 1000 for each output voxel against 8 for
    // linear, so this choice is much slower. Samples beyond the border count as 0.
    resampler->SetInterpolator(SincType::New());
  }
  else
  {
    // An unknown name stops the work here, before the resampling in Update.
    throw itk::ExceptionObject(SourceFile, __LINE__, "Don't know how to interpolate using " + InterpolationName + ".",
                               "");
  }
  // Reference voxels that map outside the volume become 0.
  resampler->SetDefaultPixelValue(0);
  // Origin, spacing, direction, start index and size together make output voxel i coincide with
  // reference voxel i. Without the start index, a reference region that does not begin at 0 would
  // give a shifted result.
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
  // Detaches the result from the resampler, so that the clamped values below belong to an
  // independent image.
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
    // Any transform that is not of the scale-skew kind takes this path, where the versor alone is
    // expected to make up the matrix.
    return transform->GetVersor().GetMatrix();
  }
  // The scale-skew transform adds its scales and skews to the versor's
  // matrix, so the versor alone is not the rotation of the mapping (rotation
  // and skew trade freely against each other). The rotation is that of the
  // polar decomposition of the whole matrix: the rotation nearest to it.
  const vnl_svd<double>    svd(transform->GetMatrix().GetVnlMatrix().as_matrix());
  // With the matrix written as U S V', dropping the stretch S leaves the rotation U V'. A pure
  // scaling by 1.1, 1.0 and 0.9 thus gives the identity, and the gradient is not turned.
  vnl_matrix<double>       u = svd.U();
  const vnl_matrix<double> v = svd.V();
  if (vnl_determinant(u * v.transpose()) < 0.0)
  {
    // A negative determinant means that U V' is a reflection. Singular values come largest first,
    // so column 2 belongs to the smallest, and negating it gives the nearest proper rotation.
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

  // The affine transform serves only to invert the rotation; its translation stays zero.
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
  // For a rotation of 90 degrees about z, which takes x to y, the gradient (0, 1, 0) becomes (1,
  // 0, 0). The length is kept, so the b-value needs no adjustment.
  const itk::Vector<double, 3> turned = inverse->TransformVector(g);
  const GradientType           result(turned[0], turned[1], turned[2]);
  std::cout << "  to: " << result[0] << ' ' << result[1] << ' ' << result[2] << std::endl << std::endl;
  return result;
}

void
qelDWIMotionCorrection_Base::LoadMasks()
{
  // Each mask is optional on its own; one that is not named leaves its pointer untouched.
  if (!InputMaskFileName.empty())
  {
    std::cout << "- Loading input mask image " << InputMaskFileName << "..." << std::endl;
    m_MovingImageMask = readMask(InputMaskFileName, "input mask");
  }
  if (!ReferenceMaskFileName.empty())
  {
    std::cout << "- Loading reference mask image " << ReferenceMaskFileName << "..." << std::endl;
    m_FixedImageMask = readMask(ReferenceMaskFileName, "reference mask");
  }
}

void
qelDWIMotionCorrection_Base::ResetInitialTransform()
{
  // Both reference loaders write their centre and translation into this object, so a reset after
  // loading would discard them.
  m_InitialTransform = RigidTransformType::New();
  m_InitialTransform->SetIdentity();
}

bool
qelDWIMotionCorrection_Base::ReferenceIsTensorImage() const
{
  qel::RegisterImageIOFactories();
  // Only the header is read, so the unsigned char pixel type does not limit which files can be
  // probed.
  auto reader = itk::ImageFileReader<itk::Image<unsigned char, 3>>::New();
  reader->SetFileName(ReferenceFileName);
  qel::SelectImageIOForReading(reader.GetPointer());
  try
  {
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return false;
  }
  const itk::IOPixelEnum pixel = reader->GetImageIO()->GetPixelType();
  // The pixel kind decides, not the number of components: a file declaring six-component vectors
  // is not taken for tensors.
  return pixel == itk::IOPixelEnum::SYMMETRICSECONDRANKTENSOR || pixel == itk::IOPixelEnum::DIFFUSIONTENSOR3D;
}

void
qelDWIMotionCorrection_Base::LoadTensorReference(FloatImageType * weightedMean)
{
  m_TensorReference = true;
  std::cout << "- Loading the tensor reference image <" << ReferenceFileName << ">..." << std::endl;
  auto tensors = readImageOfShape<TensorImageType>(ReferenceFileName, "tensor reference image");
  std::cout << "- Orient the tensors..." << std::endl;
  // The oriented tensors are kept because SimulateReference reads them again for each volume it
  // simulates.
  m_TensorImage = qel::OrientToRAI<TensorImageType>(tensors);

  std::cout << "- Computes the mean diffusivity..." << std::endl;
  auto md = itk::TensorMeanDiffusivityImageFilter<TensorImageType, FloatImageType>::New();
  md->SetInput(m_TensorImage);
  md->Update();
  // The mean diffusivity provides the grid and the start moments; SimulateReference later
  // overwrites its voxels in place, hence the detachment from the filter.
  m_ReferenceImage = md->GetOutput();
  m_ReferenceImage->DisconnectPipeline();

  std::cout << "- Determine the initial transform parameters using moments..." << std::endl;
  initializeFromMoments(m_InitialTransform, m_ReferenceImage, weightedMean);
}

void
qelDWIMotionCorrection_Base::LoadImageReference(FloatImageType * weightedMean)
{
  std::cout << "- Loading the reference image <" << ReferenceFileName << ">..." << std::endl;
  auto image = readImageOfShape<FloatImageType>(ReferenceFileName, "reference image");
  // Unlike the tensor case, m_TensorReference is not set here, and nothing in this path rewrites
  // the voxels.
  m_ReferenceImage = qel::OrientToRAI<FloatImageType>(image);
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
  // Writes what the reference holds at the time of the call: with tensors, the mean diffusivity
  // before any simulation and the latest simulated volume afterwards.
  qel::WriteImage(m_ReferenceImage.GetPointer(), ExportedReferenceFileName, false);
}

void
qelDWIMotionCorrection_Base::SimulateReference(FloatImageType * unweightedMean, double bValue, const GradientType & g)
{
  // LoadTensorReference must have run, since it supplies both the tensors and the image written
  // to.
  const auto tensorRegion = m_TensorImage->GetLargestPossibleRegion();
  if (tensorRegion.GetNumberOfPixels() != unweightedMean->GetLargestPossibleRegion().GetNumberOfPixels() ||
      tensorRegion.GetNumberOfPixels() != m_ReferenceImage->GetLargestPossibleRegion().GetNumberOfPixels())
  {
    throw itk::ExceptionObject(
      SourceFile, __LINE__,
      "Error. The tensor reference image and the diffusion series do not have the same number of "
      "voxels: the tensors must lie on the grid of the series.",
      "");
  }
  // The three iterators advance together and only the output's end is tested, so the voxel counts
  // have to agree.
  itk::ImageRegionConstIterator<TensorImageType> t(m_TensorImage, tensorRegion);
  itk::ImageRegionConstIterator<FloatImageType>  s0(unweightedMean, unweightedMean->GetLargestPossibleRegion());
  itk::ImageRegionIterator<FloatImageType>       out(m_ReferenceImage, m_ReferenceImage->GetLargestPossibleRegion());
  for (; !out.IsAtEnd(); ++t, ++s0, ++out)
  {
    const double S0 = s0.Get();
    const auto & D = t.Get();
    double       value = 0.0;
    // At b = 0 there is no attenuation, so S0 is kept even where the tensor is empty. For other
    // b-values a tensor with zero trace is treated as background and gives 0.
    if (bValue == 0.0)
    {
      value = S0;
    }
    else if (D[0] + D[3] + D[5] != 0.0f)
    {
      // The six stored components are xx, xy, xz, yy, yz, zz, so 0, 3 and 5 form the diagonal and
      // the others count twice. With S0 = 1000, b = 1000, xx = 0.001 and g = (1, 0, 0), the value
      // is 1000 exp(-1), about 368. The gradient is not normalised here: doubling its length would
      // act like four times the b-value.
      const double gDg = D[0] * g[0] * g[0] + D[3] * g[1] * g[1] + D[5] * g[2] * g[2] +
                         2.0 * (D[1] * g[0] * g[1] + D[2] * g[0] * g[2] + D[4] * g[1] * g[2]);
      value = S0 * std::exp(-bValue * gDg);
    }
    out.Set(static_cast<float>(value));
  }
  // Writing through iterators does not change the image's time stamp; without this call, filters
  // fed by the image would consider their earlier output still current.
  m_ReferenceImage->Modified();
}
