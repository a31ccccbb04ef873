#ifndef qelMFMIO_h
#define qelMFMIO_h

#include <itkDOMNode.h>
#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkVectorImage.h>

#include <string>
#include <vector>

namespace qel
{

/** \brief A multi-fascicle model in memory: one tensor image per fascicle,
 *  the fractions (one weight per fascicle and voxel), and optionally the
 *  unweighted (b=0) image, the isotropic diffusivity and the gamma widths of
 *  the ORVANE model.
 *
 *  On disk the model is a set of images named by a small XML header, the
 *  "MFM file":
 *  \code
 *  <MFM>
 *    <B0 file="model_b0.nrrd"/>
 *    <Tensors><Tensor file="model_t0.nrrd"/><Tensor file="model_t1.nrrd"/></Tensors>
 *    <Fractions file="model_fractions.nrrd"/>
 *    <ORVANEGamma file="model_gamma.nrrd"/>
 *    <Diso file="model_unrestricted.nrrd"/>
 *  </MFM>
 *  \endcode
 *  Every element but "Tensors" is optional. Image paths are used as they
 *  stand: relative ones are relative to the working directory. */
class MFMIO
{
public:
  using TensorImageType = itk::Image<itk::DiffusionTensor3D<float>, 3>;
  using VectorImageType = itk::VectorImage<float, 3>;
  using ScalarImageType = itk::Image<float, 3>;

  MFMIO();
  ~MFMIO();
  MFMIO(const MFMIO &) = delete;
  MFMIO &
  operator=(const MFMIO &) = delete;

  std::vector<TensorImageType::Pointer> &
  getTensorImages()
  {
    return m_TensorImages;
  }
  VectorImageType::Pointer &
  getFractionsImage()
  {
    return m_FractionsImage;
  }
  VectorImageType::Pointer &
  getKappasImage()
  {
    return m_KappasImage;
  }
  ScalarImageType::Pointer &
  getB0Image()
  {
    return m_B0Image;
  }
  ScalarImageType::Pointer &
  getDisoImage()
  {
    return m_DisoImage;
  }

  unsigned int
  getNumberOfTensors() const
  {
    return static_cast<unsigned int>(m_TensorImages.size());
  }
  /** The i-th tensor image; std::out_of_range outside the list. */
  TensorImageType::Pointer
  getTensorImage(int i)
  {
    return m_TensorImages.at(static_cast<std::size_t>(i));
  }

  void
  addTensorImage(TensorImageType * image)
  {
    m_TensorImages.push_back(image);
  }
  void
  clearTensorImages()
  {
    m_TensorImages.clear();
  }
  void
  setFractionsImage(VectorImageType * image)
  {
    m_FractionsImage = image;
  }
  void
  setKappasImage(VectorImageType * image)
  {
    m_KappasImage = image;
  }
  void
  setB0Image(ScalarImageType * image)
  {
    m_B0Image = image;
  }
  void
  setDisoImage(ScalarImageType * image)
  {
    m_DisoImage = image;
  }

  /** Whether the fractions carry one component more than there are
   *  fascicles (the weight of free diffusion); false without fractions or
   *  without tensors. */
  bool
  freeDiffusion() const;

  /** An element of that name with attribute "file". */
  static itk::DOMNode::Pointer
  createXmlNode_SingleFile(const std::string & elementName, const std::string & fileName);
  /** An element "Tensors" with one child "Tensor" per file. */
  static itk::DOMNode::Pointer
  createXmlNode_Tensors(const std::vector<std::string> & fileNames);

  /** Writes the header of the images set, next to `fileName` with the
   *  extension "xml". The images are named after `fileName` with the suffixes
   *  "_b0", "_t0", "_t1", ..., "_fractions", "_gamma" and "_unrestricted";
   *  writing them under those names is the caller's part. */
  void
  WriteHeader(const std::string & fileName) const;

  /** Reads a header and the images it names. Errors raise ITK's
   *  exception; the images read before stay in the model. */
  void
  ReadXML(const std::string & fileName);

  /** A model from command-line arguments: a single header file (extension
   *  "mfm" or "xml", in any case), or tensor images with an optional
   *  fractions file and gamma file. Missing fractions are 1/n for n tensors,
   *  missing gammas 1e9, on the grid of the first tensor image. */
  void
  ReadFromCommandLine(const std::vector<std::string> & files, const std::string & fractionsFile,
                      const std::string & gammaFile);

  void
  loadTensors(itk::DOMNode * root);
  void
  loadFractions(itk::DOMNode * root);
  void
  loadB0(itk::DOMNode * root);
  void
  loadDiso(itk::DOMNode * root);
  void
  loadORVANE(itk::DOMNode * root);

private:
  std::vector<TensorImageType::Pointer> m_TensorImages;
  VectorImageType::Pointer              m_FractionsImage;
  VectorImageType::Pointer              m_KappasImage;
  ScalarImageType::Pointer              m_B0Image;
  ScalarImageType::Pointer              m_DisoImage;
};

} // namespace qel

#endif
