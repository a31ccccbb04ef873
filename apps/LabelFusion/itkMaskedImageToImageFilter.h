#ifndef itkMaskedImageToImageFilter_h
#define itkMaskedImageToImageFilter_h

#include "qelFilterEvents.h"
#include "qelMaskedSlabSplit.h"

#include <itkImageToImageFilter.h>
#include <itkVectorImage.h>

#include <utility>

namespace itk
{

/** \brief Base of image filters that compute only inside a computation mask,
 *  over the mask's bounding box, in mask-balanced slabs.
 *
 *  The class holds the computation mask, the computation region and the slabs
 *  (a `qel::MaskedComputation`); a derived filter writes its per-slab (or
 *  per-slice) kernel and says in `GenerateData` when the steps run:
 *  - `CheckComputationMask()` builds the default mask when none is held;
 *  - `InitializeComputationRegionFromMask()` makes the mask's bounding box the
 *    computation region (`UseComputationRegion` takes another region);
 *  - `InitializeSplitRegionsFromMask()` cuts output 0's requested region into
 *    slabs;
 *  - `RunOnSlabs` or `RunSliceBySlice` runs the kernel over them, as often as
 *    the filter's algorithm needs.
 *  A filter that keeps ITK's classic threading instead overrides
 *  `ThreadedGenerateData`: `BeforeThreadedGenerateData` takes the steps above
 *  and makes the computation region the outputs' requested region, so that
 *  ITK's pieces are cut from it (the classic threading mode, switched
 *  on here, is the one that calls that hook).
 *
 *  Without a mask, `CheckComputationMask()` builds one: 1 everywhere on input
 *  0's grid, or the derived filter's own rule when it overrides it; either
 *  way the filter invokes a `qel::DefaultComputationMaskEvent` first. Every
 *  computation region it takes comes with a `qel::ComputationRegionEvent`.
 *  The filter prints nothing: a program that tells its user of these attaches
 *  observers.
 *
 *  `TSlabPolicy` is the form of the split (`qel::BalancedSlabPolicy`, or
 *  `qel::LesionSlabPolicy` for the lesion filters, whose split keeps as many
 *  slabs as threads).
 *
 *  A region set through `SetComputationRegion` (size along x not 0) is used
 *  unchanged; otherwise every run computes the bounding box of the mask held
 *  then, so a replaced mask gets its own region. A mask without any voxel to
 *  compute raises an itk::ExceptionObject. */
template<typename TInputImage, typename TOutputImage, class TSlabPolicy = qel::BalancedSlabPolicy>
class ITK_TEMPLATE_EXPORT MaskedImageToImageFilter : public ImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MaskedImageToImageFilter);

  using Self = MaskedImageToImageFilter;
  using Superclass = ImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(MaskedImageToImageFilter, ImageToImageFilter);

  static constexpr unsigned int ImageDimension = TOutputImage::ImageDimension;

  using MaskImageType = qel::MaskImage<ImageDimension>;
  using MaskImagePointer = typename MaskImageType::Pointer;
  using RegionType = ImageRegion<ImageDimension>;
  using SlabSplitType = qel::SlabSplit<ImageDimension>;

  /** Holds `mask`; marks the filter modified only when it is another mask. */
  virtual void
  SetComputationMask(MaskImagePointer mask);

  /** The mask in use: after a run without one, the default mask it built. */
  virtual MaskImagePointer
  GetComputationMask() const
  {
    return m_Masked.GetMask();
  }

  /** Sets the region to compute in place of the mask's bounding box; a size of
   *  0 along x returns to the bounding box. Marks the filter modified only
   *  when the region changes. */
  virtual void
  SetComputationRegion(RegionType region);

  /** The region set through `SetComputationRegion`, or else the region of the
   *  last run (size 0 before any). */
  virtual RegionType
  GetComputationRegion() const;

  /** Builds the default mask when none is held (without marking the filter
   *  modified): 1 everywhere on input 0's grid. */
  virtual void
  CheckComputationMask();

  /** Computation region = bounding box of the mask's non-zero voxels, made the
   *  requested region of every output. */
  void
  InitializeComputationRegionFromMask();

  /** The mask-balanced slabs of output 0's requested region for the filter's
   *  number of work units. */
  void
  InitializeSplitRegionsFromMask();

  /** The slabs of the last split. */
  const SlabSplitType &
  GetSlabs() const
  {
    return m_Masked.GetSlabs();
  }

protected:
  MaskedImageToImageFilter();
  ~MaskedImageToImageFilter() override = default;

  /** Allocates the outputs, makes the computation region their requested
   *  region and cuts the slabs. */
  void
  BeforeThreadedGenerateData() override;

  /** Makes `region` the computation region of this run and the requested
   *  region of every output: for a filter whose region is not the mask's
   *  bounding box. */
  void
  UseComputationRegion(const RegionType & region);

  /** The computation region of this run (of the last run, between runs). */
  const RegionType &
  GetComputationRegionInUse() const
  {
    return m_Masked.GetRegion();
  }

  /** The mask held, for the kernels (null before a mask is set or built). */
  const MaskImageType *
  GetMaskInUse() const
  {
    return m_Masked.GetMask();
  }

  /** work(slab, k) for every slab k of the last split, in parallel on the
   *  filter's number of work units: for kernels that keep sums per slab. */
  template<class TWork>
  void
  RunOnSlabs(TWork && work) const
  {
    m_Masked.Run(this->GetNumberOfWorkUnits(), std::forward<TWork>(work));
  }

  /** work(slice, unit) for every slice of the last split's region, handed out
   *  in turn to the filter's work units: for kernels whose every voxel depends
   *  on its position alone (`qel::RunOnSlices`). */
  template<class TWork>
  void
  RunSliceBySlice(TWork && work) const
  {
    m_Masked.RunSliceBySlice(this->GetNumberOfWorkUnits(), std::forward<TWork>(work));
  }

  /** For an override of `CheckComputationMask`: invokes the
   *  `qel::DefaultComputationMaskEvent` before the derived filter builds its
   *  default mask. */
  void
  AnnounceDefaultMask()
  {
    this->InvokeEvent(qel::DefaultComputationMaskEvent());
  }

  /** Stores a mask built by the filter itself, without marking it modified. */
  void
  StoreDefaultMask(MaskImageType * mask)
  {
    m_Masked.SetMask(mask);
  }

  /** True when a region was set through `SetComputationRegion`. */
  bool
  IsComputationRegionSet() const
  {
    return m_ComputationRegion.GetSize(0) != 0;
  }

private:
  qel::MaskedComputation<ImageDimension, TSlabPolicy> m_Masked;
  /** Only a region set from outside; the region in use lives in m_Masked. */
  RegionType m_ComputationRegion;
};

extern template class MaskedImageToImageFilter<VectorImage<float, 3>, VectorImage<float, 3>>;

} // namespace itk

#endif
