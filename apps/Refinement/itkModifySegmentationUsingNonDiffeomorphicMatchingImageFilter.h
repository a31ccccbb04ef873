#ifndef itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter_h
#define itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter_h

#include "itkMaskedImageToImageFilter.h"

#include <itkImage.h>

#include <vector>

namespace itk
{

/** \brief Relabels a segmentation by block matching against an atlas: every
 *  voxel takes the segmentation's label at the position, within a search
 *  window around it, whose atlas block correlates best with the target's
 *  block around the voxel.
 *
 *  Inputs, all on one grid: 0 the target image, 1 the segmentation (labels of
 *  the atlas), 2 the atlas image. Blocks are (2 bx + 1) x (2 by + 1) x
 *  (2 bz + 1) voxels and the window (2 Sx + 1) x (2 Sy + 1) x (2 Sz + 1)
 *  positions; reads beyond the grid take the nearest voxel inside it (each
 *  coordinate clamped), for blocks and candidate positions alike.
 *
 *  At every voxel v of the computation mask: when the target block is flat
 *  (all values equal), the result is 1.0 and the label the segmentation's own.
 *  Otherwise every search offset s is tried in order (x offset outer, z offset
 *  inner) whose atlas block is not flat: the normalised cross-correlation c of
 *  the two blocks, and the label of the segmentation at v + s when c beats the
 *  best so far strictly (the first maximum in search order wins). When no
 *  atlas block of the window could be compared, the result is 1.0 and the
 *  label the segmentation's own.
 *
 *  Correlations are computed from the blocks' values alone, in one order
 *  (x outer, z inner), with the means taken relative to each block's first
 *  value, so equal blocks give equal correlations wherever they are and a
 *  flat block is recognised exactly; c is kept within [-1, 1].
 *
 *  Outputs: output 0, the result image (best correlation; 1.0 where none was
 *  computed inside the computation region, 0 outside it), and the label map
 *  (`GetLabelMap()`), which is the segmentation wherever nothing is computed.
 *  Without a mask every voxel is computed (the base's default mask); the
 *  computation region is the bounding box of the mask.
 *
 *  Refused with an itk::ExceptionObject: a missing input, inputs or a mask on
 *  another grid than input 0, negative half sizes, blocks of more than 2^31
 *  voxels, a block half size of more than the image's size less one along
 *  its axis, a mask without any non-zero voxel. */
template<typename TInputImage, typename TOutputImage>
class ITK_TEMPLATE_EXPORT ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter
  : public MaskedImageToImageFilter<TInputImage, TOutputImage>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter);

  using Self = ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter;
  using Superclass = MaskedImageToImageFilter<TInputImage, TOutputImage>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter, MaskedImageToImageFilter);

  static constexpr unsigned int ImageDimension = TInputImage::ImageDimension;
  static_assert(ImageDimension == 3, "the matching works on three-dimensional images");

  using InputImageType = TInputImage;
  using OutputImageType = TOutputImage;
  using LabelMapType = Image<double, ImageDimension>;
  using LabelMapPointer = typename LabelMapType::Pointer;
  using RegionType = typename TOutputImage::RegionType;
  using MaskImageType = typename Superclass::MaskImageType;

  /** The label map of the last run (null before the first). */
  virtual LabelMapType *
  GetLabelMap()
  {
    return m_LabelMap.GetPointer();
  }
  itkSetMacro(BlockHalfSizeX, int);
  itkGetConstMacro(BlockHalfSizeX, int);
  itkSetMacro(BlockHalfSizeY, int);
  itkGetConstMacro(BlockHalfSizeY, int);
  itkSetMacro(BlockHalfSizeZ, int);
  itkGetConstMacro(BlockHalfSizeZ, int);
  itkSetMacro(SearchHalfSizeX, int);
  itkGetConstMacro(SearchHalfSizeX, int);
  itkSetMacro(SearchHalfSizeY, int);
  itkGetConstMacro(SearchHalfSizeY, int);
  itkSetMacro(SearchHalfSizeZ, int);
  itkGetConstMacro(SearchHalfSizeZ, int);

  /** The outputs (result 0, label map = segmentation), the mask and the
   *  computation region. */
  void
  Initialize();

protected:
  ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter();
  ~ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter() override = default;

  void
  GenerateInputRequestedRegion() override;
  void
  EnlargeOutputRequestedRegion(DataObject * output) override;
  void
  VerifyInputInformation() ITKv5_CONST override;
  void
  GenerateData() override;

  /** The matching at every mask voxel of `slice`. */
  void
  MatchBlocksOfSlice(const RegionType & slice);

private:
  /** Mean and sum of squared deviations of the atlas block at every position
   *  of the computation region widened by the search half sizes. */
  void
  ComputeAtlasBlockStatistics();

  LabelMapPointer m_LabelMap;

  // The search half sizes of the run, limited to where atlas blocks are not flat.
  long m_Search[3]{ 0, 0, 0 };

  // The atlas blocks' statistics: positions from m_StatisticsStart, m_StatisticsSize per axis.
  long                m_StatisticsStart[3]{ 0, 0, 0 };
  long                m_StatisticsSize[3]{ 0, 0, 0 };
  std::vector<double> m_AtlasMean;
  std::vector<double> m_AtlasDeviation;

  int m_BlockHalfSizeX{ 2 };
  int m_BlockHalfSizeY{ 2 };
  int m_BlockHalfSizeZ{ 2 };
  int m_SearchHalfSizeX{ 2 };
  int m_SearchHalfSizeY{ 2 };
  int m_SearchHalfSizeZ{ 2 };
};

extern template class ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<Image<double, 3>, Image<double, 3>>;

} // namespace itk

#endif
