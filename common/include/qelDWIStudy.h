#ifndef qelDWIStudy_h
#define qelDWIStudy_h

#include "qelNHDRFileUtils.h"

#include <itkImage.h>
#include <itkVectorImage.h>

#include <string>
#include <vector>

namespace qel
{

/** \brief A diffusion-weighted series in memory: all volumes as one vector
 *  image (one pixel component per volume), one gradient and one b-value per
 *  volume, and the file it came from.
 *
 *  Loaded from a NRRD diffusion header (unit gradients, b-values from the
 *  nominal b-value and the gradient lengths) or from a four-dimensional NIfTI
 *  or Analyze image with bvecs and bvals files beside it (gradients as read);
 *  a load fails unless there is one gradient and one b-value per volume.
 *  The fields are public; `loadedGradients` keeps the gradients as loaded
 *  while callers change `gradients`. A study is not used after a failed load.
 *
 *  Instantiated in the library for char, unsigned char, short, unsigned short,
 *  int, unsigned int, long, unsigned long, float and double. */
template<class T>
class DWIStudy
{
public:
  using ImageType = itk::VectorImage<T, 3>;
  using ScalarImageType = itk::Image<T, 3>;

  typename ImageType::Pointer image;
  GradientListType            gradients;
  BValueListType              bValues;
  double                      nominalBValue{ -1.0 };
  GradientListType            loadedGradients;
  std::string                 fileName;

  /** Loads by extension: "nhdr" as a NRRD diffusion header; "nii", "nii.gz"
   *  and "hdr" with bvecs and bvals files. Sets `fileName`. */
  void
  LoadStudy(const std::string & fileName);
  void
  LoadNHDRStudy(const std::string & fileName);
  void
  LoadFSLStudy(const std::string & fileName);

  /** The numbers of a line of a bvecs or bvals file (see SplitNumbers). */
  void
  string2vector(const std::string & text, std::vector<double> & values);

  /** Reorients `image` to RAI; the gradient lists are not changed. */
  void
  OrientStudyInAxial();

  /** The robust mean of the volumes whose b-value is 0. */
  typename ScalarImageType::Pointer
  ComputeMeanB0();
  /** The robust mean of the volumes whose b-value is not 0. */
  typename ScalarImageType::Pointer
  ComputeMeanBNonNull();

  /** Writes `data` with the study's gradients and b-values as a NRRD diffusion
   *  header beside `fileName` (extension nhdr), identity measurement frame;
   *  sets `fileName`. */
  void
  WriteStudyWithNewData(const std::string & fileName, const typename ImageType::Pointer & data, bool compress);

private:
  typename ScalarImageType::Pointer
  computeRobustMean(bool unweighted);
  void
  checkVolumeCount(const std::string & fileName) const;
};

/** Splits a line into numbers: tokens separated by single blanks, each kept
 *  only when made of digits, ".", "-", "+" and "e", converted by strtod; any
 *  other token (holding a tab, a comma, an upper-case E ...) is skipped. A
 *  carriage return ending the line (CRLF files) is dropped first. */
void
SplitNumbers(const std::string & text, std::vector<double> & values);

/** Finds the bvecs and bvals files of a four-dimensional image and reads the
 *  gradients (rows, or one line per volume) and b-values, with the loader's
 *  messages. Raises an exception when they cannot be read or do not agree. */
void
ReadFSLGradientFiles(const std::string & imageFileName, GradientListType & gradients, BValueListType & bValues);

/** The pixels of a three-dimensional vector image seen as `bytesPerPixel`
 *  unsigned bytes each: a view of `buffer` (which stays owned by the caller)
 *  with the image's grid, geometry and attributes. */
itk::VectorImage<unsigned char, 3>::Pointer
ByteViewOfVectorImage(const itk::ImageBase<3> * image, const void * buffer, unsigned int bytesPerPixel);

/** `OrientToRAI` of a byte view: orientation only moves whole pixels, so one
 *  instantiation serves every component type. */
itk::VectorImage<unsigned char, 3>::Pointer
OrientBytesToRAI(const itk::VectorImage<unsigned char, 3> * bytes);

extern template class DWIStudy<char>;
extern template class DWIStudy<unsigned char>;
extern template class DWIStudy<short>;
extern template class DWIStudy<unsigned short>;
extern template class DWIStudy<int>;
extern template class DWIStudy<unsigned int>;
extern template class DWIStudy<long>;
extern template class DWIStudy<unsigned long>;
extern template class DWIStudy<float>;
extern template class DWIStudy<double>;

} // namespace qel

#endif
