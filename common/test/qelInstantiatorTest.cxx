/*
 * Tests the step from an image file's header to a worker object typed for its pixels. The probe
 * reads pixel type, component type, component count and dimension into an ImageTypeInfos, and
 * Instantiate uses that to pick a ProbeTool instantiation, handed back through its base class.
 * Images are written to temporary directories first, and ComponentType then tells which worker was
 * built. Other tests cover null workers, probe failures, the scalar variants and ForConstant.
 */
#include "qelInstantiator.h"
#include "qelTestUtils.h"

#include <itkImageFileWriter.h>
#include <itkLightObject.h>
#include <itkObjectFactory.h>
#include <itkVectorImage.h>

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{

// A tool base class and typed worker in the pattern every program follows.
class ProbeTool_Base : public itk::LightObject
{
public:
  using Self = ProbeTool_Base;
  using Pointer = itk::SmartPointer<Self>;
  const char *
  GetNameOfClass() const override
  {
    return "ProbeTool_Base";
  }
  virtual int
  Execute() = 0;
  // Lets a test see through the base pointer which template instantiation it was given.
  virtual const std::type_info &
  ComponentType() const = 0;
};

template<class TPixel, unsigned int VDimension>
class ProbeTool : public ProbeTool_Base
{
public:
  using Self = ProbeTool;
  using Pointer = itk::SmartPointer<Self>;
  // Supplies the static New method; the object is reference counted, so it is held by a smart
  // pointer and not deleted directly.
  itkNewMacro(Self);
  int
  Execute() override
  {
    return 0;
  }
  const std::type_info &
  ComponentType() const override
  {
    return typeid(TPixel);
  }
};

template<class TPixel, unsigned int VDimension>
void
writeScalarImage(const std::string & fileName)
{
  using ImageType = itk::Image<TPixel, VDimension>;
  typename ImageType::SizeType size;
  size.Fill(2);
  auto image = qel::testing::MakeImage<ImageType>(size, [](auto) { return TPixel(1); });
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->SetFileName(fileName);
  writer->Update();
}

} // namespace

// Connects the base class with its worker template. An explicit specialization has to stand in a
// namespace that encloses qel and before the first call that would instantiate it, which is why
// the unnamed namespace is closed above and opened again below.
template<>
ProbeTool_Base::Pointer
qel::Instantiator::Instantiate<ProbeTool_Base>(const ImageTypeInfos & infos)
{
  return qel::InstantiateVectorImage3D<ProbeTool_Base, ProbeTool>(infos);
}

namespace
{

TEST(Instantiator, ProbesDiffusionSeriesHeader)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                file = dir.File("dwi.nrrd");
  qel::testing::WriteZeroVectorImage<short, 3>(file, 31);

  qel::Instantiator                       instantiator;
  const qel::Instantiator::ImageTypeInfos infos = instantiator.GetImageType(file);
  EXPECT_EQ(infos.ImageFileName, file);
  EXPECT_EQ(infos.PixelType, itk::IOPixelEnum::VECTOR);
  EXPECT_EQ(infos.ComponentType, itk::IOComponentEnum::SHORT);
  EXPECT_EQ(qel::ComponentTypeCode(infos.ComponentType), 4);
  EXPECT_EQ(infos.NumberOfComponents, 31u);
  EXPECT_EQ(infos.Dimension, 3u);
  ASSERT_TRUE(infos.ImageIO);
  EXPECT_STREQ(infos.ImageIO->GetNameOfClass(), "NrrdImageIO");

  // Starts from the file name, where the other tests mostly probe first and pass the result on.
  ProbeTool_Base::Pointer tool = instantiator.Instantiate<ProbeTool_Base>(file);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->ComponentType(), typeid(short));
  EXPECT_EQ(tool->Execute(), 0);
}

// Every component type reaches its worker; 64-bit integers go to long workers.
template<class TFile, class TWorker>
void
expectWorkerFor(int code)
{
  qel::testing::TemporaryDirectory dir;
  const std::string                file = dir.File("v.nrrd");
  qel::testing::WriteZeroVectorImage<TFile, 3>(file, 2);
  qel::Instantiator instantiator;
  const auto        infos = instantiator.GetImageType(file);
  // The expected code is a fixed number, so renumbering the component types shows up here even if
  // the right worker is still built.
  EXPECT_EQ(qel::ComponentTypeCode(infos.ComponentType), code) << typeid(TFile).name();
  auto tool = instantiator.Instantiate<ProbeTool_Base>(infos);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->ComponentType(), typeid(TWorker));
}

TEST(Instantiator, DispatchesEveryComponentType)
{
  expectWorkerFor<unsigned char, unsigned char>(1);
  // typeid tells char, signed char and unsigned char apart, so a signed char worker would fail
  // this line.
  expectWorkerFor<char, char>(2);
  expectWorkerFor<unsigned short, unsigned short>(3);
  expectWorkerFor<short, short>(4);
  expectWorkerFor<unsigned int, unsigned int>(5);
  expectWorkerFor<int, int>(6);
  expectWorkerFor<unsigned long, unsigned long>(7);
  expectWorkerFor<long, long>(8);
  expectWorkerFor<float, float>(9);
  expectWorkerFor<double, double>(10);
}

TEST(Instantiator, NullWorkerForOtherImageTypes)
{
  qel::testing::TemporaryDirectory dir;
  qel::Instantiator                instantiator;

  // The right dimension but a scalar pixel type, while the next image has vector pixels but two
  // dimensions; each breaks one condition at a time.
  writeScalarImage<short, 3>(dir.File("scalar.nrrd"));
  EXPECT_FALSE(instantiator.Instantiate<ProbeTool_Base>(dir.File("scalar.nrrd")));

  qel::testing::WriteZeroVectorImage<short, 2>(dir.File("vector2d.nrrd"), 3);
  EXPECT_FALSE(instantiator.Instantiate<ProbeTool_Base>(dir.File("vector2d.nrrd")));

  // Pixel type and dimension are those of a 3-D vector image, so the null result rests on the
  // fields left at their defaults, the component type among them.
  qel::Instantiator::ImageTypeInfos unknown;
  unknown.PixelType = itk::IOPixelEnum::VECTOR;
  unknown.Dimension = 3;
  EXPECT_FALSE(instantiator.Instantiate<ProbeTool_Base>(unknown));
}

TEST(Instantiator, MissingFileIsReportedAndRethrown)
{
  qel::Instantiator instantiator;
  ::testing::internal::CaptureStdout();
  // The failure is both printed and thrown on, so standard output is captured around the call.
  EXPECT_THROW(instantiator.GetImageType("/nonexistent/dwi.nrrd"), itk::ExceptionObject);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // output begins with the message.
  EXPECT_EQ(out.rfind("ExceptionObject caught!\n", 0), 0u) << out;
}

TEST(Instantiator, ScalarInstantiationChecksTypeAndDimension)
{
  qel::testing::TemporaryDirectory dir;
  writeScalarImage<float, 3>(dir.File("f3.nrrd"));
  writeScalarImage<float, 2>(dir.File("f2.nrrd"));
  qel::Instantiator instantiator;

  qel::Instantiator::InstantiateScalar<ProbeTool, float, 3> forFloat;
  forFloat.Instantiate(instantiator.GetImageType(dir.File("f3.nrrd")));
  ASSERT_TRUE(forFloat.GetWorker());
  EXPECT_EQ(forFloat.GetWorker()->ComponentType(), typeid(float));

  // The same object is used again on purpose: a failed match has to clear the worker left by the
  // call before.
  forFloat.Instantiate(instantiator.GetImageType(dir.File("f2.nrrd")));
  EXPECT_FALSE(forFloat.GetWorker());

  // A float image is not converted for a short worker; the component type must match exactly.
  qel::Instantiator::InstantiateScalar<ProbeTool, short, 3> forShort;
  forShort.Instantiate(instantiator.GetImageType(dir.File("f3.nrrd")));
  EXPECT_FALSE(forShort.GetWorker());
}

TEST(Instantiator, FreeProbeReportsFailureByFlag)
{
  qel::testing::TemporaryDirectory dir;
  qel::testing::WriteZeroVectorImage<float, 3>(dir.File("v.nrrd"), 4);

  itk::IOPixelEnum          pixelType{};
  itk::IOComponentEnum      componentType{};
  unsigned int              components = 0;
  unsigned int              dimension = 0;
  itk::ImageIOBase::Pointer io;
  // The return value flags an error, so false means the header was read.
  EXPECT_FALSE(GetImageType(dir.File("v.nrrd"), pixelType, componentType, components, io, dimension));
  EXPECT_EQ(pixelType, itk::IOPixelEnum::VECTOR);
  EXPECT_EQ(componentType, itk::IOComponentEnum::FLOAT);
  EXPECT_EQ(components, 4u);
  EXPECT_EQ(dimension, 3u);

  // A failure leaves the outputs as they were.
  dimension = 77;
  ::testing::internal::CaptureStdout();
  // This overload has no argument for the number of components.
  EXPECT_TRUE(GetImageType(dir.File("missing.nrrd"), pixelType, componentType, io, dimension));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("ExceptionObject caught!"), std::string::npos);
  EXPECT_EQ(dimension, 77u);
}

} // namespace

TEST(Instantiator, ForConstantCallsWithTheValueInRange)
{
  // The number arrives as a type, readable at compile time through decltype(v)::value, so a
  // callable can use it as a template argument.
  const auto twice = [](auto v) -> int { return 2 * static_cast<int>(decltype(v)::value); };
  // Both ends of the range are included: 2 gives 4 and 6 gives 12. Outside it, 1 and 7 give 0,
  // which twice cannot return for 2 to 6, so 0 shows that it was not called.
  EXPECT_EQ((qel::ForConstant<2, 6>(2, twice)), 4);
  EXPECT_EQ((qel::ForConstant<2, 6>(6, twice)), 12);
  EXPECT_EQ((qel::ForConstant<2, 6>(1, twice)), 0);
  EXPECT_EQ((qel::ForConstant<2, 6>(7, twice)), 0);
  EXPECT_EQ((qel::ForConstant<1, 1>(1, twice)), 2);
}

TEST(Instantiator, ScalarInstantiationForDimensionOnly)
{
  qel::testing::TemporaryDirectory dir;
  writeScalarImage<float, 3>(dir.File("f3.nrrd"));
  qel::testing::WriteZeroVectorImage<double, 3>(dir.File("v3.nrrd"), 3);
  writeScalarImage<float, 2>(dir.File("f2.nrrd"));
  qel::Instantiator instantiator;

  // A float image, or a vector image, still gets the unsigned char worker.
  qel::Instantiator::InstantiateScalar<ProbeTool, unsigned char, 3> forBytes;
  for (const char * name : { "f3.nrrd", "v3.nrrd" })
  {
    // Unlike Instantiate, this looks at neither pixel type nor component type, so the worker's
    // type can differ from what the file holds.
    forBytes.InstantiateForDimension(instantiator.GetImageType(dir.File(name)));
    ASSERT_TRUE(forBytes.GetWorker()) << name;
    EXPECT_EQ(forBytes.GetWorker()->ComponentType(), typeid(unsigned char));
  }
  forBytes.InstantiateForDimension(instantiator.GetImageType(dir.File("f2.nrrd")));
  // The worker built for the last 3-D image must not survive a 2-D one.
  EXPECT_FALSE(forBytes.GetWorker());
}
