// Expresses a 2-D linear transform read from a transform file (affine,
// translation, rigid or similarity) as an affine transform, and writes it or
// its inverse to a new transform file.

#include "qelCommandLine.h"
#include "qelImageIORegistration.h"
#include "qelOutputFile.h"

#include <itkAffineTransform.h>
#include <itkRigid2DTransform.h>
#include <itkTransformFileReader.h>
#include <itkTransformFileWriter.h>
#include <itkTranslationTransform.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

using AffineType = itk::AffineTransform<double, 2>;
using TransformType = itk::TransformBaseTemplate<double>;

bool
isConvertedClass(const std::string & name)
{
  return name == "AffineTransform" || name == "TranslationTransform" || name == "Rigid2DTransform" ||
         name == "Similarity2DTransform";
}

// Sets `affine` to map points as `transform`, a 2-D transform of one of the
// converted classes; false for any other.
bool
convert(TransformType * transform, AffineType * affine)
{
  const std::string name = transform->GetNameOfClass();
  if (name == "AffineTransform")
  {
    auto * read = dynamic_cast<AffineType *>(transform);
    if (!read)
    {
      return false;
    }
    read->Print(std::cout);
    affine->SetMatrix(read->GetMatrix());
    affine->SetCenter(read->GetCenter());
    affine->SetTranslation(read->GetTranslation());
    return true;
  }
  if (name == "TranslationTransform")
  {
    auto * read = dynamic_cast<itk::TranslationTransform<double, 2> *>(transform);
    if (!read)
    {
      return false;
    }
    // The identity matrix with the translation's offset.
    affine->SetOffset(read->GetOffset());
    affine->Modified();
    return true;
  }
  // A similarity transform is a rigid one whose matrix also scales.
  auto * read = dynamic_cast<itk::Rigid2DTransform<double> *>(transform);
  if (!read)
  {
    return false;
  }
  affine->SetMatrix(read->GetMatrix());
  affine->SetCenter(read->GetCenter());
  affine->SetTranslation(read->GetTranslation());
  return true;
}

// Whether the transform file just written reads back as `written`: one
// transform of its class and parameters.
bool
readsBack(const std::string & fileName, const AffineType * written)
{
  auto reader = itk::TransformFileReaderTemplate<double>::New();
  reader->SetFileName(fileName);
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject &)
  {
    return false;
  }
  const auto * transforms = reader->GetTransformList();
  if (transforms->size() != 1)
  {
    return false;
  }
  const TransformType * read = transforms->front();
  return std::string(read->GetNameOfClass()) == written->GetNameOfClass() &&
         read->GetParameters() == written->GetParameters() &&
         read->GetFixedParameters() == written->GetFixedParameters();
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inputTransformFile outputTransformFile [inverse]",
                   "Expresses a 2-D linear transform read from a transform file (affine,\n"
                   "translation, rigid or similarity) as an affine transform that maps every\n"
                   "point alike, and writes it, or its inverse, to a new transform file. Each\n"
                   "file's format follows from its extension: .txt or .tfm (text), .mat\n"
                   "(MATLAB), .h5 or .hdf5 (HDF5).\n"
                   "\n"
                   "  inputTransformFile   a file holding exactly one 2-D transform\n"
                   "  outputTransformFile  the affine transform's file\n"
                   "  inverse              any third argument, whatever its text: write the\n"
                   "                       inverse (default: none; the transform itself)\n");
    return 0;
  }
  if (argc != 3 && argc != 4)
  {
    std::cerr << "Usage: " << std::endl;
    std::cerr << argv[0] << " inputTransformFile " << std::endl;
    std::cerr << " outputTransformFile "
              << " ?inverse?" << std::endl;
    std::cerr << "If a third argument is specified, the inverse transform "
              << "will be computed." << std::endl;
    return 1;
  }
  const std::string inputFile = argv[1];
  const std::string outputFile = argv[2];
  const bool        wantInverse = argc == 4;
  // The transform file formats only: MATLAB, HDF5, text.
  qel::RegisterTransformIOFactories();

  auto affine = AffineType::New();
  affine->SetIdentity();

  auto reader = itk::TransformFileReaderTemplate<double>::New();
  reader->SetFileName(inputFile);
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Error while reading the transform file " << inputFile << std::endl;
    std::cerr << e << std::endl;
    std::cerr << "[FAILED]" << std::endl;
    return 1;
  }
  const auto * transforms = reader->GetTransformList();
  std::cout << "Number of transforms = " << transforms->size() << std::endl;
  if (transforms->size() != 1)
  {
    std::cerr << "Read " << transforms->size() << " transforms but want 1." << std::endl;
    return 1;
  }
  TransformType *   transform = transforms->front();
  const std::string name = transform->GetNameOfClass();
  if (!isConvertedClass(name))
  {
    std::cerr << "Don't know how to convert a " << name << " transform." << std::endl;
    return 1;
  }
  if (transform->GetInputSpaceDimension() != 2 || transform->GetOutputSpaceDimension() != 2 ||
      !convert(transform, affine))
  {
    std::cerr << "Can't convert a " << transform->GetInputSpaceDimension() << "-D " << name
              << " transform: only 2-D transforms are converted." << std::endl;
    return 1;
  }

  auto inverse = AffineType::New();
  bool invertible = false;
  try
  {
    invertible = affine->GetInverse(inverse);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Exception occurred computing the inverse transform" << std::endl << e << std::endl;
  }
  const AffineType * result = affine;
  if (wantInverse)
  {
    if (!invertible)
    {
      std::cerr << "The affine transform has no inverse: its matrix is singular." << std::endl;
      return 1;
    }
    std::cout << "Writing the inverse affine transform." << std::endl;
    result = inverse;
  }

  try
  {
    qel::OutputFile out(outputFile);
    auto            writer = itk::TransformFileWriterTemplate<double>::New();
    writer->SetFileName(out.GetPath());
    writer->SetInput(result);
    try
    {
      writer->Update();
    }
    catch (const itk::ExceptionObject & e)
    {
      out.Fail(e.GetDescription());
    }
    // The text and MATLAB formats do not check their writes: on a full disk
    // they leave a file cut short without a word.
    if (!readsBack(out.GetPath(), result))
    {
      out.Fail("the file was cut short (is the disk full?)");
    }
    out.Commit();
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Exception occurred writing out the transform to file " << outputFile << std::endl;
    std::cerr << e << std::endl;
    // The HDF5 library, left with a file that it could not close, crashes in
    // its own exit handler: the run ends without the exit handlers, the
    // unfinished file already removed.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(1);
  }
  return 0;
}
