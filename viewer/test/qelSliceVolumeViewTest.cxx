#include "SceneData.h"
#include "qelQuietViewerWindow.h"
#include "qelCursorMarker.h"
#include "qelSliceVolumeView.h"
#include "qelTestUtils.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <sstream>
#include <itkMetaDataObject.h>
#include <vtkActorCollection.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkBoxWidget.h>
#include <vtkCellArray.h>
#include <vtkIdTypeArray.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyDataReader.h>
#include <vtkCamera.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkPropCollection.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSphereSource.h>
#include <vtkStripper.h>
#include <vtkVolume.h>
#include <vtkVolumeCollection.h>
#include <vtkVolumeMapper.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using ImageType = itk::Image<float, 3>;

// The application's window, recording the models it is told of.
class RecordingWindow : public qelQuietViewerWindow
{
public:
  void
  ModelShown(const QString & name, VizViewerBase * window) override
  {
    calls.push_back("shown " + name.toStdString());
    EXPECT_EQ(window, this);
  }
  void
  ModelHidden(const QString & name, VizViewerBase * window) override
  {
    calls.push_back("hidden " + name.toStdString());
    EXPECT_EQ(window, this);
  }
  std::vector<std::string> calls;
};

QApplication &
Application()
{
  static int    argc = 1;
  static char   name[] = "qelViewerTests";
  static char * argv[] = { name, nullptr };
  static bool   format = []
  {
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    return true;
  }();
  (void)format;
  static QApplication app(argc, argv);
  return app;
}

// A view in a shown window with an image of `size` voxels whose value is
// x + 10 y + 100 z (plus `offset`).
struct Scene
{
  explicit Scene(const ImageType::SizeType & size = { { 10, 8, 6 } }, float offset = 0.0f)
  {
    QApplication & app = Application();
    window = std::make_unique<RecordingWindow>();
    widget = new QVTKOpenGLNativeWidget(window.get());
    widget->setFixedSize(200, 160);
    window->setCentralWidget(widget);
    window->show();
    for (int i = 0; i < 100 && !widget->isValid(); ++i)
    {
      app.processEvents(QEventLoop::AllEvents, 20);
    }
    view = vtkSmartPointer<qelSliceVolumeView>::New();
    view->SetViewerWindow(window.get());
    EXPECT_TRUE(view->InitializeRendering(widget));
    image = MakeImage(size, offset, "image");
  }
  ~Scene()
  {
    view = nullptr;
    window.reset();
  }

  std::unique_ptr<SceneImage>
  MakeImage(const ImageType::SizeType & size, float offset, const char * name, int dataType = 0)
  {
    auto voxels = qel::testing::MakeImage<ImageType>(size, [offset](const ImageType::IndexType & i)
                                                     { return offset + i[0] + 10.0f * i[1] + 100.0f * i[2]; });
    return std::make_unique<SceneImage>(name, voxels, dataType);
  }

  int
  CountProps(bool imageActors)
  {
    int                 count = 0;
    vtkPropCollection * props = view->GetRenderer()->GetViewProps();
    props->InitTraversal();
    while (vtkProp * prop = props->GetNextProp())
    {
      count +=
        imageActors ? (vtkImageActor::SafeDownCast(prop) != nullptr) : (vtkVolume::SafeDownCast(prop) != nullptr);
    }
    return count;
  }

  std::unique_ptr<RecordingWindow>    window;
  QVTKOpenGLNativeWidget *            widget{ nullptr };
  vtkSmartPointer<qelSliceVolumeView> view;
  std::unique_ptr<SceneImage>         image;
};

} // namespace

TEST(CursorMarker, RedSphereThatKeepsItsPosition)
{
  qelCursorMarker marker;
  EXPECT_EQ(marker.GetWorldPosition()[0], 0.0);
  double rgb[3];
  marker.GetActor()->GetProperty()->GetColor(rgb);
  EXPECT_EQ(rgb[0], 1.0);
  EXPECT_EQ(rgb[1] + rgb[2], 0.0);
  auto * sphere = vtkSphereSource::SafeDownCast(marker.GetActor()->GetMapper()->GetInputAlgorithm());
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->GetRadius(), 2.0);

  marker.SetWorldPosition(1.0, -2.0, 3.5);
  EXPECT_EQ(sphere->GetCenter()[1], -2.0);
  {
    auto position = std::make_unique<double[]>(3);
    position[0] = 4.0;
    position[1] = 5.0;
    position[2] = 6.0;
    marker.SetWorldPosition(position.get());
  }
  // the array is gone: the marker kept its own copy
  EXPECT_EQ(marker.GetWorldPosition()[0], 4.0);
  EXPECT_EQ(marker.GetWorldPosition()[2], 6.0);
  EXPECT_EQ(sphere->GetCenter()[2], 6.0);
}

// The edge cases of the render object, each a scene and a check.
struct EdgeCase
{
  const char *                 name;
  std::function<void(Scene &)> check;
};

TEST(SliceVolumeView, EdgeCases)
{
  const std::vector<EdgeCase> cases = {
    { "overlay before image and input 2 refused",
      [](Scene & s)
      {
        auto overlay = s.MakeImage({ { 10, 8, 6 } }, 0.0f, "overlay");
        EXPECT_FALSE(s.view->SetScalarInput(1, overlay.get()));
        EXPECT_FALSE(s.view->SetScalarInput(2, s.image.get()));
        EXPECT_FALSE(s.view->SetScalarInput(-1, s.image.get()));
      } },
    { "image shows the first XY slice alone",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        EXPECT_EQ(s.view->GetSlice(ImageTypeDefinitions::XY), 0);
        bool visible[3];
        s.view->GetVisibleSlices(visible);
        EXPECT_TRUE(visible[0]);
        EXPECT_FALSE(visible[1] || visible[2]);
        EXPECT_EQ(s.view->GetSliceOrientation(), "XY");
        int first = -1, last = -1;
        s.view->GetSliceRange(first, last, ImageTypeDefinitions::YZ);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 9);
      } },
    { "overlay on the image's extent is not resampled, one voxel more is",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        auto same = s.MakeImage({ { 10, 8, 6 } }, 0.0f, "same");
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(s.view->SetScalarInput(1, same.get()));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        auto larger = s.MakeImage({ { 10, 8, 7 } }, 0.0f, "larger");
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(s.view->SetScalarInput(1, larger.get()));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Overlay image will be automatically resampled.\n"
                  "If the voxel dimensions are different, this is a problem.\n");
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(larger.get()), 1);
        EXPECT_TRUE(s.view->SetScalarInput(1, nullptr));
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(larger.get()), 0);
        EXPECT_FALSE(s.view->SetScalarInput(0, nullptr));
      } },
    { "slice outside the range changes nothing",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        s.view->SetSlice(3, ImageTypeDefinitions::CurrentOrientation);
        s.view->SetSlice(6, ImageTypeDefinitions::CurrentOrientation);
        s.view->SetSlice(-1, ImageTypeDefinitions::CurrentOrientation);
        EXPECT_EQ(s.view->GetSlice(ImageTypeDefinitions::CurrentOrientation), 3);
        s.view->SetVisibleSlices(false, true, false, ImageTypeDefinitions::YZ);
        EXPECT_EQ(s.view->GetSliceOrientation(), "YZ");
        s.view->SetVisibleSlices(true, false, false, ImageTypeDefinitions::XY);
        EXPECT_EQ(s.view->GetSlice(ImageTypeDefinitions::XY), 3);
      } },
    { "a second image replaces the slice actors in the scene",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        auto second = s.MakeImage({ { 10, 8, 6 } }, 5.0f, "second");
        ASSERT_TRUE(s.view->SetScalarInput(0, second.get()));
        EXPECT_EQ(s.CountProps(true), 3);
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(s.image.get()), 0);
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(second.get()), 1);
        s.view->SetScalarInput(0, s.image.get());
      } },
    { "window and level: the range first, one pair whichever side sets it",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        double wl[4];
        s.view->GetWindowLevel(wl);
        // values 0 to 9 + 70 + 500
        EXPECT_EQ(wl[0], 579.0);
        EXPECT_EQ(wl[1], 289.5);
        EXPECT_EQ(wl[2], 0.0);
        double set[4] = { 100.0, 20.0, 0.0, 0.0 };
        s.view->SetWindowLevel(set);
        EXPECT_EQ(s.image->GetSceneImageView(true)->GetWindow(), 100.0);
        s.image->GetSceneImageView(true)->SetLevel(42.0);
        s.view->GetWindowLevel(wl);
        EXPECT_EQ(wl[0], 100.0);
        EXPECT_EQ(wl[1], 42.0);
      } },
    { "a model shows, then hides, and tells the window",
      [](Scene & s)
      {
        auto sphere = vtkSmartPointer<vtkSphereSource>::New();
        sphere->Update();
        SceneModel model("ball", sphere->GetOutput());
        EXPECT_TRUE(s.view->AddModel(&model));
        EXPECT_EQ(s.view->GetModels().count(&model), 1u);
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(&model), 1);
        EXPECT_TRUE(s.view->AddModel(&model));
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(&model), 0);
        EXPECT_EQ(s.window->calls, (std::vector<std::string>{ "shown ball", "hidden ball" }));
      } },
    { "orientation cube: 0.5 scales only, -1 changes nothing",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        s.view->Set3DInteractor();
        vtkAnnotatedCubeActor * cube = s.view->GetOrientationCube();
        ASSERT_NE(cube, nullptr);
        s.view->ShowOrientationCube(0.0);
        EXPECT_FALSE(cube->GetVisibility());
        s.view->ShowOrientationCube(0.5);
        EXPECT_FALSE(cube->GetVisibility());
        EXPECT_EQ(cube->GetScale()[0], 0.5);
        s.view->ShowOrientationCube(-1.0);
        EXPECT_EQ(cube->GetScale()[0], 0.5);
        s.view->ShowOrientationCube(1.0);
        EXPECT_TRUE(cube->GetVisibility());
        EXPECT_EQ(cube->GetScale()[2], 1.0);
        s.view->Set2DInteractor();
      } },
    { "the tool arrow is 50 long on a copy: the caller's matrix stays",
      [](Scene & s)
      {
        auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
        matrix->SetElement(0, 0, 0.0);
        matrix->SetElement(1, 0, 1.0);
        matrix->SetElement(0, 1, 1.0);
        matrix->SetElement(1, 1, 0.0);
        s.view->SetToolPosition(matrix, true);
        s.view->SetToolPosition(matrix, false);
        EXPECT_EQ(matrix->GetElement(1, 0), 1.0);
        EXPECT_EQ(s.view->GetToolActor()->GetUserMatrix()->GetElement(1, 0), 50.0);
        EXPECT_EQ(s.view->GetToolActor()->GetUserMatrix()->GetElement(0, 1), 1.0);
        double rgb[3];
        s.view->GetToolActor()->GetProperty()->GetColor(rgb);
        EXPECT_EQ(rgb[0], 1.0);
      } },
    { "volume: refused in 2-D, replaced in 3-D, off without one",
      [](Scene & s)
      {
        EXPECT_TRUE(s.view->ShowVolumeRendering(false));
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        EXPECT_FALSE(s.view->ShowVolumeRendering(true));
        s.view->Set3DInteractor();
        EXPECT_TRUE(s.view->ShowVolumeRendering(true));
        EXPECT_TRUE(s.view->ShowVolumeRendering(true));
        EXPECT_EQ(s.CountProps(false), 1);
        EXPECT_TRUE(s.view->ShowVolumeRendering(false));
        EXPECT_EQ(s.CountProps(false), 0);
        s.view->Set2DInteractor();
      } },
    { "volume values above 65535 clamp instead of wrapping",
      [](Scene & s)
      {
        auto bright = s.MakeImage({ { 4, 4, 4 } }, 65500.0f, "bright");
        ASSERT_TRUE(s.view->SetScalarInput(0, bright.get()));
        s.view->Set3DInteractor();
        ASSERT_TRUE(s.view->ShowVolumeRendering(true));
        vtkVolumeMapper * mapper = vtkVolumeMapper::SafeDownCast(s.view->GetVolume()->GetMapper());
        double            range[2];
        mapper->GetInput()->GetScalarRange(range);
        // 65500 + 3 + 30 + 300 at the far corner: clamped, and the lowest stays
        EXPECT_EQ(range[1], 65535.0);
        EXPECT_EQ(range[0], 65500.0);
        s.view->ShowVolumeRendering(false);
        s.view->Set2DInteractor();
        s.view->SetScalarInput(0, s.image.get());
      } },
  };
  for (const EdgeCase & c : cases)
  {
    SCOPED_TRACE(c.name);
    Scene s;
    c.check(s);
  }
}

TEST(SliceVolumeView, ScreenshotFailureNamesTheFile)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  const std::string target = dir.File("missing/view.png");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.view->SaveScreenshot(target));
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("Could not write " + target), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(s.view->SaveScreenshot(dir.File("view.png")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("view.png")));
}

TEST(SliceVolumeView, TurnMovieEndsWhereItBegan)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  s.view->Set3DInteractor();
  double position[3], focal[3], up[3];
  s.view->GetCameraParameters(position, focal, up);
  ASSERT_TRUE(s.view->SaveMovie(dir.File("turn"), true));
  for (int k = 1; k <= 36; ++k)
  {
    char name[16];
    std::snprintf(name, sizeof(name), "turn%03d.png", k);
    EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("turn037.png")));
  double after[3], afterFocal[3], afterUp[3];
  s.view->GetCameraParameters(after, afterFocal, afterUp);
  for (int i = 0; i < 3; ++i)
  {
    // 36 turns of 10 degrees in double precision
    EXPECT_NEAR(after[i], position[i], 1e-9 * (1.0 + std::fabs(position[i])));
  }
}

TEST(SliceVolumeView, SliceMovieWithoutDataWritesOneFrame)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SaveMovie(dir.File("empty"), false));
  EXPECT_TRUE(std::filesystem::exists(dir.File("empty001.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("empty002.png")));
}

TEST(SliceVolumeView, TensorSlicesWithoutImageAreNotRangeChecked)
{
  Scene s;
  using TensorImageType = SceneTensors::ImageType;
  auto         tensors = qel::testing::MakeImage<TensorImageType>({ { 4, 4, 3 } },
                                                          [](const TensorImageType::IndexType &)
                                                          {
                                                            TensorImageType::PixelType t;
                                                            t.Fill(0.0f);
                                                            t(0, 0) = 1.0f;
                                                            t(1, 1) = 0.1f;
                                                            t(2, 2) = 0.1f;
                                                            return t;
                                                          });
  SceneTensors glyphs("tensors", tensors);
  EXPECT_TRUE(s.view->SetTensorInput(&glyphs));
  int first = -1, last = -1;
  s.view->GetSliceRange(first, last, ImageTypeDefinitions::CurrentOrientation);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 2);
  s.view->SetSlice(7, ImageTypeDefinitions::CurrentOrientation);
  EXPECT_EQ(glyphs.GetSlice(), 7);
  EXPECT_EQ(glyphs.GetVTKTensorGlyphs()->GetNumberOfPoints(), 0);
  s.view->SetSlice(1, ImageTypeDefinitions::CurrentOrientation);
  EXPECT_GT(glyphs.GetVTKTensorGlyphs()->GetNumberOfPoints(), 0);
  EXPECT_TRUE(s.view->SetTensorInput(nullptr));
}

TEST(SliceVolumeView, PicksTheNearestVoxel)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  struct Pick
  {
    double x, y;
    bool   inside;
    int    i, j;
  };
  // Voxel centres at whole numbers (spacing 1, origin 0), 10 x 8 voxels.
  const Pick picks[] = {
    { 3.0, 4.0, true, 3, 4 }, { 3.4, 3.6, true, 3, 4 },  { 2.6, 4.4, true, 3, 4 },  { 9.0, 7.0, true, 9, 7 },
    { 9.4, 7.4, true, 9, 7 }, { -0.4, 0.0, true, 0, 0 }, { 9.6, 4.0, false, 0, 0 }, { 3.0, -0.6, false, 0, 0 },
  };
  for (const Pick & pick : picks)
  {
    double position[3] = { pick.x, pick.y, 2.7 };
    float  image = -1.0f, overlay = -1.0f;
    int    index[3] = { -1, -1, -1 };
    EXPECT_EQ(s.view->GetVoxelValueAtPosition(position, &image, &overlay, index), pick.inside)
      << pick.x << " " << pick.y;
    if (pick.inside)
    {
      // the shown slice (0) is taken whatever the depth given
      EXPECT_EQ(index[0], pick.i);
      EXPECT_EQ(index[1], pick.j);
      EXPECT_EQ(index[2], 0);
      EXPECT_EQ(image, pick.i + 10.0f * pick.j);
      EXPECT_EQ(overlay, 0.0f);
    }
  }
}

TEST(SliceVolumeView, ClicksToggleThePointsOfTheCurrentLabel)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  s.view->SetSlice(2, ImageTypeDefinitions::XY);
  double voxel[3] = { 3.2, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->AddOrDeletePoint(voxel);
  s.view->AddOrDeletePoint(voxel);
  s.view->SetCurrentLabel(1);
  s.view->AddOrDeletePoint(voxel);
  s.view->SetCurrentLabel(2);
  s.view->AddOrDeletePoint(voxel);
  double outside[3] = { -5.0, 4.0, 0.0 };
  s.view->AddOrDeletePoint(outside);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Added point to class 0 at 3 4 2 with value 243\n"
                                                      "Removed point from class 0 at 3 4 2 with value 243\n"
                                                      "Added point to class 1 at 3 4 2 with value 243\n"
                                                      "Added point to class 2 at 3 4 2 with value 243\n");
  ASSERT_EQ(s.view->GetPoints().size(), 3u);
  // the marker sits at the voxel's position on the slice
  EXPECT_EQ(s.view->GetPoints()[1].worldPosition[2], 2.0);
  EXPECT_EQ(s.view->GetPoints()[2].label, 2u);
  s.view->Render();
  EXPECT_TRUE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());
  s.view->SetSlice(3, ImageTypeDefinitions::XY);
  EXPECT_FALSE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());

  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SavePoints(dir.File("points.txt")));
  EXPECT_EQ(qel::testing::ReadFile(dir.File("points.txt")), "1\n243 0 :row-4-col-3-sliceindex-2\n"
                                                            "2\n243 0 :row-4-col-3-sliceindex-2\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.view->SavePoints(dir.File("missing/points.txt")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not write " + dir.File("missing/points.txt")),
            std::string::npos);
  s.view->ClearPoints();
  EXPECT_EQ(s.view->GetPoints().size(), 1u);
}

// Point files as they come: the viewer's own lists and training-data maps.
struct PointFileCase
{
  const char *             name;
  std::string              text;
  std::vector<std::string> points; // "label col row slice image overlay description"
  const char *             message;
};

TEST(SliceVolumeView, LoadsPointFiles)
{
  const std::string                longDescription(10000, 'd');
  const std::vector<PointFileCase> cases = {
    { "the viewer's own list",
      "1\n243 0 :row-4-col-3-sliceindex-2\n2\n5.5 7 :row-0-col-9-sliceindex-5 ;corner\n",
      { "1 3 4 2 243 0 ", "2 9 0 5 5.5 7 corner" },
      "" },
    { "a map with header, '#' lines and no space before the colon",
      "# a training-data map header line\n#\n3\n0.5 12:row-20-col-10-sliceindex-5\n# between samples\n4\n1 "
      "2:row-1-col-2-sliceindex-3\n",
      { "3 10 20 5 0.5 12 ", "4 2 1 3 1 2 " },
      "" },
    { "three values, two read", "7\n1.5 2.5 3.5:row-1-col-1-sliceindex-1\n", { "7 1 1 1 1.5 2.5 " }, "" },
    { "a description read to its first blank",
      "1\n0 0 :row-1-col-1-sliceindex-1 ;two words\n",
      { "1 1 1 1 0 0 two" },
      "" },
    { "a long description read whole",
      "1\n0 0 :row-1-col-1-sliceindex-1 ;" + longDescription + "\n",
      { "1 1 1 1 0 0 " + longDescription },
      "" },
    { "lines without colon or coordinates skipped with a message",
      "1\na line without any colon\n1 2 :row-x-col-1-sliceindex-1\n3 4 :row-1-col-2-sliceindex-3\n",
      { "1 2 1 3 3 4 " },
      "Skipped line 2 of " },
    { "values before any label are class 0", "9 8 :row-1-col-2-sliceindex-3\n", { "0 2 1 3 9 8 " }, "" },
    { "a missing file adds nothing", "", {}, "" },
  };
  qel::testing::TemporaryDirectory dir;
  Scene                            s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  for (const PointFileCase & c : cases)
  {
    SCOPED_TRACE(c.name);
    s.view->ClearPoints();
    const std::string file = dir.File(c.text.empty() ? "missing.txt" : "points.txt");
    if (!c.text.empty())
    {
      qel::testing::WriteFile(file, c.text);
    }
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    s.view->LoadPoints(file);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::to_string(c.points.size()) + " points added.\n");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    ASSERT_EQ(s.view->GetPoints().size(), c.points.size() + 1);
    for (size_t i = 0; i < c.points.size(); ++i)
    {
      const PointType &  p = s.view->GetPoints()[i + 1];
      std::ostringstream got;
      got << p.label << " " << p.col << " " << p.row << " " << p.slice << " " << p.imageValue << " " << p.overlayValue
          << " " << p.description;
      EXPECT_EQ(got.str(), c.points[i]);
      // the marker at the voxel's position (spacing 1, origin 0)
      EXPECT_EQ(p.worldPosition[0], p.col);
      EXPECT_EQ(p.worldPosition[2], p.slice);
    }
  }

  // The viewer's own list comes back as it was written.
  s.view->ClearPoints();
  qel::testing::WriteFile(dir.File("list.txt"), cases[0].text);
  s.view->LoadPoints(dir.File("list.txt"));
  ASSERT_TRUE(s.view->SavePoints(dir.File("again.txt")));
  EXPECT_EQ(qel::testing::ReadFile(dir.File("again.txt")), cases[0].text);
}

TEST(SliceVolumeView, SavesTheRegionOfTheBox)
{
  Scene                            s(ImageType::SizeType{ { 30, 20, 10 } });
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  EXPECT_FALSE(s.view->SaveROI(dir.File("none.nrrd")));
  s.view->EnableROIBox();
  vtkBoxWidget * box = s.view->GetROIBox();
  ASSERT_NE(box, nullptr);
  struct Region
  {
    double       bounds[6];
    const char * placement; // printed and stored
    int          first[3];
  };
  // Voxel centres at whole numbers: faces in voxels 10 and 19 along x, 5 and
  // 9 along y, 0 and 0 along z; then a box partly outside, clamped.
  const Region regions[] = {
    { { 10.2, 19.4, 4.6, 9.3, -0.3, 0.2 }, "10 5 0 10 5 1\n", { 10, 5, 0 } },
    { { -5.0, 2.2, 17.6, 40.0, 8.6, 12.0 }, "0 18 9 3 2 1\n", { 0, 18, 9 } },
  };
  using ReaderType = itk::ImageFileReader<ImageType>;
  for (const Region & r : regions)
  {
    box->SetPlaceFactor(1.0);
    box->PlaceWidget(const_cast<double *>(r.bounds));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(s.view->SaveROI(dir.File("roi.nrrd")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), r.placement);
    auto reader = ReaderType::New();
    reader->SetFileName(dir.File("roi.nrrd"));
    reader->Update();
    ImageType * roi = reader->GetOutput();
    std::string stored;
    ASSERT_TRUE(itk::ExposeMetaData<std::string>(roi->GetMetaDataDictionary(), "Talvex_ROI", stored));
    EXPECT_EQ(stored + "\n", r.placement);
    EXPECT_TRUE(reader->GetImageIO()->GetUseCompression() ||
                qel::testing::ReadFile(dir.File("roi.nrrd")).find("gzip") != std::string::npos);
    // the first voxel of the region holds x + 10 y + 100 z of the image
    const auto index = roi->GetLargestPossibleRegion().GetIndex();
    EXPECT_EQ(roi->GetPixel(index), r.first[0] + 10.0f * r.first[1] + 100.0f * r.first[2]);
  }
  // A box wholly outside writes nothing.
  box->PlaceWidget(100.0, 110.0, 0.0, 5.0, 0.0, 5.0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.view->SaveROI(dir.File("outside.nrrd")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("outside the image"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("outside.nrrd")));
  s.view->DisableROIBox();
  EXPECT_EQ(s.view->GetROIBox(), nullptr);
}

TEST(SliceVolumeView, SavesAModelInTheImageFrameFromCopies)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  // A pose: a quarter turn about z (x -> y); the export undoes it.
  vtkMatrix4x4 * rotation = s.image->GetSceneImageView(true)->GetRotation();
  rotation->Zero();
  rotation->SetElement(0, 1, -1.0);
  rotation->SetElement(1, 0, 1.0);
  rotation->SetElement(2, 2, 1.0);
  rotation->SetElement(3, 3, 1.0);

  auto plain = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(1.0, 2.0, 3.0);
  points->InsertNextPoint(4.0, 5.0, 6.0);
  plain->SetPoints(points);
  auto withIds = vtkSmartPointer<vtkPolyData>::New();
  withIds->DeepCopy(plain);
  auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
  ids->SetName("ids");
  ids->InsertNextValue(1);
  ids->InsertNextValue(2);
  withIds->GetPointData()->SetScalars(ids);

  SceneModel first("plain", plain), second("ids", withIds), hidden("hidden", plain);
  ASSERT_TRUE(s.view->AddModel(&first));
  ASSERT_TRUE(s.view->AddModel(&second));
  // The id model's mapper: a table of three colours.
  vtkActor * idActor = s.view->GetRenderer()->GetActors()->GetLastActor();
  auto       table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(3);
  table->SetTableValue(0, 0.0, 0.0, 0.0, 1.0);
  table->SetTableValue(1, 1.0, 0.5, 0.25, 1.0);
  table->SetTableValue(2, 0.1, 0.9, 0.999, 0.5);
  idActor->GetMapper()->SetLookupTable(table);

  struct Export
  {
    SceneModel * model;
    int          colours[2][3];
  };
  // The table holds 8-bit entries (each fraction x 255, rounded): 0.5 is
  // 128/255, 0.25 64/255, 0.1 26/255, 0.9 230/255, 0.999 255/255; 255 x the
  // entry gives those integers back.
  const Export exports[] = {
    { &first, { { 192, 192, 192 }, { 192, 192, 192 } } },
    { &second, { { 255, 128, 64 }, { 26, 230, 255 } } },
  };
  for (const Export & e : exports)
  {
    const std::string file = dir.File(e.model->GetName().toStdString() + ".vtk");
    ASSERT_TRUE(s.view->SaveModel(e.model, file));
    auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
    reader->SetFileName(file.c_str());
    reader->Update();
    vtkPolyData * written = reader->GetOutput();
    ASSERT_EQ(written->GetNumberOfPoints(), 2);
    // R^-1 (x, y, z) = (y, -x, z)
    EXPECT_NEAR(written->GetPoint(0)[0], 2.0, 1e-6);
    EXPECT_NEAR(written->GetPoint(0)[1], -1.0, 1e-6);
    EXPECT_NEAR(written->GetPoint(1)[2], 6.0, 1e-6);
    vtkDataArray * colours = written->GetPointData()->GetScalars();
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(colours->GetNumberOfComponents(), 3);
    for (int i = 0; i < 2; ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        EXPECT_EQ(colours->GetComponent(i, c), e.colours[i][c]) << e.model->GetName().toStdString() << i << c;
      }
    }
  }
  // The shown meshes keep their arrays.
  EXPECT_EQ(plain->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(withIds->GetPointData()->GetScalars(), ids.GetPointer());
  // A model not shown writes an empty mesh and stays not shown.
  ASSERT_TRUE(s.view->SaveModel(&hidden, dir.File("hidden.vtk")));
  EXPECT_EQ(s.view->GetNumberOfRenderersForObject(&hidden), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(s.view->SaveModel(&first, dir.File("missing/model.vtk")));
  ::testing::internal::GetCapturedStdout();
}

namespace
{

// What the shown polygonal actors hold, read from their meshes: points and
// polygons (a strip of n points: n - 2 triangles).
struct ShownGeometry
{
  vtkIdType points{ 0 };
  vtkIdType polygons{ 0 };
};

ShownGeometry
CountShownGeometry(vtkRenderer * renderer)
{
  ShownGeometry        shown;
  vtkActorCollection * actors = renderer->GetActors();
  actors->InitTraversal();
  while (vtkActor * actor = actors->GetNextActor())
  {
    if (!actor->GetVisibility() || !actor->GetMapper())
    {
      continue;
    }
    actor->GetMapper()->Update();
    if (auto * mesh = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0)))
    {
      shown.points += mesh->GetNumberOfPoints();
      shown.polygons += mesh->GetNumberOfPolys();
      vtkCellArray * strips = mesh->GetStrips();
      for (vtkIdType i = 0; i < strips->GetNumberOfCells(); ++i)
      {
        shown.polygons += strips->GetCellSize(i) - 2;
      }
    }
  }
  return shown;
}

// The lines of a text file that begin with `word`.
vtkIdType
CountLines(const std::string & fileName, const std::string & word)
{
  std::istringstream text(qel::testing::ReadFile(fileName));
  vtkIdType          count = 0;
  for (std::string line; std::getline(text, line);)
  {
    count += line.compare(0, word.size(), word) == 0;
  }
  return count;
}

} // namespace

TEST(SliceVolumeView, ExportsTheShownPolygonalActorsAndLeavesTheCubeAsItWas)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetCenter(4.0, 3.0, 2.0);
  sphere->Update();
  SceneModel model("ball", sphere->GetOutput());
  ASSERT_TRUE(s.view->AddModel(&model));
  // a surface of triangle strips with normals, as the surface programs
  // write them
  auto surface = vtkSmartPointer<vtkSphereSource>::New();
  surface->SetCenter(6.0, 2.0, 3.0);
  auto strips = vtkSmartPointer<vtkStripper>::New();
  strips->SetInputConnection(surface->GetOutputPort());
  strips->Update();
  ASSERT_GT(strips->GetOutput()->GetNumberOfStrips(), 0);
  ASSERT_NE(strips->GetOutput()->GetPointData()->GetNormals(), nullptr);
  SceneModel stripModel("strips", strips->GetOutput());
  ASSERT_TRUE(s.view->AddModel(&stripModel));
  // a point on slice 0 and one on slice 2; the tool arrow
  double first[3] = { 1.0, 1.0, 0.0 }, second[3] = { 5.0, 6.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->AddOrDeletePoint(first);
  s.view->SetSlice(2, ImageTypeDefinitions::XY);
  s.view->AddOrDeletePoint(second);
  ::testing::internal::GetCapturedStdout();
  s.view->ShowIGTTool(true);
  vtkRenderWindow * window = s.view->GetRenderer()->GetRenderWindow();

  // The cube's widget adds a renderer of its own to the window while it is
  // shown: the window's renderers tell whether it is.
  struct Export
  {
    const char *          name;
    std::function<void()> setUp;
    int                   renderers;
  };
  const Export exports[] = {
    { "2-D, never in 3-D", [] {}, 1 },
    { "3-D, outline shown",
      [&s]
      {
        s.view->Set3DInteractor();
        s.view->ShowBoundingBox(true);
      },
      2 },
    { "2-D after 3-D", [&s] { s.view->Set2DInteractor(); }, 1 },
  };
  for (const Export & e : exports)
  {
    SCOPED_TRACE(e.name);
    e.setUp();
    s.view->Render();
    ASSERT_EQ(window->GetRenderers()->GetNumberOfItems(), e.renderers);
    const ShownGeometry shown = CountShownGeometry(s.view->GetRenderer());
    // the model and at least one marker or the tool besides it
    EXPECT_GT(shown.points, sphere->GetOutput()->GetNumberOfPoints());

    const std::string prefix = dir.File("scene");
    ASSERT_TRUE(s.view->SaveOBJ(prefix));
    EXPECT_EQ(window->GetRenderers()->GetNumberOfItems(), e.renderers);
    EXPECT_EQ(CountLines(prefix + ".obj", "v "), shown.points);
    EXPECT_EQ(CountLines(prefix + ".obj", "f "), shown.polygons);
    EXPECT_TRUE(std::filesystem::exists(prefix + ".mtl"));

    ASSERT_TRUE(s.view->SaveRIB(prefix));
    EXPECT_EQ(window->GetRenderers()->GetNumberOfItems(), e.renderers);
    EXPECT_EQ(CountLines(prefix + ".rib", "Polygon "), shown.polygons);
    // the picture the scene asks for is named from the prefix given
    EXPECT_EQ(CountLines(prefix + ".rib", "Display \"" + prefix + ".tif\""), 1);
  }
  // Only the files asked for are left in the directory.
  std::vector<std::string> names;
  for (const auto & entry : std::filesystem::directory_iterator(dir.Path()))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{ "scene.mtl", "scene.obj", "scene.rib" }));
}

TEST(SliceVolumeView, ExportFailuresNameTheFile)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  s.view->Set3DInteractor();
  const std::string prefix = dir.File("missing/scene");
  for (const char * extension : { ".obj", ".rib" })
  {
    SCOPED_TRACE(extension);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(std::string(extension) == ".obj" ? s.view->SaveOBJ(prefix) : s.view->SaveRIB(prefix));
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Could not write " + prefix + extension), std::string::npos) << message;
    // the cube stays shown after a failure too
    EXPECT_EQ(s.view->GetRenderer()->GetRenderWindow()->GetRenderers()->GetNumberOfItems(), 2);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  // Without rendering set up nothing is written.
  auto bare = vtkSmartPointer<qelSliceVolumeView>::New();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(bare->SaveOBJ(dir.File("bare")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not write " + dir.File("bare") + ".obj"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("bare.obj")));
}
