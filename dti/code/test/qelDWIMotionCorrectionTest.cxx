#include "qelDWIMotionCorrection.h"
#include "qelTestUtils.h"

#include <itkScaleSkewVersor3DTransform.h>
#include <vnl/algo/vnl_determinant.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using Base = qelDWIMotionCorrection_Base;
using FloatImage = Base::FloatImageType;
using Matrix3 = Base::RotationType;

// The float-image work of the program without a series.
class VolumeTool : public Base
{
public:
  using Self = VolumeTool;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);
  int
  Execute() override
  {
    return 0;
  }
};

using Vector3 = itk::Vector<double, 3>;
using Point3 = itk::Point<double, 3>;

// A vector or point from its three coordinates.
template<class T>
T
triple(double x, double y, double z)
{
  T t;
  t[0] = x;
  t[1] = y;
  t[2] = z;
  return t;
}

// Rotation by angle (radians) about a unit axis (Rodrigues' formula).
Matrix3
axisAngle(const itk::Vector<double, 3> & axis, double angle)
{
  const itk::Vector<double, 3> u = axis / axis.GetNorm();
  Matrix3                      r;
  const double                 c = std::cos(angle), s = std::sin(angle);
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int j = 0; j < 3; ++j)
    {
      r[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
    }
  }
  r[0][1] -= s * u[2];
  r[0][2] += s * u[1];
  r[1][0] += s * u[2];
  r[1][2] -= s * u[0];
  r[2][0] -= s * u[1];
  r[2][1] += s * u[0];
  return r;
}

Matrix3
identity()
{
  Matrix3 m;
  m.SetIdentity();
  return m;
}

double
angleBetweenDeg(const Matrix3 & a, const Matrix3 & b)
{
  const Matrix3 d = a * Matrix3(b.GetTranspose());
  const double  c = std::clamp((d[0][0] + d[1][1] + d[2][2] - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * 180.0 / M_PI;
}

template<class T>
struct CastCase
{
  float Value;
  T     Expected;
};

TEST(ClampedCast, ClampsToTheRangeInsteadOfWrapping)
{
  for (const auto & c : std::vector<CastCase<unsigned char>>{
         { 300.0f, 255 }, { 255.9f, 255 }, { 254.7f, 254 }, { -3.0f, 0 }, { NAN, 0 }, { 12.0f, 12 } })
  {
    EXPECT_EQ(qel::ClampedCast<unsigned char>(c.Value), c.Expected) << c.Value;
  }
  for (const auto & c :
       std::vector<CastCase<short>>{ { 40000.0f, 32767 }, { -40000.0f, -32768 }, { -2.5f, -2 }, { 1000.4f, 1000 } })
  {
    EXPECT_EQ(qel::ClampedCast<short>(c.Value), c.Expected) << c.Value;
  }
  EXPECT_EQ(qel::ClampedCast<char>(200.0f), 127);
  EXPECT_EQ(qel::ClampedCast<unsigned short>(70000.0f), 65535);
  EXPECT_EQ(qel::ClampedCast<int>(3e9f), std::numeric_limits<int>::max());
  EXPECT_EQ(qel::ClampedCast<unsigned int>(5e9f), std::numeric_limits<unsigned int>::max());
  EXPECT_EQ(qel::ClampedCast<long>(-1e19f), std::numeric_limits<long>::lowest());
  EXPECT_EQ(qel::ClampedCast<unsigned long>(2e19f), std::numeric_limits<unsigned long>::max());
  EXPECT_EQ(qel::ClampedCast<double>(1e30f), 1e30f);
  EXPECT_EQ(qel::ClampedCast<float>(-7.25f), -7.25f);
}

TEST(RotationOfTransform, RigidIsTheVersor)
{
  const Matrix3 r = axisAngle(triple<Vector3>(1.0, 2.0, 3.0), 0.1);
  auto          rigid = Base::RigidTransformType::New();
  rigid->SetMatrix(r);
  EXPECT_LT(angleBetweenDeg(Base::RotationOfTransform(rigid), r), 1e-6);
}

// The scale-skew transform's matrix is the versor's plus the scales and
// skews. For A = R S with S symmetric positive, the rotation is R whatever
// versor carries part of A: the versor alone would be wrong here.
TEST(RotationOfTransform, ScaleSkewIsThePolarRotationOfTheMatrix)
{
  const Matrix3 r = axisAngle(triple<Vector3>(-1.0, 0.5, 2.0), 0.08);
  Matrix3       s;
  s[0][0] = 1.05;
  s[1][1] = 0.97;
  s[2][2] = 1.02;
  s[0][1] = s[1][0] = 0.01;
  s[0][2] = s[2][0] = -0.02;
  s[1][2] = s[2][1] = 0.015;
  const Matrix3 a = r * s;
  for (const Matrix3 & versorRotation : { r, identity(), axisAngle(triple<Vector3>(1.0, 0.0, 0.0), 0.05) })
  {
    auto transform = itk::ScaleSkewVersor3DTransform<double>::New();
    auto parameters = transform->GetParameters();
    auto versor = Base::RigidTransformType::New();
    versor->SetMatrix(versorRotation);
    for (unsigned int i = 0; i < 3; ++i)
    {
      parameters[i] = versor->GetParameters()[i];
    }
    const Matrix3 e = a - versorRotation;
    parameters[6] = 1.0 + e[0][0];
    parameters[7] = 1.0 + e[1][1];
    parameters[8] = 1.0 + e[2][2];
    const double skews[6] = { e[0][1], e[0][2], e[1][0], e[1][2], e[2][0], e[2][1] };
    for (unsigned int i = 0; i < 6; ++i)
    {
      parameters[9 + i] = skews[i];
    }
    transform->SetParameters(parameters);
    ASSERT_LT((transform->GetMatrix().GetVnlMatrix() - a.GetVnlMatrix()).absolute_value_max(), 1e-12);
    const Matrix3 found = Base::RotationOfTransform(transform);
    EXPECT_LT(angleBetweenDeg(found, r), 1e-5); // acos near 1 loses half the digits
    EXPECT_NEAR(vnl_determinant(found.GetVnlMatrix().as_matrix()), 1.0, 1e-12);
  }
}

// A quarter turn about z maps x to y; the gradient is turned back: R^T g.
TEST(RotateGradient, TurnsByTheInverseRotation)
{
  auto rigid = Base::RigidTransformType::New();
  rigid->SetMatrix(axisAngle(triple<Vector3>(0.0, 0.0, 1.0), M_PI / 2));
  const Base::GradientType turned = Base::RotateGradient(rigid, Base::GradientType(0.0, 1.0, 0.5));
  EXPECT_NEAR(turned[0], 1.0, 1e-12);
  EXPECT_NEAR(turned[1], 0.0, 1e-12);
  EXPECT_NEAR(turned[2], 0.5, 1e-12);
  const Base::GradientType zero = Base::RotateGradient(rigid, Base::GradientType(0.0, 0.0, 0.0));
  EXPECT_EQ(zero.magnitude(), 0.0);
}

// An asymmetric object: six ellipsoidal Gaussian blobs of different sizes and
// brightness spread over the volume, as a function of world points.
double
object(const itk::Point<double, 3> & p)
{
  const double centres[6][3] = {
    { 8, -5, 2 }, { -9, 6, -4 }, { 3, 10, 9 }, { -6, -9, 7 }, { 10, 7, -8 }, { 0, 0, -11 }
  };
  const double widths[6][3] = { { 5, 3, 2.5 }, { 2.5, 4, 3 }, { 3, 2, 4 }, { 2, 3, 2 }, { 3.5, 2, 2.5 }, { 4, 4, 2 } };
  const double amplitude[6] = { 100, 70, 40, 85, 55, 30 };
  double       v = 0.0;
  for (unsigned int b = 0; b < 6; ++b)
  {
    double d2 = 0.0;
    for (unsigned int i = 0; i < 3; ++i)
    {
      const double d = (p[i] - centres[b][i]) / widths[b][i];
      d2 += d * d;
    }
    v += amplitude[b] * std::exp(-d2 / 2);
  }
  return v;
}

// 28^3 voxels of 1.5 mm centred on the world origin; the object moved by
// y = R x + t appears at y, so the volume's value at y is object(R^T (y - t)).
FloatImage::Pointer
movedObject(const Matrix3 & r, const itk::Vector<double, 3> & t)
{
  FloatImage::SizeType size;
  size.Fill(28);
  auto image = qel::testing::MakeImage<FloatImage>(size, [](const auto &) { return 0.0f; });
  image->SetSpacing(1.5);
  image->SetOrigin(triple<Point3>(-20.25, -20.25, -20.25));
  for (itk::ImageRegionIterator<FloatImage> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    itk::Point<double, 3> y;
    image->TransformIndexToPhysicalPoint(it.GetIndex(), y);
    const Vector3 back = Matrix3(r.GetTranspose()) * ((y - t) - Point3(0.0));
    it.Set(static_cast<float>(object(Point3(back.GetDataPointer()))));
  }
  return image;
}

struct RegistrationCase
{
  const char * Optimizer;
  const char * Metric;
  bool         Rigid;
};

class DoRegistrationMotion : public ::testing::TestWithParam<RegistrationCase>
{
};

// Recovers a known rigid motion with each optimiser the program offers. A
// wrong sign, axis order or a transform applied twice is off by 3 to 8
// degrees; 1 degree and 0.5 mm (a third of a voxel) leave room for the
// smooth, tiny volume.
TEST_P(DoRegistrationMotion, RecoversAKnownMotion)
{
  const Matrix3                r = axisAngle(triple<Vector3>(1.0, -2.0, 3.0), 4.0 * M_PI / 180);
  const itk::Vector<double, 3> t = triple<Vector3>(2.0, -1.5, 1.0);
  auto                         tool = VolumeTool::New();
  tool->OptimizerId = qel::OptimizerUtils::GetOptimizerIdFromString(GetParam().Optimizer);
  tool->MetricName = GetParam().Metric;
  tool->Rigid = GetParam().Rigid;
  tool->NumberOfThreads = 1;
  tool->SampleProportion = 1.0f; // every voxel: no random sampling
  const auto transform = tool->DoRegistration(movedObject(identity(), itk::Vector<double, 3>(0.0)), movedObject(r, t));

  EXPECT_LT(angleBetweenDeg(Base::RotationOfTransform(transform), r), 1.0);
  // Displacement error over the object.
  for (const auto & p :
       { triple<Point3>(6.0, -4.0, 2.0), triple<Point3>(-8.0, 5.0, -3.0), triple<Point3>(2.0, 9.0, 8.0) })
  {
    const Vector3 expected = r * (p - Point3(0.0)) + t;
    EXPECT_LT((transform->TransformPoint(p) - Point3(expected.GetDataPointer())).GetNorm(), 0.5) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
  , DoRegistrationMotion,
  ::testing::Values(RegistrationCase{ "newuoa", "mi", true }, RegistrationCase{ "bobyqa", "mi", true },
                    RegistrationCase{ "powell", "mi", true }, RegistrationCase{ "newuoa", "nmi", true },
                    RegistrationCase{ "bobyqa", "ncorr", true }, RegistrationCase{ "newuoa", "mi", false }),
  [](const auto & info)
  { return std::string(info.param.Optimizer) + "_" + info.param.Metric + (info.param.Rigid ? "_rigid" : "_affine"); });

TEST(DoRegistration, UnknownMetricIsAnError)
{
  auto tool = VolumeTool::New();
  tool->MetricName = "mutual";
  const auto image = movedObject(identity(), itk::Vector<double, 3>(0.0));
  try
  {
    tool->DoRegistration(image, image);
    FAIL();
  }
  catch (const itk::ExceptionObject & e)
  {
    EXPECT_STREQ(e.GetDescription(), "Don't know the metric <mutual>.");
  }
}

TEST(ResampleMovingImage, ZeroBelowAndOutside)
{
  FloatImage::SizeType size;
  size.Fill(6);
  // Values from -50 up: negatives become 0.
  auto image = qel::testing::MakeImage<FloatImage>(size, [](const auto & i) { return 10.0f * i[0] - 50.0f; });
  auto tool = VolumeTool::New();
  auto identity = Base::RigidTransformType::New();
  for (const char * interpolation : { "linear", "nearest", "bspline", "sinc" })
  {
    tool->InterpolationName = interpolation;
    auto out = tool->ResampleMovingImage(image, image, identity.GetPointer());
    for (itk::ImageRegionConstIterator<FloatImage> it(out, out->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
    {
      EXPECT_NEAR(it.Get(), std::max(0.0f, image->GetPixel(it.GetIndex())), 1e-3) << interpolation;
    }
  }
  // Shifted by the image's width: everything maps outside.
  auto shift = Base::RigidTransformType::New();
  shift->SetTranslation(triple<Vector3>(6.0, 0.0, 0.0));
  tool->InterpolationName = "linear";
  auto out = tool->ResampleMovingImage(image, image, shift.GetPointer());
  for (itk::ImageRegionConstIterator<FloatImage> it(out, out->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
  {
    EXPECT_EQ(it.Get(), 0.0f);
  }
  tool->InterpolationName = "cubic";
  EXPECT_EQ(qel::testing::ExceptionDescription([&] { tool->ResampleMovingImage(image, image, identity.GetPointer()); }),
            "Don't know how to interpolate using cubic.");
}

} // namespace
