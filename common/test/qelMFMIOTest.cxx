/*
 * Checks how a model made of tensor, fraction, gamma, B0 and Diso images is described by an XML
 * header and read back, or put together from separate image files. The builders fill a small grid
 * with values that depend on voxel and component, so that swapped axes, components or files show
 * up as unequal values. The reading tests write the image files themselves, load them through
 * ReadXML or ReadFromCommandLine, and compare voxels and geometry exactly. The progress text on
 * standard output is compared too in several of them.
 */
#include "qelMFMIO.h"
#include "qelMFMUtils.h"
#include "qelTestUtils.h"

#include <itkDOMNodeXMLReader.h>
#include <itkDOMTextNode.h>
#include <itkImageFileWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

namespace
{

using qel::MFMIO;
using qel::testing::TemporaryDirectory;
using TensorImageType = MFMIO::TensorImageType;
using VectorImageType = MFMIO::VectorImageType;
using ScalarImageType = MFMIO::ScalarImageType;

// Twelve voxels. The sizes stay below 10, which the decimal voxel code relies on to be unique.
const TensorImageType::SizeType gridSize = { { 3, 2, 2 } };

// Spacing, origin and direction all differ from ITK's defaults, so a reader or writer that loses
// one of them is noticed. The direction swaps x and y and flips z, which keeps its determinant at
// +1. For example, index (1, 0, 0) lies at (-10, 4 + 2, 7.5) = (-10, 6, 7.5).
template<class TImage>
void
SetGeometry(TImage * image)
{
  const double spacing[3] = { 2.0, 1.5, 3.0 };
  const double origin[3] = { -10.0, 4.0, 7.5 };
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  typename TImage::DirectionType direction;
  direction.Fill(0.0);
  direction[0][1] = 1.0;
  direction[1][0] = 1.0;
  direction[2][2] = -1.0;
  image->SetDirection(direction);
}

// Voxel code 100 z + 10 y + x, distinct in every voxel of the grid.
float
Code(const itk::Index<3> & idx)
{
  // Index (2, 1, 1) gives 100 + 10 + 2 = 112, the largest code in the grid.
  return static_cast<float>(100 * idx[2] + 10 * idx[1] + idx[0]);
}

// Tensor of fascicle f: component c holds f + c / 8 + voxel code.
TensorImageType::Pointer
MakeTensors(int fascicle)
{
  auto image = qel::testing::MakeImage<TensorImageType>(gridSize,
                                                        [fascicle](const itk::Index<3> & idx)
                                                        {
                                                          itk::DiffusionTensor3D<float> t;
                                                          for (unsigned int c = 0; c < 6; ++c)
                                                          {
                                                            // Steps of 1/8 are exact in float, so the images can
                                                            // be compared with == and no tolerance. Component 2
                                                            // of fascicle 1 at voxel (2, 1, 0) is 1 + 0.25 + 12
                                                            // = 13.25.
                                                            t[c] = fascicle + c / 8.0f + Code(idx);
                                                          }
                                                          return t;
                                                        });
  SetGeometry(image.GetPointer());
  return image;
}

// Component c holds base + c + voxel code.
VectorImageType::Pointer
MakeVectors(unsigned int components, float base)
{
  auto image = VectorImageType::New();
  image->SetRegions(gridSize);
  // Must come before Allocate, which sizes the buffer as voxels times components: 12 * 3 = 36
  // floats for three components.
  image->SetNumberOfComponentsPerPixel(components);
  image->Allocate();
  SetGeometry(image.GetPointer());
  itk::ImageRegionIterator<VectorImageType> it(image, image->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    // The pixel type has no fixed length, so each pixel value is built with the component count of
    // the image.
    VectorImageType::PixelType v(components);
    for (unsigned int c = 0; c < components; ++c)
    {
      v[c] = base + c + Code(it.GetIndex());
    }
    it.Set(v);
  }
  return image;
}

// Each voxel holds base + voxel code: with base 300, voxel (1, 1, 0) is 311. Different bases keep
// images of the same type apart.
ScalarImageType::Pointer
MakeScalars(float base)
{
  auto image =
    qel::testing::MakeImage<ScalarImageType>(gridSize, [base](const itk::Index<3> & idx) { return base + Code(idx); });
  SetGeometry(image.GetPointer());
  return image;
}

// The file format follows from the extension of the name. A failed write throws from Update, so a
// test cannot go on with a file that was not written.
template<class TImage>
void
WriteImage(const TImage * image, const std::string & fileName)
{
  auto writer = itk::ImageFileWriter<TImage>::New();
  writer->SetInput(image);
  writer->SetFileName(fileName);
  writer->Update();
}

// Compares exactly, without a tolerance, and reports all the properties that differ and not just
// the first.
void
ExpectSameGeometry(const itk::ImageBase<3> * a, const itk::ImageBase<3> * b)
{
  EXPECT_EQ(a->GetLargestPossibleRegion(), b->GetLargestPossibleRegion());
  EXPECT_EQ(a->GetSpacing(), b->GetSpacing());
  EXPECT_EQ(a->GetOrigin(), b->GetOrigin());
  EXPECT_EQ(a->GetDirection(), b->GetDirection());
}

// The ASSERT macros leave this helper at the first failure, so a wrong image gives one voxel
// message and not one per voxel. They do not end the calling test, which goes on with its next
// line.
template<class TImage>
void
ExpectSameImage(const TImage * actual, const TImage * expected)
{
  ASSERT_NE(actual, nullptr);
  ExpectSameGeometry(actual, expected);
  itk::ImageRegionConstIterator<TImage> a(actual, actual->GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<TImage> e(expected, expected->GetLargestPossibleRegion());
  for (; !e.IsAtEnd(); ++a, ++e)
  {
    // The index is printed because the values alone do not say where in the grid the images part.
    ASSERT_EQ(a.Get(), e.Get()) << "at " << e.GetIndex();
  }
}

// Every element of an XML file below the root, in document order, as
// "name file" (or "name" without a file attribute).
std::vector<std::string>
Elements(const std::string & xmlFile, std::string & rootName)
{
  auto reader = itk::DOMNodeXMLReader::New();
  reader->SetFileName(xmlFile);
  reader->Update();
  rootName = reader->GetOutput()->GetName();
  std::vector<std::string>                  found;
  // A std::function, since a plain lambda cannot call itself by name. It is captured by reference,
  // which is fine because it is used just while this function runs.
  std::function<void(const itk::DOMNode *)> walk = [&](const itk::DOMNode * node)
  {
    for (itk::DOMNode::SizeType i = 0; i < node->GetNumberOfChildren(); ++i)
    {
      const itk::DOMNode * child = node->GetChild(static_cast<itk::DOMNode::IdentifierType>(i));
      // Text between elements, such as a line break, is a child node too. It is skipped so that
      // the layout of the XML does not affect the list.
      if (dynamic_cast<const itk::DOMTextNode *>(child) == nullptr)
      {
        // An element is listed before its children, so "Tensors" stands ahead of the "Tensor"
        // entries it contains.
        found.push_back(child->GetName() + (child->HasAttribute("file") ? " " + child->GetAttribute("file") : ""));
        walk(child);
      }
    }
  };
  walk(reader->GetOutput());
  return found;
}

void
WriteText(const std::string & path, const std::string & text)
{
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path) << text;
}

TEST(MFMIO, HeaderNamesTheImagesSet)
{
  TemporaryDirectory dir;
  std::filesystem::create_directory(dir.File("out"));
  const std::string out = dir.File("out/");

  MFMIO two;
  two.addTensorImage(MakeTensors(0));
  two.addTensorImage(MakeTensors(1));
  two.setFractionsImage(MakeVectors(2, 0.0f));
  // The argument is an image name, not the header's name: the header goes to model.xml, and the
  // images are named from the base, a suffix and the given extension, as in model_t0.nrrd.
  two.WriteHeader(out + "model.nrrd");
  std::string root;
  EXPECT_EQ(Elements(out + "model.xml", root),
            (std::vector<std::string>{ "Tensors", "Tensor " + out + "model_t0.nrrd", "Tensor " + out + "model_t1.nrrd",
                                       "Fractions " + out + "model_fractions.nrrd" }));
  EXPECT_EQ(root, "MFM");

  // Sets all the kinds of image, with B0 after the tensors, although the header lists B0 first.
  // The double extension .nii.gz must be carried over whole. The gammas appear as element
  // ORVANEGamma with suffix _gamma, and Diso has the suffix _unrestricted.
  MFMIO all;
  all.addTensorImage(MakeTensors(0));
  all.setFractionsImage(MakeVectors(1, 0.0f));
  all.setKappasImage(MakeVectors(1, 0.0f));
  all.setB0Image(MakeScalars(0.0f));
  all.setDisoImage(MakeScalars(0.0f));
  all.WriteHeader(out + "model.nii.gz");
  EXPECT_EQ(Elements(out + "model.xml", root),
            (std::vector<std::string>{ "B0 " + out + "model_b0.nii.gz", "Tensors", "Tensor " + out + "model_t0.nii.gz",
                                       "Fractions " + out + "model_fractions.nii.gz",
                                       "ORVANEGamma " + out + "model_gamma.nii.gz",
                                       "Diso " + out + "model_unrestricted.nii.gz" }));

  // A model without images still gets a Tensors element, with nothing inside.
  MFMIO empty;
  empty.WriteHeader(out + "none.nrrd");
  EXPECT_EQ(Elements(out + "none.xml", root), std::vector<std::string>{ "Tensors" });

  // Characters that XML reserves stand escaped in the header and read back.
  const std::string odd = dir.File("R&D \"1\" <a>'b'/");
  std::filesystem::create_directory(odd);
  two.WriteHeader(odd + "model.nrrd");
  EXPECT_EQ(Elements(odd + "model.xml", root),
            (std::vector<std::string>{ "Tensors", "Tensor " + odd + "model_t0.nrrd", "Tensor " + odd + "model_t1.nrrd",
                                       "Fractions " + odd + "model_fractions.nrrd" }));
}

TEST(MFMIO, ModelReadsBackFromItsHeader)
{
  TemporaryDirectory dir;
  const std::string  base = dir.File("model");
  MFMIO              model;
  model.addTensorImage(MakeTensors(0));
  model.addTensorImage(MakeTensors(1));
  model.setFractionsImage(MakeVectors(3, 0.25f));
  model.setKappasImage(MakeVectors(2, 7.0f));
  model.setB0Image(MakeScalars(300.0f));
  model.setDisoImage(MakeScalars(0.003f));
  // Writes the header; the image files are written separately below. Their suffixes must match the
  // names the header gives, or the read further down fails.
  model.WriteHeader(base + ".nrrd");
  WriteImage(model.getTensorImage(0).GetPointer(), base + "_t0.nrrd");
  WriteImage(model.getTensorImage(1).GetPointer(), base + "_t1.nrrd");
  WriteImage(model.getFractionsImage().GetPointer(), base + "_fractions.nrrd");
  WriteImage(model.getKappasImage().GetPointer(), base + "_gamma.nrrd");
  WriteImage(model.getB0Image().GetPointer(), base + "_b0.nrrd");
  WriteImage(model.getDisoImage().GetPointer(), base + "_unrestricted.nrrd");

  MFMIO read;
  // Google Test allows one capture of standard output at a time, so each CaptureStdout needs its
  // GetCapturedStdout before the next one starts.
  testing::internal::CaptureStdout();
  read.ReadXML(base + ".xml");
  // The expected order is that of loading, which is not the order of the header: there B0 stands
  // first, while here it follows the tensors and fractions, and the gammas come last.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "- Loading " + base + ".xml\n" +                                         //
              "  - Loading the tensor file(s)...\n" +                                //
              "    " + base + "_t0.nrrd\n" +                                         //
              "    " + base + "_t1.nrrd\n" +                                         //
              "  - Loading the fractions from <" + base + "_fractions.nrrd>\n" +     //
              "  - Loading the B=0 image from <" + base + "_b0.nrrd>\n" +            //
              "  - Loading the Diso image from <" + base + "_unrestricted.nrrd>\n" + //
              "  - Loading the Gamma Width image (ORVANE) from <" + base + "_gamma.nrrd>\n");
  // Ends the test on a wrong count, since getTensorImage throws for an index that is not there.
  ASSERT_EQ(read.getNumberOfTensors(), 2u);
  ExpectSameImage(read.getTensorImage(0).GetPointer(), model.getTensorImage(0).GetPointer());
  ExpectSameImage(read.getTensorImage(1).GetPointer(), model.getTensorImage(1).GetPointer());
  ExpectSameImage(read.getFractionsImage().GetPointer(), model.getFractionsImage().GetPointer());
  ExpectSameImage(read.getKappasImage().GetPointer(), model.getKappasImage().GetPointer());
  ExpectSameImage(read.getB0Image().GetPointer(), model.getB0Image().GetPointer());
  ExpectSameImage(read.getDisoImage().GetPointer(), model.getDisoImage().GetPointer());
  EXPECT_TRUE(read.freeDiffusion()) << "3 fractions for 2 tensors";

  // A single argument with the extension mfm, in any case, is a header too.
  std::filesystem::copy_file(base + ".xml", base + ".MFM");
  MFMIO fromCommandLine;
  testing::internal::CaptureStdout();
  fromCommandLine.ReadFromCommandLine({ base + ".MFM" }, "", "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fromCommandLine.getNumberOfTensors(), 2u);
  // The header's gammas must arrive here, not the constant 1e9 that a model built from tensor
  // files alone gets.
  ExpectSameImage(fromCommandLine.getKappasImage().GetPointer(), model.getKappasImage().GetPointer());
}

// Headers written by hand: tensor elements of any name, optional elements
// left out, a wrong root, a missing image.
TEST(MFMIO, HandWrittenHeaders)
{
  TemporaryDirectory dir;
  WriteImage(MakeTensors(0).GetPointer(), dir.File("a.nrrd"));
  WriteImage(MakeTensors(1).GetPointer(), dir.File("b.nrrd"));
  WriteImage(MakeVectors(2, 0.0f).GetPointer(), dir.File("f.nrrd"));

  // The children of Tensors are taken by their file attribute, whatever their name, and in
  // document order. The line break between the two is a text node that must not count as a tensor.
  WriteText(dir.File("any.xml"), "<MFM><Tensors><Fascicle file=\"" + dir.File("a.nrrd") + "\"/>\n  <T file=\"" +
                                   dir.File("b.nrrd") + "\"/></Tensors></MFM>");
  MFMIO any;
  testing::internal::CaptureStdout();
  any.ReadXML(dir.File("any.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "- Loading " + dir.File("any.xml") +
                                                      "\n  - Loading the tensor file(s)...\n    " + dir.File("a.nrrd") +
                                                      "\n    " + dir.File("b.nrrd") + "\n");
  ASSERT_EQ(any.getNumberOfTensors(), 2u);
  ExpectSameImage(any.getTensorImage(1).GetPointer(), MakeTensors(1).GetPointer());
  // An element left out of the header leaves its image pointer null; no default fractions are made
  // when reading a header.
  EXPECT_FALSE(any.getFractionsImage());

  // The Tensors element may be missing as well. The model then has two fractions and no tensors,
  // which does not count as free diffusion.
  WriteText(dir.File("fractions.xml"), "<MFM><Fractions file=\"" + dir.File("f.nrrd") + "\"/></MFM>");
  MFMIO fractionsOnly;
  testing::internal::CaptureStdout();
  fractionsOnly.ReadXML(dir.File("fractions.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "- Loading " + dir.File("fractions.xml") +
                                                      "\n  - Loading the fractions from <" + dir.File("f.nrrd") +
                                                      ">\n");
  EXPECT_EQ(fractionsOnly.getNumberOfTensors(), 0u);
  EXPECT_FALSE(fractionsOnly.freeDiffusion()) << "no tensors";

  WriteText(dir.File("other.xml"), "<Model><Tensors/></Model>");
  MFMIO other;
  testing::internal::CaptureStdout();
  // Caught by hand and not with EXPECT_THROW because the description is part of what is checked.
  try
  {
    other.ReadXML(dir.File("other.xml"));
    ADD_FAILURE() << "a header whose root is not MFM is refused";
  }
  catch (const itk::ExceptionObject & e)
  {
    EXPECT_STREQ(e.GetDescription(), "Invalid XML/MFM file.");
  }
  // The text is not needed, but the capture has to end before the next one can start, also after
  // an exception.
  testing::internal::GetCapturedStdout();

  WriteText(dir.File("missing.xml"), "<MFM><Tensors><Tensor file=\"" + dir.File("a.nrrd") +
                                       "\"/></Tensors><Fractions file=\"" + dir.File("none.nrrd") + "\"/></MFM>");
  MFMIO missing;
  testing::internal::CaptureStdout();
  EXPECT_THROW(missing.ReadXML(dir.File("missing.xml")), itk::ExceptionObject);
  testing::internal::GetCapturedStdout();
  // The tensor is loaded before the missing fractions file is met, and the failed read does not
  // undo it. A caller that catches the exception is left with a partly filled model.
  EXPECT_EQ(missing.getNumberOfTensors(), 1u) << "images read before the error stay";
  testing::internal::CaptureStdout();
  EXPECT_THROW(missing.ReadXML(dir.File("nonexistent.xml")), itk::ExceptionObject);
  testing::internal::GetCapturedStdout();
}

TEST(MFMIO, DefaultFractionsAndGammasFromTensorFiles)
{
  TemporaryDirectory       dir;
  std::vector<std::string> files;
  for (int f = 0; f < 3; ++f)
  {
    // Three files, t0.nrrd to t2.nrrd; the cases below use the first one or all three.
    files.push_back(dir.File("t" + std::to_string(f) + ".nrrd"));
    WriteImage(MakeTensors(f).GetPointer(), files.back());
  }
  struct Case
  {
    std::size_t tensors;
    float       fraction;
  };
  // Without a fractions file the tensors share the weight equally, 1 / n each. The expected third
  // is computed in double and then rounded to float, as the comparison is exact.
  for (const Case & c : { Case{ 1, 1.0f }, Case{ 3, static_cast<float>(1.0 / 3.0) } })
  {
    SCOPED_TRACE(c.tensors);
    MFMIO model;
    model.ReadFromCommandLine(std::vector<std::string>(files.begin(), files.begin() + c.tensors), "", "");
    ASSERT_EQ(model.getNumberOfTensors(), c.tensors);
    // The last tensor is compared, so files loaded in a different order would be noticed when
    // there are three.
    ExpectSameImage(model.getTensorImage(static_cast<int>(c.tensors) - 1).GetPointer(),
                    MakeTensors(static_cast<int>(c.tensors) - 1).GetPointer());
    for (const VectorImageType * image :
         { model.getFractionsImage().GetPointer(), model.getKappasImage().GetPointer() })
    {
      ASSERT_NE(image, nullptr);
      // The default images take their grid from the tensor images, including the spacing, origin
      // and direction set by SetGeometry, and have one component per tensor.
      ExpectSameGeometry(image, model.getTensorImage(0));
      EXPECT_EQ(image->GetNumberOfComponentsPerPixel(), c.tensors);
    }
    // The last voxel of the 3 x 2 x 2 grid, so a fill that stops early would be caught.
    const VectorImageType::IndexType last = { { 2, 1, 1 } };
    for (unsigned int k = 0; k < c.tensors; ++k)
    {
      EXPECT_EQ(model.getFractionsImage()->GetPixel(last)[k], c.fraction);
      EXPECT_EQ(model.getKappasImage()->GetPixel(last)[k], 1e9f);
    }
  }

  // Without tensor images there is no grid for the default images.
  MFMIO none;
  EXPECT_THROW(none.ReadFromCommandLine({}, "", ""), itk::ExceptionObject);
}

// Fractions (and gammas) from a 4-D scalar image of one volume per fascicle.
TEST(MFMIO, FractionsFromFourDimensionalImage)
{
  TemporaryDirectory dir;
  using Image4Type = itk::Image<float, 4>;
  // The fourth size is the number of volumes, 3, which becomes the number of components of the
  // vector image.
  const Image4Type::SizeType size4 = { { 3, 2, 2, 3 } };
  auto                       volumes = Image4Type::New();
  volumes->SetRegions(size4);
  volumes->Allocate();
  itk::ImageRegionIterator<Image4Type> it(volumes, volumes->GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    const auto idx = it.GetIndex();
    // Volume v holds what component v of MakeVectors(3, 0.5f) holds, so the two can be compared
    // directly. In volume 2, voxel (1, 1, 0) is 0.5 + 2 + 11 = 13.5.
    it.Set(0.5f + idx[3] + Code({ { idx[0], idx[1], idx[2] } }));
  }
  WriteImage(volumes.GetPointer(), dir.File("fractions4d.nrrd"));
  WriteImage(MakeVectors(3, 0.5f).GetPointer(), dir.File("fractions3d.nrrd"));
  WriteImage(MakeTensors(0).GetPointer(), dir.File("t0.nrrd"));
  WriteImage(MakeTensors(1).GetPointer(), dir.File("t1.nrrd"));

  MFMIO model;
  // The fractions come from the 4-D file and the gammas from a 3-D vector file, so both layouts
  // pass through one call.
  model.ReadFromCommandLine({ dir.File("t0.nrrd"), dir.File("t1.nrrd") }, dir.File("fractions4d.nrrd"),
                            dir.File("fractions3d.nrrd"));
  // Same values, the default geometry of the 4-D image
  auto                         expected = MakeVectors(3, 0.5f);
  // MakeVectors gives its image the test geometry, but the 4-D image never had one set. The
  // expected image is therefore put back to unit spacing, zero origin and identity direction; the
  // result must not borrow the tensors' geometry.
  VectorImageType::SpacingType ones;
  ones.Fill(1.0);
  VectorImageType::PointType zero;
  zero.Fill(0.0);
  expected->SetSpacing(ones);
  expected->SetOrigin(zero);
  expected->SetDirection(VectorImageType::DirectionType::GetIdentity());
  ExpectSameImage(model.getFractionsImage().GetPointer(), expected.GetPointer());
  // The gammas keep the test geometry of their own 3-D file, unlike the fractions above.
  ExpectSameImage(model.getKappasImage().GetPointer(), MakeVectors(3, 0.5f).GetPointer());
  EXPECT_TRUE(model.freeDiffusion()) << "3 fractions for 2 tensors";
}

TEST(MFMIO, FractionsFilesThatCannotBeOpened)
{
  TemporaryDirectory dir;
  WriteImage(MakeScalars(0.0f).GetPointer(), dir.File("scalar.nrrd"));
  struct Case
  {
    std::string file;
    std::string description;
  };
  // A readable 3-D scalar image is refused for its pixel type, while a missing file fails earlier,
  // when no reader is found for it. The messages differ, so the text tells the two apart.
  for (const Case & c : { Case{ dir.File("scalar.nrrd"),
                                "Can't open the fractions file <" + dir.File("scalar.nrrd") + ">: Invalid pixel type" },
                          Case{ dir.File("missing.nrrd"), "Can't make image IO for image <" + dir.File("missing.nrrd") +
                                                            ">. Possibly an unsupported type." } })
  {
    SCOPED_TRACE(c.file);
    try
    {
      qel::MFM_OpenFractionsImageAsVectorImage<double>(c.file);
      // Without this line a call that does not throw would pass unnoticed.
      ADD_FAILURE() << "no exception";
    }
    catch (const itk::ExceptionObject & e)
    {
      EXPECT_EQ(e.GetDescription(), c.description);
      EXPECT_STREQ(e.GetLocation(), "Unknown");
    }
  }
}

TEST(MFMIO, FreeDiffusionAndTensorIndex)
{
  struct Case
  {
    int          tensors;
    unsigned int components; // 0: no fractions image
    bool         free;
  };
  // Diffusion is free when there are at least two tensors and more fractions than tensors. So 2
  // tensors with 3 fractions and 3 with 7 qualify, while 1 tensor with 4 fractions does not, nor
  // does a model without a fractions image.
  for (const Case & c : { Case{ 2, 3, true }, Case{ 2, 2, false }, Case{ 1, 1, false }, Case{ 1, 4, false },
                          Case{ 3, 0, false }, Case{ 3, 7, true } })
  {
    SCOPED_TRACE(testing::Message() << c.tensors << " tensors, " << c.components << " fractions");
    MFMIO model;
    for (int t = 0; t < c.tensors; ++t)
    {
      model.addTensorImage(MakeTensors(t));
    }
    if (c.components > 0)
    {
      model.setFractionsImage(MakeVectors(c.components, 0.0f));
    }
    EXPECT_EQ(model.freeDiffusion(), c.free);
    // Valid indices run from 0 to the number of tensors minus one. The count itself and -1 are the
    // nearest ones outside, and both must throw.
    EXPECT_THROW(model.getTensorImage(c.tensors), std::out_of_range);
    EXPECT_THROW(model.getTensorImage(-1), std::out_of_range);
  }
}

} // namespace
