#ifndef qelNHDRFileUtils_h
#define qelNHDRFileUtils_h

#include "qelFileName.h"
#include "qelOutputFile.h"
#include "qelVectorImageUtils.h"

#include <itkAffineTransform.h>
#include <itkImageRegionIterator.h>
#include <itkMatrix.h>
#include <itkMetaDataDictionary.h>
#include <itkVectorImage.h>
#include <memory>
#include <vnl/vnl_vector_fixed.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

/** \file
 *  The NRRD diffusion header: a detached NRRD header (".nhdr") of a
 *  four-dimensional series, one data file per volume, with the nominal b-value
 *  ("DWMRI_b-value:="), one "DWMRI_gradient_NNNN:=" line per volume and a
 *  measurement frame. These functions check such a header, read its gradients
 *  and frame from the metadata the NRRD reader produces, apply or store a
 *  frame, copy a header with new data files and gradients, and write a series
 *  with its header.
 *
 *  A measurement frame is a matrix whose row i is the i-th parenthesised vector
 *  of the "measurement frame:" line; applying it to a gradient g gives M^-1 g. */

namespace qel
{

using GradientType = vnl_vector_fixed<double, 3>;
using GradientListType = std::vector<GradientType>;
using BValueListType = std::vector<double>;
using MeasurementFrameType = itk::Matrix<double, 3, 3>;

/** Checks that `fileName` is a NRRD header with a four-number sizes line and a
 *  data-file line, and sets `numberOfVolumes` to the fourth size. Raises an
 *  exception otherwise. */
void
NHDR_IsValid(const std::string & fileName, int & numberOfVolumes);

/** The diffusion keys of a header's metadata: the gradient values in key
 *  order (the lexicographic order of the keys), how many of them are zero, and
 *  the nominal b-value (the last "DWMRI_b-value" key). */
struct NHDRDiffusionKeys
{
  GradientListType RawGradients;
  unsigned int     Unweighted{ 0 };
  bool             HasNominalBValue{ false };
  double           NominalBValue{ 0.0 };
};

/** Reads the diffusion keys of `dictionary`, the metadata of the header
 *  `fileName` (named in messages). Raises an exception on a gradient value
 *  that is not three finite numbers, a nominal b-value that is negative or
 *  not finite, a b-value (nominal * |g|^2) that is not finite, and a
 *  measurement frame that is not three vectors of three finite numbers. */
NHDRDiffusionKeys
NHDR_ReadDiffusionKeys(const itk::MetaDataDictionary & dictionary, const std::string & fileName = "");

/** Raises an exception when the NRRD header `fileName` ends before a
 *  "data file:" line and before the empty line that ends an attached header:
 *  a detached header cut short. Files that are no NRRD header pass (their
 *  reader reports them). */
void
NHDR_CheckDetachedHeader(const std::string & fileName);

/** Unit directions and b-values nominal * |g|^2 of the raw gradients; a zero
 *  gradient gives the zero vector and 0, or nothing without `keepUnweighted`. */
void
NHDR_UnitGradientsAndBValues(const NHDRDiffusionKeys & keys, bool keepUnweighted, GradientListType & gradients,
                             BValueListType & bValues);

/** Reads the gradients and b-values of the diffusion keys of `dictionary`:
 *  unit directions, and b-values nominal * |g|^2 (the zero vector and 0 for an
 *  unweighted volume, which is left out unless `keepUnweighted`). Prints a
 *  summary line. Raises an exception without a nominal b-value or on a
 *  gradient value that is not three numbers. */
void
NHDR_GetGradientVectors(const itk::MetaDataDictionary & dictionary, GradientListType & gradients,
                        BValueListType & bValues, bool keepUnweighted);

/** The measurement frame stored in `dictionary`, or the identity (with a
 *  message) when there is none. Prints the frame when `print` is set. Raises
 *  an exception when it is not three vectors of three finite numbers
 *  (naming `fileName`, the header the dictionary comes from, when given). */
MeasurementFrameType
NHDR_GetMeasurementFrame(const itk::MetaDataDictionary & dictionary, bool print, const std::string & fileName = "");

/** The measurement frame stored in `dictionary`, quietly: false when there is
 *  none. Raises as `NHDR_GetMeasurementFrame` on a frame that is not three
 *  vectors of three finite numbers. */
bool
NHDR_FindMeasurementFrame(const itk::MetaDataDictionary & dictionary, MeasurementFrameType & frame,
                          const std::string & fileName = "");

/** Stores `frame` as the dictionary's measurement frame, replacing any. */
void
NHDR_SetMeasurementFrame(itk::MetaDataDictionary & dictionary, const MeasurementFrameType & frame);

/** M^-1 g. Raises an exception when the frame has no inverse or is not finite. */
GradientType
NHDR_ApplyMeasurementFrameToOneVector(const MeasurementFrameType & frame, const GradientType & g);

/** M^-1 g for every g, in order. */
GradientListType
NHDR_ApplyMeasurementFrameToVectorSet(const MeasurementFrameType & frame, const GradientListType & gradients);

/** The frame with each row mapped by the linear part of `transform`. */
MeasurementFrameType
NHDR_ApplyTransformToMeasurementFrame(const MeasurementFrameType &                     frame,
                                      const itk::AffineTransform<double, 3>::Pointer & transform);

/** \brief Takes the tensors of an image into world coordinates when its
 *  metadata carry a measurement frame M other than the identity: every tensor
 *  D becomes F D F^T with F = M^-1, the map that takes a gradient of the
 *  frame into the world (`NHDR_ApplyMeasurementFrameToOneVector`); the
 *  image's frame then reads as the identity. Returns whether the tensors were
 *  changed. Raises on a frame that is not finite or has no inverse, naming
 *  `fileName`. */
template<class TTensorImage>
bool
NHDR_TensorsToWorld(TTensorImage * image, const std::string & fileName)
{
  MeasurementFrameType frame;
  MeasurementFrameType identity;
  identity.SetIdentity();
  if (!NHDR_FindMeasurementFrame(image->GetMetaDataDictionary(), frame, fileName) || frame == identity)
  {
    return false;
  }
  // Column j of F is M^-1 e_j.
  double f[3][3];
  for (unsigned int j = 0; j < 3; ++j)
  {
    GradientType e(0.0, 0.0, 0.0);
    e[j] = 1.0;
    const GradientType column = NHDR_ApplyMeasurementFrameToOneVector(frame, e);
    for (unsigned int i = 0; i < 3; ++i)
    {
      f[i][j] = column[i];
    }
  }
  using ValueType = typename TTensorImage::PixelType::ValueType;
  itk::ImageRegionIterator<TTensorImage> it(image, image->GetBufferedRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    auto         t = it.Get();
    const double d[3][3] = { { t[0], t[1], t[2] }, { t[1], t[3], t[4] }, { t[2], t[4], t[5] } };
    double       fd[3][3];
    for (unsigned int i = 0; i < 3; ++i)
    {
      for (unsigned int j = 0; j < 3; ++j)
      {
        fd[i][j] = f[i][0] * d[0][j] + f[i][1] * d[1][j] + f[i][2] * d[2][j];
      }
    }
    const auto world = [&](unsigned int i, unsigned int j)
    { return static_cast<ValueType>(fd[i][0] * f[j][0] + fd[i][1] * f[j][1] + fd[i][2] * f[j][2]); };
    t[0] = world(0, 0);
    t[1] = world(0, 1);
    t[2] = world(0, 2);
    t[3] = world(1, 1);
    t[4] = world(1, 2);
    t[5] = world(2, 2);
    it.Set(t);
  }
  NHDR_SetMeasurementFrame(image->GetMetaDataDictionary(), identity);
  return true;
}

/** Writes a copy of the reference header `reference` to `output` with the data
 *  file list `fileNames` and, when `gradients` is not empty, a sizes line and
 *  gradient lines for the new gradients (written as given). The encoding
 *  becomes gzip when `compress` is set, raw otherwise; the line skip of gzip
 *  is the header length of the first data file (13 lines for the volume files
 *  ITK writes, 12 for one-byte samples), 13 when it cannot be read.
 *  On failure no output header is left behind. */
void
NHDR_CopyAndModifyHeader(const std::string & reference, const std::string & output,
                         const std::vector<std::string> & fileNames, const GradientListType & gradients, bool compress);

/** The same without new gradients: the reference's own volume count must
 *  match the number of file names. */
void
NHDR_CopyAndModifyHeader(const std::string & reference, const std::string & output,
                         const std::vector<std::string> & fileNames, bool compress);

/** The NRRD name of a sample type, empty for a type the header cannot hold.
 *  Integers are named by size and sign ("signed char", "int64", ...): the
 *  names "char" and "long" are not NRRD types. */
template<class T>
const char *
NHDR_SampleTypeName()
{
  if constexpr (std::is_same_v<T, float>)
  {
    return "float";
  }
  else if constexpr (std::is_same_v<T, double>)
  {
    return "double";
  }
  else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
  {
    constexpr bool isSigned = std::is_signed_v<T>;
    switch (sizeof(T))
    {
      case 1:
        return isSigned ? "signed char" : "unsigned char";
      case 2:
        return isSigned ? "short" : "unsigned short";
      case 4:
        return isSigned ? "int" : "unsigned int";
      case 8:
        return isSigned ? "int64" : "uint64";
    }
  }
  return "";
}

/** What the header writer needs of a series besides its component files. */
struct NHDRSeriesLayout
{
  unsigned long long       Sizes[4]{ 0, 0, 0, 0 };
  std::string              TypeName;
  double                   Directions[3][3]{}; // row i: the world step along axis i
  double                   Origin[3]{ 0, 0, 0 };
  GradientListType         Gradients;
  BValueListType           BValues;
  std::string              MeasurementFrame;
  bool                     Compress{ false };
  std::vector<std::string> DataFiles;
};

/** Writes the header text of a series as the target of `out`, whose
 *  component files `out` holds already (written to `GetPathFor` of their
 *  names). */
void
NHDR_WriteHeader(const OutputFile & out, const NHDRSeriesLayout & layout);

namespace nhdr_detail
{
/** An `OutputFile` for a header; a file that cannot be made at all raises
 *  `openError` (then the reason) at `location`. */
std::unique_ptr<OutputFile>
OpenOutput(const std::string & path, const char * openError, const char * location);
} // namespace nhdr_detail

/** \brief Writes a series: every component of `image` to a NRRD file of its
 *  own ("_%04d" after the base name), then a NRRD diffusion header with the
 *  extension nhdr that lists them, with the nominal b-value (the largest of
 *  `bValues`) and one gradient per volume scaled to squared length
 *  b / nominal. An empty `measurementFrame` writes the identity. Compressed
 *  volume files are reached past their own headers by the header's line skip
 *  (13 lines, 12 for one-byte samples).
 *
 *  The series is written all or nothing: the volume files first, the header
 *  last, nothing of it left when a file cannot be written (see `OutputFile`). */
template<class T, unsigned int VDimension>
void
NHDR_WriteFromVectorImage(const typename itk::VectorImage<T, VDimension>::Pointer & image,
                          const GradientListType & gradients, const BValueListType & bValues,
                          const std::string & fileName, bool compress, const std::string & measurementFrame)
{
  static_assert(VDimension == 3, "a diffusion header describes a three-dimensional series");
  if (gradients.size() != bValues.size())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               "The gradient vectors and the B-value list should have the same size.",
                               "NHDR_WriteFromVectorImage");
  }
  // A header whose gradient lines do not match its volumes cannot be read back.
  const unsigned int volumes = image->GetNumberOfComponentsPerPixel();
  if (gradients.empty() || gradients.size() != volumes)
  {
    std::ostringstream message;
    message << "Error. The series has " << volumes << " volumes but " << gradients.size()
            << " gradient vectors and b-values were given.";
    throw itk::ExceptionObject(__FILE__, __LINE__, message.str(), "NHDR_WriteFromVectorImage");
  }
  FileName headerName(fileName);
  headerName.setExtension("nhdr");
  NHDRSeriesLayout layout;
  layout.TypeName = NHDR_SampleTypeName<T>();
  if (layout.TypeName.empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Unknown file type", "");
  }

  const auto out =
    nhdr_detail::OpenOutput(headerName.getCompleteFilePath(), "Cannot open the NHDR file for writing", "");
  for (unsigned int i = 0; i < volumes; ++i)
  {
    const std::string name = ComponentFileName(headerName.getCompleteFilePath(), i);
    WriteImageFile(ExtractComponentOfVectorImage<T, VDimension>(image, static_cast<int>(i)).GetPointer(),
                   out->GetPathFor(FileName(name).getFileNameWithExt()), name, compress);
    layout.DataFiles.push_back(name);
  }

  const auto size = image->GetLargestPossibleRegion().GetSize();
  for (unsigned int i = 0; i < 3; ++i)
  {
    layout.Sizes[i] = size[i];
    layout.Origin[i] = image->GetOrigin()[i];
    for (unsigned int j = 0; j < 3; ++j)
    {
      layout.Directions[i][j] = image->GetSpacing()[i] * image->GetDirection()[j][i];
    }
  }
  layout.Sizes[3] = volumes;
  layout.Gradients = gradients;
  layout.BValues = bValues;
  layout.MeasurementFrame = measurementFrame;
  layout.Compress = compress;
  NHDR_WriteHeader(*out, layout);
  out->Commit();
}

} // namespace qel

#endif
