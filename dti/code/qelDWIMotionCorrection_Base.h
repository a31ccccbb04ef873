#ifndef qelDWIMotionCorrection_Base_h
#define qelDWIMotionCorrection_Base_h

#include "qelOptimizerUtils.h"

#include <itkCommand.h>
#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkImageMaskSpatialObject.h>
#include <itkLightObject.h>
#include <itkProcessObject.h>
#include <itkVersorRigid3DTransform.h>
#include <itkVersorTransform.h>
#include <vnl/vnl_vector_fixed.h>

#include <string>

/** \brief Parameters of the motion and eddy-current correction of a diffusion
 *  series, and the work on single volumes that does not depend on the series'
 *  component type: registration to the reference, resampling, the reference
 *  itself (from a file, a tensor image or the series) and gradient rotation.
 *
 *  Every volume is handled as a float image, so all of this is compiled once;
 *  the typed worker `qelDWIMotionCorrection` only reads the series, casts
 *  volumes to and from float and writes the result. */
class qelDWIMotionCorrection_Base : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelDWIMotionCorrection_Base);

  using Self = qelDWIMotionCorrection_Base;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  using FloatImageType = itk::Image<float, 3>;
  using FloatImagePointer = FloatImageType::Pointer;
  using MaskImageType = itk::Image<unsigned char, 3>;
  using MaskType = itk::ImageMaskSpatialObject<3>;
  using TensorImageType = itk::Image<itk::DiffusionTensor3D<float>, 3>;
  using RigidTransformType = itk::VersorRigid3DTransform<double>;
  using VersorTransformType = itk::VersorTransform<double>;
  using GradientType = vnl_vector_fixed<double, 3>;

  const char *
  GetNameOfClass() const override
  {
    return "qelDWIMotionCorrection_Base";
  }

  /** Runs the whole correction; 0 on success, exceptions otherwise. */
  virtual int
  Execute() = 0;

  // Parameters, set by the program from its options.
  std::string                          InputFileName;
  std::string                          OutputFileName;
  std::string                          ReferenceFileName;
  std::string                          ExportedReferenceFileName;
  std::string                          InputMaskFileName;
  std::string                          ReferenceMaskFileName;
  float                                SampleProportion{ 0.5f };
  int                                  NumberOfLevels{ 3 };
  int                                  NumberOfBins{ 32 };
  int                                  MaximumIterations{ 200 };
  float                                StepLength{ 0.01f };
  float                                StepTolerance{ 0.001f };
  float                                ValueTolerance{ 0.001f };
  qel::OptimizerUtils::OptimizerIdType OptimizerId{ qel::OptimizerUtils::POWELL };
  std::string                          InterpolationName{ "linear" };
  std::string                          MetricName{ "mi" };
  bool                                 Rigid{ false };
  bool                                 MeanWeightedReference{ false };
  /** -1 leaves ITK's default thread count. */
  int  NumberOfThreads{ -1 };
  bool Compress{ true };

  /** \brief Prints the optimiser's value and position at every iteration. */
  class CommandIterationUpdate : public itk::Command
  {
  public:
    using Self = CommandIterationUpdate;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);

    void
    Execute(itk::Object * caller, const itk::EventObject & event) override;
    void
    Execute(const itk::Object * caller, const itk::EventObject & event) override;

  protected:
    CommandIterationUpdate() = default;
  };

  /** Finds the versor transform (rigid, or with scales and skews) that maps
   *  points of the fixed image (the reference) into the moving image (the
   *  volume). */
  VersorTransformType::Pointer
  DoRegistration(FloatImagePointer fixedImage, FloatImagePointer movingImage);

  /** Raises an exception, before any registration, when the number of
   *  pyramid levels would shrink the reference or the volumes (of the regions
   *  given) below one voxel along an axis, or when the histogram metrics
   *  cannot use the number of bins: "mi" takes at least 5 and "nmi" at least
   *  2, and their joint histograms of bins x bins must fit in the machine's
   *  memory. */
  void
  CheckRegistrationSettings(const FloatImageType::RegionType & fixedRegion,
                            const FloatImageType::RegionType & movingRegion) const;

  /** The one-line description of a failed registration of volume `volume`:
   *  the reason ITK gave (the first line of its description, without
   *  its class prefix) and the settings worth changing. */
  std::string
  RegistrationFailure(unsigned int volume, const itk::ExceptionObject & error) const;

  /** The moving image resampled through the transform on the reference grid,
   *  negative values set to 0. */
  FloatImagePointer
  ResampleMovingImage(FloatImagePointer referenceImage, FloatImagePointer movingImage,
                      VersorTransformType::Pointer transform);

  using RotationType = itk::Matrix<double, 3, 3>;

  /** The rotation of a transform: its versor's for the rigid kind, the
   *  rotation of the polar decomposition of its matrix for the scale-skew
   *  kind. */
  static RotationType
  RotationOfTransform(const VersorTransformType * transform);

  /** The gradient turned by the inverse of the transform's rotation, with the
   *  rotation and both gradients printed. */
  static GradientType
  RotateGradient(const VersorTransformType * transform, const GradientType & gradient);

  /** The reference image, the start transform and the masks used by every
   *  registration. */
  FloatImageType *
  GetReferenceImage() const
  {
    return m_ReferenceImage;
  }
  void
  SetReferenceImage(FloatImageType * image)
  {
    m_ReferenceImage = image;
  }
  RigidTransformType *
  GetInitialTransform() const
  {
    return m_InitialTransform;
  }
  MaskType *
  GetMovingImageMask() const
  {
    return m_MovingImageMask;
  }
  MaskType *
  GetFixedImageMask() const
  {
    return m_FixedImageMask;
  }

protected:
  qelDWIMotionCorrection_Base();

  /** The threads the registration's metric works with. */
  int
  NumberOfWorkUnits() const;

  ~qelDWIMotionCorrection_Base() override;

  /** Reads the optional input and reference masks. */
  void
  LoadMasks();

  /** A new identity start transform (centre and translation zero). */
  void
  ResetInitialTransform();

  /** True when the reference file holds tensors; a header that cannot be
   *  probed counts as an image. */
  bool
  ReferenceIsTensorImage() const;

  /** Tensor reference: reads and orients the tensors, makes their mean
   *  diffusivity the reference and starts the transform from the moments of
   *  the mean diffusivity and of the weighted mean. */
  void
  LoadTensorReference(FloatImageType * weightedMean);

  /** Image reference: reads and orients the image, starts the transform from
   *  the moments of the image and of the weighted mean. */
  void
  LoadImageReference(FloatImageType * weightedMean);

  /** Writes the reference to the exported reference file, if one is named. */
  void
  ExportReference() const;

  /** Tensor reference: the reference simulated for one volume,
   *  S0 exp(-b g'Dg) voxel by voxel from the unweighted mean S0. */
  void
  SimulateReference(FloatImageType * unweightedMean, double bValue, const GradientType & gradient);

  bool
  IsTensorReference() const
  {
    return m_TensorReference;
  }

private:
  // The fixed image of every registration.
  FloatImagePointer m_ReferenceImage;
  MaskType::Pointer m_MovingImageMask;
  MaskType::Pointer m_FixedImageMask;
  bool              m_TensorReference{ false };
  // The oriented tensor reference.
  TensorImageType::Pointer m_TensorImage;
  // Its centre and translation start every registration.
  RigidTransformType::Pointer m_InitialTransform;
  // The multi-resolution pyramid of the reference, kept between volumes.
  itk::ProcessObject::Pointer m_FixedPyramid;
};

#endif
