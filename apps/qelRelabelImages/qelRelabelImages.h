#ifndef qelRelabelImages_h
#define qelRelabelImages_h

#include <itkImage.h>
#include <itkLightObject.h>

#include <string>
#include <vector>

namespace qel
{

/** \brief Tool base of the relabelling program: the files, the two label
 *  lists and the value for voxels that match no label. */
class RelabelImagesBase : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RelabelImagesBase);

  using Self = RelabelImagesBase;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "RelabelImagesBase";
  }

  /** Relabels and writes; 0 on success. */
  virtual int
  Execute() = 0;

  std::string         m_Input1FileName;
  std::string         m_Input2FileName;
  std::string         m_OutputFileName;
  std::vector<double> m_InputLabels;
  std::vector<double> m_OutputLabels;
  double              m_NoMatchValue{ 0.0 };
  bool                m_UseNoMatchValue{ false };

protected:
  RelabelImagesBase() = default;
  ~RelabelImagesBase() override = default;

  /** Checks the label lists, with their messages; false when the run must
   *  stop (lists of different lengths). */
  bool
  CheckLabelLists() const;

  /** Prints the empty-name messages. */
  void
  ReportEmptyFileNames() const;
};

/** \brief Relabels a scalar image of VDimension dimensions and pixel type
 *  TPixel: voxels of the first image equal to an input label take the output
 *  label of the same position (the last match wins), the others the no-match
 *  value or the second image's voxel. Written on the second image's grid. */
template<unsigned int VDimension, class TPixel>
class RelabelImages : public RelabelImagesBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RelabelImages);

  using Self = RelabelImages;
  using Superclass = RelabelImagesBase;
  using Pointer = itk::SmartPointer<Self>;
  using ImageType = itk::Image<TPixel, VDimension>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  RelabelImages();
  ~RelabelImages() override;
};

} // namespace qel

// The 60 instantiations: the ten scalar types in 1 to 6 dimensions, in five
// units of two types.
#define QEL_RELABEL_IMAGES(prefix, T)                                                                                  \
  prefix template class qel::RelabelImages<1, T>;                                                                      \
  prefix template class qel::RelabelImages<2, T>;                                                                      \
  prefix template class qel::RelabelImages<3, T>;                                                                      \
  prefix template class qel::RelabelImages<4, T>;                                                                      \
  prefix template class qel::RelabelImages<5, T>;                                                                      \
  prefix template class qel::RelabelImages<6, T>

#ifndef QEL_RELABEL_IMAGES_INSTANTIATING
QEL_RELABEL_IMAGES(extern, unsigned char);
QEL_RELABEL_IMAGES(extern, signed char);
QEL_RELABEL_IMAGES(extern, unsigned short);
QEL_RELABEL_IMAGES(extern, short);
QEL_RELABEL_IMAGES(extern, unsigned int);
QEL_RELABEL_IMAGES(extern, int);
QEL_RELABEL_IMAGES(extern, unsigned long);
QEL_RELABEL_IMAGES(extern, long);
QEL_RELABEL_IMAGES(extern, float);
QEL_RELABEL_IMAGES(extern, double);
#endif

#endif
