/*
 * Fills a set of tensor, fraction, gamma, B0 and Diso images, either from an XML header naming
 * their files or from files listed on the command line, and writes such a header back.
 * ReadFromCommandLine is the broader entry: a single XML or MFM file goes to ReadXML, whose
 * loaders each fill one member, and otherwise missing fractions and gamma are replaced by constant
 * images on the first tensor's grid. WriteHeader records file names only, derived from the
 * header's own name by suffix; it does not write the images themselves.
 */
#include "qelMFMIO.h"

#include "qelFileName.h"
#include "qelMFMUtils.h"
#include "qelOutputFile.h"
#include "qelReadImage.h"

#include <itkDOMNodeXMLReader.h>
#include <itkDOMNodeXMLWriter.h>
#include <itkDOMTextNode.h>
#include <itkImageFileReader.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace qel
{

namespace
{

constexpr const char * SourceFile = "common/include/qelMFMIO";

// A vector image on the grid of `grid`, every component of every voxel set to `value`.
MFMIO::VectorImageType::Pointer
ConstantVectorImage(const MFMIO::TensorImageType * grid, unsigned int components, float value)
{
  auto image = MFMIO::VectorImageType::New();
  image->SetRegions(grid->GetLargestPossibleRegion());
  image->SetSpacing(grid->GetSpacing());
  image->SetOrigin(grid->GetOrigin());
  image->SetDirection(grid->GetDirection());
  // The component count must be set before Allocate, which sizes the buffer as voxels times
  // components. The fill pixel must have the same length.
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  MFMIO::VectorImageType::PixelType pixel(components);
  pixel.Fill(value);
  image->FillBuffer(pixel);
  return image;
}

// Text as it must stand in an XML attribute value: ITK's XML writer
// writes attribute values unchanged.
std::string
EscapedForXML(const std::string & text)
{
  // One pass over the input, so the ampersands of inserted entities are not escaped again: "a&b"
  // becomes "a&amp;b". A single quote may stand unchanged inside a double-quoted value.
  std::string escaped;
  for (const char c : text)
  {
    switch (c)
    {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Reads the image named by the first child of `root` called `element` into
// `image`, announced as `what`; nothing when there is no such child.
template<class TImage>
void
LoadElement(itk::DOMNode * root, const std::string & element, const char * what, typename TImage::Pointer & image)
{
  const itk::DOMNode * node = root->GetChild(element);
  // A missing element is no error: the image keeps whatever it held before.
  if (node == nullptr)
  {
    return;
  }
  const std::string file = node->GetAttribute("file");
  std::cout << "  - Loading " << what << " from <" << file << ">" << std::endl;
  // The name is used as written in the XML; it is not joined to the directory of the XML file
  // here.
  image = ReadImage<TImage>(file);
}

} // namespace

MFMIO::MFMIO() = default;

MFMIO::~MFMIO() = default;

// True when the fractions hold one component beyond a multiple of the tensor count. With 3
// tensors, 4 components give 4 % 3 = 1 and true, while 3 give 0 and false. The test for an empty
// tensor list also prevents a modulo by zero.
bool
MFMIO::freeDiffusion() const
{
  if (!m_FractionsImage || m_TensorImages.empty())
  {
    return false;
  }
  return m_FractionsImage->GetNumberOfComponentsPerPixel() % m_TensorImages.size() == 1;
}

// Stores the name unchanged, so the caller must have escaped it. The "file" attribute is the one
// the loaders read back.
itk::DOMNode::Pointer
MFMIO::createXmlNode_SingleFile(const std::string & elementName, const std::string & fileName)
{
  auto        node = itk::DOMNode::New();
  std::string name = elementName;
  node->SetName(name);
  node->SetAttribute("file", fileName);
  return node;
}

// The order of the children is the only record of the tensor order, and loadTensors relies on it
// to restore the same indices.
itk::DOMNode::Pointer
MFMIO::createXmlNode_Tensors(const std::vector<std::string> & fileNames)
{
  auto        node = itk::DOMNode::New();
  std::string name = "Tensors";
  node->SetName(name);
  for (const std::string & fileName : fileNames)
  {
    node->AddChildAtEnd(createXmlNode_SingleFile("Tensor", fileName));
  }
  return node;
}

void
MFMIO::WriteHeader(const std::string & fileName) const
{
  const FileName name(fileName);
  // Every name passes through this lambda, so no unescaped path reaches an attribute.
  const auto     file = [&name](const std::string & suffix)
  { return EscapedForXML(name.getCompleteFilePath_WithSufix(suffix)); };
  auto        root = itk::DOMNode::New();
  std::string rootName = "MFM";
  root->SetName(rootName);

  // Optional images get an element only when present, matching the loaders, which skip absent
  // ones. The Tensors element is written even when it has no children.
  if (m_B0Image)
  {
    root->AddChildAtEnd(createXmlNode_SingleFile("B0", file("_b0")));
  }
  std::vector<std::string> tensorFiles;
  for (std::size_t i = 0; i < m_TensorImages.size(); ++i)
  {
    // Suffixes count from 0, so two tensors are named with "_t0" and "_t1". Whatever saves the
    // images must use the same suffixes as this method.
    tensorFiles.push_back(file("_t" + std::to_string(i)));
  }
  root->AddChildAtEnd(createXmlNode_Tensors(tensorFiles));
  if (m_FractionsImage)
  {
    root->AddChildAtEnd(createXmlNode_SingleFile("Fractions", file("_fractions")));
  }
  if (m_KappasImage)
  {
    root->AddChildAtEnd(createXmlNode_SingleFile("ORVANEGamma", file("_gamma")));
  }
  if (m_DisoImage)
  {
    root->AddChildAtEnd(createXmlNode_SingleFile("Diso", file("_unrestricted")));
  }

  auto writer = itk::DOMNodeXMLWriter::New();
  writer->SetInput(root);
  OutputStream out(name.getWithNewExtension("xml"));
  writer->Update(out);
  // Reached only when the writer has finished without throwing.
  out.Commit();
}

void
MFMIO::ReadXML(const std::string & fileName)
{
  std::cout << "- Loading " << fileName << std::endl;
  auto reader = itk::DOMNodeXMLReader::New();
  reader->SetFileName(fileName);
  reader->Update();
  // This smart pointer keeps the node tree alive while the loaders work on raw pointers into it.
  itk::DOMNode::Pointer root = reader->GetOutput();
  if (root->GetName() != "MFM")
  {
    throw itk::ExceptionObject(SourceFile, __LINE__, "Invalid XML/MFM file.", ITK_LOCATION);
  }
  loadTensors(root);
  loadFractions(root);
  loadB0(root);
  loadDiso(root);
  loadORVANE(root);
}

void
MFMIO::loadTensors(itk::DOMNode * root)
{
  itk::DOMNode * tensors = root->GetChild("Tensors");
  if (tensors == nullptr)
  {
    return;
  }
  std::cout << "  - Loading the tensor file(s)..." << std::endl;
  for (itk::DOMNode::SizeType i = 0; i < tensors->GetNumberOfChildren(); ++i)
  {
    itk::DOMNode * element = tensors->GetChild(static_cast<itk::DOMNode::IdentifierType>(i));
    // Text inside the Tensors element is a child node too and names no file. Any other child is
    // taken as a tensor, whatever its element name.
    if (dynamic_cast<itk::DOMTextNode *>(element) != nullptr)
    {
      continue;
    }
    const std::string file = element->GetAttribute("file");
    std::cout << "    " << file << std::endl;
    // Appends to the tensors already held, whereas the other loaders replace their image.
    m_TensorImages.push_back(ReadImage<TensorImageType>(file));
  }
}

void
MFMIO::loadFractions(itk::DOMNode * root)
{
  LoadElement<VectorImageType>(root, "Fractions", "the fractions", m_FractionsImage);
}

void
MFMIO::loadB0(itk::DOMNode * root)
{
  LoadElement<ScalarImageType>(root, "B0", "the B=0 image", m_B0Image);
}

void
MFMIO::loadDiso(itk::DOMNode * root)
{
  LoadElement<ScalarImageType>(root, "Diso", "the Diso image", m_DisoImage);
}

void
MFMIO::loadORVANE(itk::DOMNode * root)
{
  LoadElement<VectorImageType>(root, "ORVANEGamma", "the Gamma Width image (ORVANE)", m_KappasImage);
}

void
MFMIO::ReadFromCommandLine(const std::vector<std::string> & files, const std::string & fractionsFile,
                           const std::string & gammaFile)
{
  // With a header file the method returns early, so the fractions and gamma arguments are ignored.
  // The extension is compared in lower case and without a dot.
  if (files.size() == 1)
  {
    std::string extension = FileName(files[0]).getExtension();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "mfm" || extension == "xml")
    {
      ReadXML(files[0]);
      return;
    }
  }

  MFM_LoadTensors<TensorImageType>(files, m_TensorImages);
  // A default image needs a tensor for its grid, and the default fraction divides by the tensor
  // count. When both files are given, neither is needed and an empty list passes.
  if ((fractionsFile.empty() || gammaFile.empty()) && m_TensorImages.empty())
  {
    throw itk::ExceptionObject(SourceFile, __LINE__,
                               "Error. No tensor image to take the grid of the default fractions or gamma image from.",
                               ITK_LOCATION);
  }
  const auto numberOfTensors = static_cast<unsigned int>(m_TensorImages.size());

  if (!fractionsFile.empty())
  {
    m_FractionsImage = MFM_OpenFractionsImageAsVectorImage<float>(fractionsFile);
  }
  else
  {
    // Equal shares that add up to 1: four tensors give four components of 0.25 in every voxel. As
    // the component count equals the tensor count, freeDiffusion() is false for this default.
    m_FractionsImage =
      ConstantVectorImage(m_TensorImages[0], numberOfTensors, static_cast<float>(1.0 / numberOfTensors));
  }

  if (!gammaFile.empty())
  {
    m_KappasImage = MFM_OpenFractionsImageAsVectorImage<float>(gammaFile);
  }
  else
  {
    // One gamma component per tensor, the same constant in every voxel.
    m_KappasImage = ConstantVectorImage(m_TensorImages[0], numberOfTensors, 1e9f);
  }
}

} // namespace qel
