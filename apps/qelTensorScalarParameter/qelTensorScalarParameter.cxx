// Scalar maps of a single-precision tensor image: fractional anisotropy, mean,
// axial and radial diffusivity, the shape measures, the eigenvalues, the
// Frobenius norm and the six stored components.

#include "itkTensorScalarImageFilters.h"
#include "qelImageIORegistration.h"
#include "qelSingleThread.h"
#include "qelTensorImageReader.h"
#include "qelVersion.h"
#include "qelWriteImage.h"

#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <tclap/CmdLine.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{

using TensorImageType = qel::FloatTensorImageType;
using ScalarImageType = itk::Image<float, 3>;

// Writes one map, compressed, all or nothing; reports a failure and returns
// false.
bool
writeMap(const ScalarImageType * map, const std::string & fileName)
{
  // Only ITK exceptions become a false result, which lets the caller go on to the next map. Any
  // other exception leaves this function.
  try
  {
    qel::WriteImage(map, fileName, true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Failed to write out the image." << std::endl;
    std::cerr << "Exception error message is : " << e << std::endl;
    return false;
  }
  return true;
}

using EigenValuesImageType = itk::Image<itk::FixedArray<float, 3>, 3>;

// Each tensor is decomposed once; every map is then derived from its
// eigenvalues by the measure's own formula.
EigenValuesImageType::Pointer
decompose(const TensorImageType * tensors)
{
  using Functor = itk::Functor::TensorEigenValues<TensorImageType::PixelType>;
  auto filter = itk::UnaryFunctorImageFilter<TensorImageType, EigenValuesImageType, Functor>::New();
  filter->SetInput(tensors);
  filter->Update();
  // The conversion to a smart pointer takes a reference to the output image, so the eigenvalues
  // outlive the filter, which is released on return.
  return filter->GetOutput();
}

// The template template parameter lets main name a measure alone; its tensor pixel type and float
// result are filled in here. EigenValueMeasure wraps the measure so that it takes the three stored
// eigenvalues as its input instead of a tensor. ITK exceptions from Update are not caught here,
// only those from the writing.
template<template<class, class> class TMeasure>
bool
computeAndWrite(const EigenValuesImageType * eigenValues, const std::string & fileName)
{
  using Functor = itk::Functor::EigenValueMeasure<TMeasure<TensorImageType::PixelType, float>>;
  auto filter = itk::UnaryFunctorImageFilter<EigenValuesImageType, ScalarImageType, Functor>::New();
  filter->SetInput(eigenValues);
  filter->Update();
  return writeMap(filter->GetOutput(), fileName);
}

// Writes the six components as separate images. A failed write does not stop the loop, but it
// makes the final result false.
bool
writeComponents(const TensorImageType * tensors, const std::string & prefix)
{
  bool ok = true;
  for (unsigned int c = 0; c < 6; ++c)
  {
    auto filter = itk::TensorComponentImageFilter<TensorImageType, ScalarImageType>::New();
    // The functor has to know its component before Update runs, since that is when it is applied
    // to the voxels.
    filter->GetFunctor().SetComponent(c);
    filter->SetInput(tensors);
    filter->Update();

    // Eight characters are enough: the index runs from 0 to 5, so the text is three digits and the
    // closing null. With the prefix "out" and c = 2 the file name becomes "out-c002.nrrd".
    char number[8];
    std::snprintf(number, sizeof(number), "%03u", c);
    const std::string fileName = prefix + "-c" + number + ".nrrd";
    std::cout << "File name is now " << fileName << std::endl;
    // writeMap stands on the left of && so that it is called even after an earlier failure; the
    // other way round, the first failure would skip the remaining files.
    ok = writeMap(filter->GetOutput(), fileName) && ok;
  }
  return ok;
}

} // namespace

int
main(int argc, char * argv[])
{
  qel::UseOneThread();
  qel::RegisterImageIOFactories();

  TCLAP::CmdLine cmd("Writes scalar maps of a single-precision tensor image: fractional anisotropy, mean, axial and "
                     "radial diffusivity, the three eigenvalues, the linear, planar and spherical shape measures and "
                     "the Frobenius norm, and its six components (xx, xy, xz, yy, yz, zz); only the maps named by "
                     "an option are written.",
                     ' ', qel::VersionText);
  TCLAP::UnlabeledValueArg<std::string> input("input", "Input Tensor Image", true, "input file name",
                                              "input tensor image file name", cmd);
  // Builds an optional file name option without attaching it to cmd; that happens below, once the
  // variables exist. The default value is never used as a file name, because a map is written only
  // if its option was set.
  auto mapOption = [](const char * flag, const char * name, const char * description, const char * shown)
  { return TCLAP::ValueArg<std::string>(flag, name, description, false, "/dev/null", shown); };
  TCLAP::ValueArg<std::string> fa =
    mapOption("f", "fractionalAnisotropy", "Construct Fractional Anistropy Image", "fa file name");
  TCLAP::ValueArg<std::string> md =
    mapOption("m", "meanDiffusivity", "Construct mean diffusivity Image", "md file name");
  TCLAP::ValueArg<std::string> ad =
    mapOption("a", "axialDiffusivity", "Construct axial diffusivity Image", "axial diffusivity file name");
  TCLAP::ValueArg<std::string> rd =
    mapOption("r", "radialDiffusivity", "Construct radial diffusivity Image", "radial diffusivity file name");
  TCLAP::ValueArg<std::string> ev1 =
    mapOption("1", "eval1", "Construct eigenvalue 1 (largest) image ", "eig val 1 file name");
  TCLAP::ValueArg<std::string> ev2 =
    mapOption("2", "eval2", "Construct eigenvalue 2 (middle) image ", "eig val 2 file name");
  TCLAP::ValueArg<std::string> ev3 =
    mapOption("3", "eval3", "Construct eigenvalue 3 (smallest) image ", "eig val 3 file name");
  TCLAP::ValueArg<std::string> cs =
    mapOption("s", "shapeSpherical", "Construct spherical tensor shape image", "Cs file name");
  TCLAP::ValueArg<std::string> cl =
    mapOption("l", "shapeLinear", "Construct linear tensor shape image", "Cl file name");
  TCLAP::ValueArg<std::string> cp =
    mapOption("p", "shapePlanar", "Construct planar tensor shape image", "Cp file name");
  TCLAP::ValueArg<std::string> norm =
    mapOption("n", "frobeniusNorm", "Construct Frobenius Norm image", "norm file name");
  TCLAP::ValueArg<std::string> components =
    mapOption("c", "components", "Construct set of separate images of components ", "prefix of component file names");
  // cmd keeps the addresses of these variables, so they have to live until parsing is done. An
  // option left out of this list would not be recognised on the command line.
  for (TCLAP::Arg * arg : { &fa, &md, &ad, &rd, &ev1, &ev2, &ev3, &cs, &cl, &cp, &norm, &components })
  {
    cmd.add(arg);
  }
  cmd.parse(argc, argv);

  const TensorImageType::Pointer tensors = qel::ReadFloatTensorImage(input.getValue());
  if (!tensors)
  {
    return 1;
  }

  // Every map is attempted; a failed write makes the run end with status 1.
  bool                          ok = true;
  // Null until the first map needs it. If only the components are asked for it stays null and no
  // tensor is decomposed.
  EigenValuesImageType::Pointer eigenValues;
  // Handles one option: skips it if it was not given, otherwise makes sure the eigenvalues exist
  // and writes the map. With -f and -m set, the first call decomposes the tensors and the second
  // reuses the result. compute is on the left of && so that a failure so far does not keep later
  // maps from being written.
  auto                          map = [&](const TCLAP::ValueArg<std::string> & option, auto compute)
  {
    if (option.isSet())
    {
      if (!eigenValues)
      {
        eigenValues = decompose(tensors);
      }
      ok = compute(eigenValues, option.getValue()) && ok;
    }
  };
  // The maps are written in the order of these calls, whatever the order of the options on the
  // command line.
  map(fa, computeAndWrite<itk::Functor::TensorFractionalAnisotropy>);
  map(md, computeAndWrite<itk::Functor::TensorMeanDiffusivity>);
  map(ad, computeAndWrite<itk::Functor::TensorAxialDiffusivity>);
  map(rd, computeAndWrite<itk::Functor::TensorRadialDiffusivity>);
  map(cp, computeAndWrite<itk::Functor::TensorPlanarShapeMeasure>);
  map(cl, computeAndWrite<itk::Functor::TensorLinearShapeMeasure>);
  map(cs, computeAndWrite<itk::Functor::TensorSphericalShapeMeasure>);
  map(ev1, computeAndWrite<itk::Functor::TensorLargestEigenValue>);
  map(ev2, computeAndWrite<itk::Functor::TensorMiddleEigenValue>);
  map(ev3, computeAndWrite<itk::Functor::TensorSmallestEigenValue>);
  map(norm, computeAndWrite<itk::Functor::TensorFrobeniusNorm>);
  // The components are read from the tensors themselves, so this goes round the eigenvalues and
  // the lambda above.
  if (components.isSet())
  {
    ok = writeComponents(tensors, components.getValue()) && ok;
  }
  return ok ? 0 : 1;
}
