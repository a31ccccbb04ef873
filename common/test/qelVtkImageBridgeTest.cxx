// The bridge of images to VTK on an oblique, mirrored
// grid: origin and spacing carry over, the direction stays the identity, the
// pixels are the image's own.

#include "qelVtkImageBridge.h"

#include "qelTestUtils.h"

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkMatrix3x3.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProbeFilter.h>

#include <cmath>

namespace
{

// Gives an image a geometry in which a lost or swapped part shows: three different spacings, a
// non-zero origin and a direction that is not the identity.
template<class TImage>
void
makeOblique(TImage * image)
{
  // 25 degrees about z, then x mirrored.
  typename TImage::DirectionType direction;
  const double                   c = std::cos(25.0 * M_PI / 180.0), s = std::sin(25.0 * M_PI / 180.0);
  direction.Fill(0.0);
  // The columns are the image axes. The first is the rotated x axis negated, (-c, -s, 0), still at
  // right angles to the second, (-s, c, 0); the determinant is -1, which makes the grid mirrored.
  direction(0, 0) = -c;
  direction(1, 0) = -s;
  direction(0, 1) = -s;
  direction(1, 1) = c;
  direction(2, 2) = 1.0;
  image->SetDirection(direction);
  const double spacing[3] = { 0.8, 1.3, 2.1 };
  image->SetSpacing(spacing);
  const double origin[3] = { 12.5, -40.0, 7.75 };
  image->SetOrigin(origin);
}

} // namespace

TEST(VtkImageBridge, KeepsOriginSpacingAndPixelsButNotTheDirection)
{
  using ImageType = itk::Image<float, 3>;
  // The value spells the index: voxel (3, 1, 4) holds 413.
  auto image = qel::testing::MakeImage<ImageType>({ { 4, 3, 5 } }, [](const ImageType::IndexType & i)
                                                  { return static_cast<float>(i[0] + 10 * i[1] + 100 * i[2]); });
  makeOblique(image.GetPointer());

  // The bridge stays a named object until the end of the test, as data is a plain pointer that
  // holds no reference of its own.
  const qel::VtkImageBridge<ImageType> bridge(image);
  vtkImageData *                       data = bridge.GetOutput();
  int                                  dimensions[3];
  data->GetDimensions(dimensions);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(dimensions[i], static_cast<int>(image->GetLargestPossibleRegion().GetSize(i)));
    EXPECT_EQ(data->GetOrigin()[i], image->GetOrigin()[i]);
    EXPECT_EQ(data->GetSpacing()[i], image->GetSpacing()[i]);
    for (int j = 0; j < 3; ++j)
    {
      // Positions in the VTK image therefore lack the rotation and the mirroring; code that needs
      // the true positions has to apply the direction itself.
      EXPECT_EQ(data->GetDirectionMatrix()->GetElement(i, j), i == j ? 1.0 : 0.0);
    }
  }
  vtkDataArray * scalars = data->GetPointData()->GetScalars();
  ASSERT_NE(scalars, nullptr);
  // The probe result below is looked up by this name.
  EXPECT_STREQ(scalars->GetName(), "scalars");
  EXPECT_NE(vtkFloatArray::SafeDownCast(scalars), nullptr);
  EXPECT_EQ(scalars->GetNumberOfComponents(), 1);
  // Equal addresses mean that no pixels were copied: the VTK array is usable only as long as the
  // image buffer exists, and a change to the pixels shows in both.
  EXPECT_EQ(static_cast<const void *>(scalars->GetVoidPointer(0)),
            static_cast<const void *>(image->GetBufferPointer()));

  // Voxel index (i, j, k) lies at origin + index * spacing: a probe there
  // finds the voxel's value.
  vtkNew<vtkPoints> points;
  // A corner, a voxel on the far x and z borders and one on the far y border.
  for (const auto & index : { ImageType::IndexType{ { 0, 0, 0 } }, ImageType::IndexType{ { 3, 1, 4 } },
                              ImageType::IndexType{ { 2, 2, 1 } } })
  {
    // Leaves out the direction on purpose, to match the VTK grid: index (3, 1, 4) lies at (14.9,
    // -38.7, 16.15).
    points->InsertNextPoint(image->GetOrigin()[0] + index[0] * image->GetSpacing()[0],
                            image->GetOrigin()[1] + index[1] * image->GetSpacing()[1],
                            image->GetOrigin()[2] + index[2] * image->GetSpacing()[2]);
  }
  vtkNew<vtkPolyData> probePoints;
  probePoints->SetPoints(points);
  vtkNew<vtkProbeFilter> probe;
  // The input supplies the positions, the source the values that are interpolated there. Points
  // without cells are enough.
  probe->SetInputData(probePoints);
  probe->SetSourceData(data);
  probe->Update();
  vtkDataArray * probed = probe->GetOutput()->GetPointData()->GetArray("scalars");
  ASSERT_NE(probed, nullptr);
  const double expected[3] = { 0.0, 3 + 10 + 400, 2 + 20 + 100 };
  for (vtkIdType k = 0; k < 3; ++k)
  {
    // Trilinear weights at a grid point: exact up to rounding.
    EXPECT_NEAR(probed->GetTuple1(k), expected[k], 1e-4) << k;
  }
}

// Pixels of several components must arrive as one array with three components per point, not as
// three arrays or as converted numbers.
TEST(VtkImageBridge, HandsOverColourComponents)
{
  using ImageType = itk::Image<itk::RGBPixel<unsigned char>, 3>;
  auto image = qel::testing::MakeImage<ImageType>({ { 3, 2, 2 } },
                                                  [](const ImageType::IndexType & i)
                                                  {
                                                    itk::RGBPixel<unsigned char> p;
                                                    // The offsets 0, 10 and 20 keep the channels in
                                                    // separate ranges, so swapped channels cannot pass.
                                                    p[0] = static_cast<unsigned char>(i[0]);
                                                    p[1] = static_cast<unsigned char>(10 + i[1]);
                                                    p[2] = static_cast<unsigned char>(20 + i[2]);
                                                    return p;
                                                  });
  makeOblique(image.GetPointer());
  const qel::VtkImageBridge<ImageType> bridge(image);
  vtkDataArray *                       scalars = bridge.GetOutput()->GetPointData()->GetScalars();
  ASSERT_EQ(scalars->GetNumberOfComponents(), 3);
  EXPECT_EQ(scalars->GetDataType(), VTK_UNSIGNED_CHAR);
  // Point id x + 3 (y + 2 z): index (2, 1, 1) is id 11.
  const double * colour = scalars->GetTuple3(11);
  // The pointer refers to storage inside the array that the next tuple read may overwrite, so the
  // values are checked before any other access. For index (2, 1, 1) they are 2, 10 + 1 and 20 + 1.
  EXPECT_EQ(colour[0], 2);
  EXPECT_EQ(colour[1], 11);
  EXPECT_EQ(colour[2], 21);
}
