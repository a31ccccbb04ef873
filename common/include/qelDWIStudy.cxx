/*
 * Finds, reads and checks the gradient and b-value text files that accompany a four-dimensional
 * image, and reorients vector images as raw bytes. The reader looks up each file, splits its lines
 * into numbers, then tests that they are finite and that both lists have the same length. Each
 * failure it detects leaves as an ITK exception, at which point the output lists may already be
 * partly filled. None of this depends on the sample type, so the class template can call it from
 * each instantiation.
 */
#include "qelDWIStudy.h"
#include "qelFileName.h"
#include "qelFileUtil.h"
#include "qelOrientImage.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qel
{

namespace
{

[[noreturn]] void
fail(const std::string & description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "");
}

bool
isNumberToken(const std::string & token)
{
  // Only the characters are tested. "1e-3" passes, while "nan", "inf" and "1E3" are refused
  // because of their letters, as is the empty token between two adjacent blanks.
  return !token.empty() && token.find_first_not_of("0123456789.-+e") == std::string::npos;
}

// The first of name.<ext1>, name.<ext2>, <dir>/<ext2> that exists; otherwise
// <dir>/<ext1>, whether it exists or not.
std::string
companionFile(const FileName & image, const char * plural, const char * singular)
{
  for (const std::string & candidate : { image.getWithNewExtension(plural), image.getWithNewExtension(singular),
                                         image.getWithNewFilenameAndExt(singular) })
  {
    if (file_exists(candidate))
    {
      return candidate;
    }
  }
  // This last choice is not tested for existence; a missing file is reported when the caller fails
  // to open the returned path.
  return image.getWithNewFilenameAndExt(plural);
}

void
printValues(const char * label, const std::vector<double> & values)
{
  // The label brings the opening bracket: "gX (" with the values 1 0 0 prints "gX (3) : 1 0 0".
  std::cout << label << values.size() << ") :";
  for (double v : values)
  {
    std::cout << " " << v;
  }
  std::cout << std::endl;
}

} // namespace

void
SplitNumbers(const std::string & text, std::vector<double> & values)
{
  values.clear();
  std::string line = text;
  if (!line.empty() && line.back() == '\r')
  {
    line.pop_back();
  }
  std::istringstream tokens(line);
  // Splitting at single blanks turns "0  1000" into "0", "" and "1000"; the empty token is
  // dropped, leaving 0 and 1000.
  for (std::string token; std::getline(tokens, token, ' ');)
  {
    if (isNumberToken(token))
    {
      values.push_back(std::strtod(token.c_str(), nullptr));
    }
  }
}

void
ReadFSLGradientFiles(const std::string & imageFileName, GradientListType & gradients, BValueListType & bValues)
{
  const FileName image(imageFileName);

  const std::string bvecs = companionFile(image, "bvecs", "bvec");
  std::cout << "- Read gradient vectors from <" << bvecs << ">..." << std::endl;
  std::vector<double> x, y, z;
  {
    std::ifstream in(bvecs);
    if (!in)
    {
      fail("Cannot read/find the gradient vector file for reading");
    }
    std::string line;
    for (std::vector<double> * row : { &x, &y, &z })
    {
      // std::getline leaves the string untouched when the stream has already reached its end, so
      // without this a missing row would repeat the previous one.
      line.clear();
      std::getline(in, line);
      SplitNumbers(line, *row);
    }
  }
  if (x.size() != y.size() || x.size() != z.size())
  {
    printValues("gX (", x);
    printValues("gY (", y);
    printValues("gZ (", z);
    fail("Error while reading the gradient vectors. The X,Y and Z components doesn't have the same size.");
  }
  // Three empty rows mean that no token passed the filter, as in a tab-separated file, where a
  // whole line forms one refused token. The file is opened afresh because the first attempt has
  // consumed its lines.
  if (x.empty())
  {
    // One line per volume, x y z separated by any white space.
    std::ifstream in(bvecs);
    if (!in)
    {
      fail("Cannot read/find the gradient vector file for reading");
    }
    for (std::string line; std::getline(in, line);)
    {
      std::istringstream fields(line);
      double             gx, gy, gz;
      // Reading stops at the first line that does not start with three numbers, a blank one
      // included; further fields on a line are ignored.
      if (!(fields >> gx >> gy >> gz))
      {
        break;
      }
      x.push_back(gx);
      y.push_back(gy);
      z.push_back(gz);
    }
  }
  std::cout << "  (found " << x.size() << " gradient vectors)" << std::endl;
  gradients.clear();
  for (size_t i = 0; i < x.size(); ++i)
  {
    // A token such as 1e999 passes the character test and becomes infinity in strtod, so it is
    // caught here.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]))
    {
      fail("Error. The gradient vector " + std::to_string(i) + " of <" + bvecs + "> is not finite.");
    }
    gradients.emplace_back(x[i], y[i], z[i]);
  }

  const std::string bvals = companionFile(image, "bvals", "bval");
  std::cout << "- Read B-Values from <" << bvals << ">..." << std::endl;
  {
    std::ifstream in(bvals);
    if (!in)
    {
      fail("Cannot read/find the b-values file for reading");
    }
    std::string line;
    std::getline(in, line);
    SplitNumbers(line, bValues);
  }
  std::cout << "  (found " << bValues.size() << " b-values)" << std::endl;
  for (size_t i = 0; i < bValues.size(); ++i)
  {
    if (!(std::isfinite(bValues[i]) && bValues[i] >= 0.0))
    {
      fail("Error. The b-value " + std::to_string(i) + " of <" + bvals + "> is not a finite number of at least 0.");
    }
  }

  if (bValues.size() != gradients.size())
  {
    printValues("B-Values: (", bValues);
    std::cout << "Gradients: (" << gradients.size() << ") :" << std::endl;
    for (const GradientType & g : gradients)
    {
      std::cout << "  [" << g[0] << "," << g[1] << "," << g[2] << "]" << std::endl;
    }
    std::cout << std::endl;
    fail("Error while reading the B-values. The number of b-values is not equal to the number of gradient "
         "directions.");
  }
}

itk::VectorImage<unsigned char, 3>::Pointer
ByteViewOfVectorImage(const itk::ImageBase<3> * image, const void * buffer, unsigned int bytesPerPixel)
{
  using ByteImageType = itk::VectorImage<unsigned char, 3>;
  auto bytes = ByteImageType::New();
  bytes->SetLargestPossibleRegion(image->GetLargestPossibleRegion());
  bytes->SetBufferedRegion(image->GetBufferedRegion());
  bytes->SetRequestedRegion(image->GetRequestedRegion());
  bytes->SetSpacing(image->GetSpacing());
  bytes->SetOrigin(image->GetOrigin());
  bytes->SetDirection(image->GetDirection());
  bytes->SetMetaDataDictionary(image->GetMetaDataDictionary());
  bytes->SetNumberOfComponentsPerPixel(bytesPerPixel);
  auto         container = ByteImageType::PixelContainer::New();
  const size_t size = image->GetBufferedRegion().GetNumberOfPixels() * bytesPerPixel;
  // The false leaves the memory with the caller, so the buffer must outlive the view. The cast is
  // needed because the container takes a mutable pointer; writing through the view would change
  // the caller's pixels.
  container->SetImportPointer(static_cast<unsigned char *>(const_cast<void *>(buffer)), size, false);
  bytes->SetPixelContainer(container);
  return bytes;
}

itk::VectorImage<unsigned char, 3>::Pointer
OrientBytesToRAI(const itk::VectorImage<unsigned char, 3> * bytes)
{
  return OrientToRAI(bytes);
}

} // namespace qel
