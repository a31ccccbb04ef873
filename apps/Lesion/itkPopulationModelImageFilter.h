#ifndef itkPopulationModelImageFilter_h
#define itkPopulationModelImageFilter_h

#include "itkMaskedImageToImageFilter.h"
#include "qelMOPSImageUtils.h"

#include <itkImage.h>
#include <itkImageToImageFilter.h>
#include <itkVectorImage.h>
#include <vnl/vnl_vector.h>

#include <vector>

namespace itk
{

/** \brief Local population model of normal tissue: around every voxel of the
 *  computation mask, the proportions of the tissue classes in the label
 *  images of registered population scans (the label mixture) and, per class,
 *  the local mean and packed covariance of the scans' intensities.
 *
 *  Input 0 is the subject image (N modalities as components). Before the
 *  model is built, every population scan is histogram-matched to the subject,
 *  modality by modality, and rewritten in place. Scan j and label image j
 *  belong together; label image components are the tissue classes (weights
 *  0 .. 255). Each class's mean and covariance are weighted by that class's
 *  labels in the feature box and divided by their total. Output 0 is neither
 *  allocated nor written: the results are the mixture, mean and covariance
 *  images set from outside. The filter prints nothing: it invokes a
 *  `qel::DefaultComputationMaskEvent` before it builds its default mask, and
 *  a `qel::StepStartEvent` and a `qel::TimedStepEvent` ("Computing Reference
 *  Population Model") around the model's computation. */
template<class TComponent, unsigned int VDimension>
class ITK_TEMPLATE_EXPORT PopulationModelImageFilter
  : public MaskedImageToImageFilter<VectorImage<TComponent, VDimension>, VectorImage<TComponent, VDimension>,
                                    qel::LesionSlabPolicy>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(PopulationModelImageFilter);

  using VectorImageType = VectorImage<TComponent, VDimension>;
  using Self = PopulationModelImageFilter;
  using Superclass = MaskedImageToImageFilter<VectorImageType, VectorImageType, qel::LesionSlabPolicy>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(PopulationModelImageFilter, MaskedImageToImageFilter);

  using ComponentType = TComponent;
  using ScalarImageType = Image<TComponent, VDimension>;
  using LabelImageType = VectorImage<unsigned char, VDimension>;
  using MaskImageType = Image<unsigned char, VDimension>;
  using RegionType = ImageRegion<VDimension>;
  using FeatureImageVectorType = std::vector<typename VectorImageType::Pointer>;
  using LabelImageVectorType = std::vector<typename LabelImageType::Pointer>;
  using ParameterVectorType = std::vector<vnl_vector<double> *>;

  virtual void
  SetPopulationFeatureImageVector(const FeatureImageVectorType & scans)
  {
    SetVector(m_PopulationFeatureImages, scans);
  }
  virtual FeatureImageVectorType
  GetPopulationFeatureImageVector() const
  {
    return m_PopulationFeatureImages;
  }
  virtual void
  SetPopulationLabelImageVector(const LabelImageVectorType & labels)
  {
    SetVector(m_PopulationLabelImages, labels);
  }
  virtual LabelImageVectorType
  GetPopulationLabelImageVector() const
  {
    return m_PopulationLabelImages;
  }

  itkSetObjectMacro(PopulationLabelMixtureImage, VectorImageType);
  itkGetModifiableObjectMacro(PopulationLabelMixtureImage, VectorImageType);

  virtual void
  SetPopulationFeatureMeanImage(const FeatureImageVectorType & images)
  {
    SetVector(m_PopulationFeatureMeanImages, images);
  }
  virtual FeatureImageVectorType
  GetPopulationFeatureMeanImage() const
  {
    return m_PopulationFeatureMeanImages;
  }
  virtual void
  SetPopulationFeatureCovarianceImage(const FeatureImageVectorType & images)
  {
    SetVector(m_PopulationFeatureCovarianceImages, images);
  }
  virtual FeatureImageVectorType
  GetPopulationFeatureCovarianceImage() const
  {
    return m_PopulationFeatureCovarianceImages;
  }

  /** Stored and returned only; the filter does not own what they point to. */
  virtual void
  SetTargetGlobalMeanParameters(const ParameterVectorType & parameters)
  {
    SetVector(m_TargetGlobalMeanParameters, parameters);
  }
  virtual ParameterVectorType
  GetTargetGlobalMeanParameters() const
  {
    return m_TargetGlobalMeanParameters;
  }
  virtual void
  SetTargetGlobalCovarianceParameters(const ParameterVectorType & parameters)
  {
    SetVector(m_TargetGlobalCovarianceParameters, parameters);
  }
  virtual ParameterVectorType
  GetTargetGlobalCovarianceParameters() const
  {
    return m_TargetGlobalCovarianceParameters;
  }

  /** Half side of the box of the means and covariances. */
  itkSetMacro(FeatureRadius, unsigned int);
  itkGetConstMacro(FeatureRadius, unsigned int);
  /** Half side of the box of the label mixture. */
  itkSetMacro(LabelRadius, unsigned int);
  itkGetConstMacro(LabelRadius, unsigned int);

  /** Histogram-matches each modality of `scan` to the subject image (100
   *  levels, 15 match points, threshold at the mean intensity) and writes
   *  the matched values back into the scan. */
  void
  NormalizeFeatureImageHistogramMatching(VectorImageType * scan);

  /** The threaded driver of the per-slab model. */
  void
  InitializePopulationModel();

  /** The model over one slab. */
  void
  InitializePopulationModel(const RegionType & slab, unsigned int k);

protected:
  PopulationModelImageFilter();
  ~PopulationModelImageFilter() override = default;

  void
  PrintSelf(std::ostream &, Indent) const override
  {
  }
  void
  GenerateInputRequestedRegion() override;
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  GenerateData() override;

private:
  template<class TVector>
  void
  SetVector(TVector & member, const TVector & value)
  {
    bool same = member.size() == value.size();
    for (std::size_t i = 0; same && i < value.size(); ++i)
    {
      same = qel::mops::RawPointer(member[i]) == qel::mops::RawPointer(value[i]);
    }
    if (!same)
    {
      member = value;
      this->Modified();
    }
  }

  void
  CheckInputs() const;

  unsigned int                      m_FeatureRadius = 0;
  unsigned int                      m_LabelRadius = 0;
  unsigned int                      m_NumberOfClasses = 0;
  unsigned int                      m_NumberOfScans = 0;
  FeatureImageVectorType            m_PopulationFeatureImages;
  LabelImageVectorType              m_PopulationLabelImages;
  typename VectorImageType::Pointer m_PopulationLabelMixtureImage;
  FeatureImageVectorType            m_PopulationFeatureMeanImages;
  FeatureImageVectorType            m_PopulationFeatureCovarianceImages;
  ParameterVectorType               m_TargetGlobalMeanParameters;
  ParameterVectorType               m_TargetGlobalCovarianceParameters;
};

} // namespace itk

#endif
