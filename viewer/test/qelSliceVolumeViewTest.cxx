/*
 * Tests the slice and volume view through a real, shown window: first by direct calls, then by
 * mouse and key events sent to its interactor. Scene builds the window, the view and an image
 * whose voxel values follow from their indices, so that expected values can be worked out by hand.
 * RecordingWindow notes what the view reports, and ScriptedDialogs answers its questions. Time
 * comes from a clock the tests set where the spacing of mouse moves matters. Results are read from
 * the view's state, printed text, written files and captured pictures.
 */
#include "SceneData.h"
#include "qelQuietViewerWindow.h"
#include "qelCursorMarker.h"
#include "qelSliceVolumeView.h"
#include "qelReadImage.h"
#include "qelTestUtils.h"
#include "qelViewerDialogs.h"

#include <QApplication>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <sstream>
#include <itkMetaDataObject.h>
#include <vtkActor2D.h>
#include <vtkActor2DCollection.h>
#include <vtkActorCollection.h>
#include <vtkAppendPolyData.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkCursor3D.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkPointSetToLabelHierarchy.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkWindowToImageFilter.h>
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
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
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
  // Calls are recorded in order, so a test can compare the whole sequence. The view has to pass
  // the very window it was given.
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
  // The tag and position become one line of text, for example "picked 7 3 4 0", which the dialog
  // test takes apart.
  void
  PointPicked(int tag, double * position) override
  {
    std::ostringstream text;
    text << "picked " << tag << " " << position[0] << " " << position[1] << " " << position[2];
    calls.push_back(text.str());
  }
  // Counts the moves the view reports, which shows whether it handled or dropped a mouse move. The
  // position is not kept.
  void
  CursorMoved(double *) override
  {
    ++cursorMoves;
  }
  // Any fixed number will do, as long as it matches the "picked 7" the dialog test looks for.
  int
  GetPickTag() override
  {
    return 7;
  }
  std::vector<std::string> calls;
  int                      cursorMoves{ 0 };
};

// Builds the one QApplication a process may have on first use and hands out the same one
// afterwards. Its arguments are static because QApplication keeps referring to them for as long as
// it lives.
QApplication &
Application()
{
  static int    argc = 1;
  static char   name[] = "qelViewerTests";
  static char * argv[] = { name, nullptr };
  // Static locals are set up in the order written, so this default format is in place before the
  // application is built. The OpenGL widget needs it by then.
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
  // Prepares everything but the input: `image` is made but not given to the view, so a test can
  // check the view without one and choose when to set it.
  explicit Scene(const ImageType::SizeType & size = { { 10, 8, 6 } }, float offset = 0.0f)
  {
    QApplication & app = Application();
    window = std::make_unique<RecordingWindow>();
    // The window is the widget's Qt parent and deletes it, which is why a plain pointer is enough
    // here.
    widget = new QVTKOpenGLNativeWidget(window.get());
    widget->setFixedSize(200, 160);
    window->setCentralWidget(widget);
    window->show();
    // The widget has no OpenGL context until the window system has shown it. Events are processed
    // in up to 100 rounds of at most 20 ms each, about 2 seconds in all, and the loop stops as
    // soon as the widget is valid.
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
    // The view goes first, while the window it draws into and the image it shows still exist. Left
    // to the members' own order, the image would be destroyed before the view.
    view = nullptr;
    window.reset();
  }

  // With offset 0, voxel (3, 4, 2) holds 3 + 40 + 200 = 243. Values are unique as long as x and y
  // stay below 10, so a value read back tells which voxel it came from.
  std::unique_ptr<SceneImage>
  MakeImage(const ImageType::SizeType & size, float offset, const char * name, int dataType = 0)
  {
    auto voxels = qel::testing::MakeImage<ImageType>(size, [offset](const ImageType::IndexType & i)
                                                     { return offset + i[0] + 10.0f * i[1] + 100.0f * i[2]; });
    return std::make_unique<SceneImage>(name, voxels, dataType);
  }

  // Counts the image actors in the renderer when `imageActors` is true, and the volumes otherwise.
  // Used to see that replacing something leaves no old copy in the scene.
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

// The sphere is reached through the actor's mapper, so this checks what is drawn and not just what
// the marker remembers.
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
    // Allocated on the heap and freed at the closing brace, so a marker that kept the pointer
    // would read freed memory below.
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

// Each case runs in a Scene of its own, so cases do not depend on their order. The name appears in
// the message of a failed check.
TEST(SliceVolumeView, EdgeCases)
{
  const std::vector<EdgeCase> cases = {
    { "overlay before image and input 2 refused",
      [](Scene & s)
      {
        auto overlay = s.MakeImage({ { 10, 8, 6 } }, 0.0f, "overlay");
        // The scene's image has not been set yet, which is why an overlay of the right size is
        // refused. 0 and 1 are the inputs used elsewhere; 2 and -1 lie just outside them.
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
        // YZ slices are counted along x, and the image has 10 voxels there: 0 to 9. The -1 start
        // values show that both were really written.
        s.view->GetSliceRange(first, last, ImageTypeDefinitions::YZ);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 9);
      } },
    { "overlay on the image's extent is not resampled, one voxel more is",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        // The same extent must print nothing. The second overlay has 7 slices where the image has
        // 6, and that one difference is enough for the message.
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
        // Null takes the overlay away, but the image itself cannot be removed this way.
        EXPECT_TRUE(s.view->SetScalarInput(1, nullptr));
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(larger.get()), 0);
        EXPECT_FALSE(s.view->SetScalarInput(0, nullptr));
      } },
    { "slice outside the range changes nothing",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        // The image has slices 0 to 5, so 6 and -1 are the nearest numbers outside. Slice 3 is set
        // first so that a wrong change would show.
        s.view->SetSlice(3, ImageTypeDefinitions::CurrentOrientation);
        s.view->SetSlice(6, ImageTypeDefinitions::CurrentOrientation);
        s.view->SetSlice(-1, ImageTypeDefinitions::CurrentOrientation);
        EXPECT_EQ(s.view->GetSlice(ImageTypeDefinitions::CurrentOrientation), 3);
        // Goes to YZ and back: the XY slice must still be 3, which relies on the slice stored per
        // orientation.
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
        // One actor per orientation. Six would mean that those of the first image were left in the
        // renderer.
        EXPECT_EQ(s.CountProps(true), 3);
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(s.image.get()), 0);
        EXPECT_EQ(s.view->GetNumberOfRenderersForObject(second.get()), 1);
        // `second` is destroyed when this case returns, while the view lives on, so the view gets
        // the scene's own image back first.
        s.view->SetScalarInput(0, s.image.get());
      } },
    { "window and level: the range first, one pair whichever side sets it",
      [](Scene & s)
      {
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        double wl[4];
        // The four entries are the image's window and level, then the overlay's. The image runs
        // from 0 to 579, so the window is 579 and the level half of it, 289.5; without an overlay
        // its window is 0.
        s.view->GetWindowLevel(wl);
        // values 0 to 9 + 70 + 500
        EXPECT_EQ(wl[0], 579.0);
        EXPECT_EQ(wl[1], 289.5);
        EXPECT_EQ(wl[2], 0.0);
        double set[4] = { 100.0, 20.0, 0.0, 0.0 };
        s.view->SetWindowLevel(set);
        // The view and the image's own view object share one window and level: a value set through
        // the view is read from the object here, and the next lines go the other way.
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
        // The first call shows the model and the second hides it. This also leaves the view
        // without a pointer to `model`, which ends with this case.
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
        // A size between 0 and 1 changes the scale but does not bring back a cube hidden by 0.
        s.view->ShowOrientationCube(0.5);
        EXPECT_FALSE(cube->GetVisibility());
        EXPECT_EQ(cube->GetScale()[0], 0.5);
        // A negative size must leave the scale at 0.5, and only 1 below makes the cube visible
        // again.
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
        // Swaps x and y, so the first column is (0, 1, 0) and the second (1, 0, 0). Stretching the
        // arrow to 50 must affect the first column alone.
        auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
        matrix->SetElement(0, 0, 0.0);
        matrix->SetElement(1, 0, 1.0);
        matrix->SetElement(0, 1, 1.0);
        matrix->SetElement(1, 1, 0.0);
        // Called twice with the same matrix: if the caller's matrix were scaled in place, the
        // second call would give 2500 instead of 50.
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
        // Turning off a volume that was never shown counts as success, even without an image.
        EXPECT_TRUE(s.view->ShowVolumeRendering(false));
        ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
        EXPECT_FALSE(s.view->ShowVolumeRendering(true));
        s.view->Set3DInteractor();
        // Turned on twice: the second call replaces the volume, so the renderer holds one and not
        // two.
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
        // Values run from 65500 to 65833, across the top of the 16-bit range. Wrapped around,
        // 65833 would come out as 297.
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
        // `bright` ends with this case, so the view is given back an image that outlives it.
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

// The target lies in a directory that does not exist, so the write has to fail. The message must
// name the full path, and a later screenshot from the same view must still succeed.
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

// A turning movie writes 36 frames, numbered from 001. With 10 degrees per frame that is a full
// circle, so the camera must end where it started.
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
  // A 37th frame would repeat the first view.
  EXPECT_FALSE(std::filesystem::exists(dir.File("turn037.png")));
  double after[3], afterFocal[3], afterUp[3];
  s.view->GetCameraParameters(after, afterFocal, afterUp);
  for (int i = 0; i < 3; ++i)
  {
    // 36 turns of 10 degrees in double precision
    EXPECT_NEAR(after[i], position[i], 1e-9 * (1.0 + std::fabs(position[i])));
  }
}

// Without an image or tensors there is no slice range to run through, yet the movie still succeeds
// with a single frame.
TEST(SliceVolumeView, SliceMovieWithoutDataWritesOneFrame)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SaveMovie(dir.File("empty"), false));
  EXPECT_TRUE(std::filesystem::exists(dir.File("empty001.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("empty002.png")));
}

// Without an image, SetSlice hands the number to the tensors unchecked. The range 0 to 2 comes
// from the tensors, but slice 7 is accepted and simply holds no glyphs.
TEST(SliceVolumeView, TensorSlicesWithoutImageAreNotRangeChecked)
{
  Scene s;
  using TensorImageType = SceneTensors::ImageType;
  auto         tensors = qel::testing::MakeImage<TensorImageType>({ { 4, 4, 3 } },
                                                          [](const TensorImageType::IndexType &)
                                                          {
                                                            TensorImageType::PixelType t;
                                                            t.Fill(0.0f);
                                                            // The same tensor in every voxel, ten times as long
                                                            // along x as along y and z, so that each slice of
                                                            // the volume has something to draw.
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
  // `glyphs` is destroyed before the scene, so the view must let go of it here.
  EXPECT_TRUE(s.view->SetTensorInput(nullptr));
}

// A pick belongs to the voxel whose centre is nearest, so the image reaches half a voxel past its
// outer centres. 9.4 is still column 9 and -0.4 column 0, while 9.6 and -0.6 are outside.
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
    // The depth 2.7 is far from slice 0 on purpose: it must not influence which slice is read.
    double position[3] = { pick.x, pick.y, 2.7 };
    float  image = -1.0f, overlay = -1.0f;
    int    index[3] = { -1, -1, -1 };
    EXPECT_EQ(s.view->GetVoxelValueAtPosition(position, &image, &overlay, index), pick.inside)
      << pick.x << " " << pick.y;
    // For picks outside, the zeros in the table are fillers and are not compared.
    if (pick.inside)
    {
      // the shown slice (0) is taken whatever the depth given
      EXPECT_EQ(index[0], pick.i);
      EXPECT_EQ(index[1], pick.j);
      EXPECT_EQ(index[2], 0);
      EXPECT_EQ(image, pick.i + 10.0f * pick.j);
      // No overlay is set, and its value is then reported as 0 rather than left at the -1 put in
      // above.
      EXPECT_EQ(overlay, 0.0f);
    }
  }
}

// Goes through the life of clicked points: added, removed by a second click, kept apart by label,
// hidden with their slice, saved and cleared.
TEST(SliceVolumeView, ClicksToggleThePointsOfTheCurrentLabel)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  s.view->SetSlice(2, ImageTypeDefinitions::XY);
  // x 3.2 falls to column 3. On slice 2 the voxel holds 3 + 40 + 200 = 243, the value in the
  // printed lines; the z of 0 is replaced by that of the slice.
  double voxel[3] = { 3.2, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->AddOrDeletePoint(voxel);
  s.view->AddOrDeletePoint(voxel);
  s.view->SetCurrentLabel(1);
  s.view->AddOrDeletePoint(voxel);
  s.view->SetCurrentLabel(2);
  s.view->AddOrDeletePoint(voxel);
  double outside[3] = { -5.0, 4.0, 0.0 };
  // This pick lies outside the image and must print nothing, which is why four lines are expected
  // from five clicks.
  s.view->AddOrDeletePoint(outside);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Added point to class 0 at 3 4 2 with value 243\n"
                                                      "Removed point from class 0 at 3 4 2 with value 243\n"
                                                      "Added point to class 1 at 3 4 2 with value 243\n"
                                                      "Added point to class 2 at 3 4 2 with value 243\n");
  // The crosshair's entry and the points of labels 1 and 2. The point of label 0 was added and
  // removed again.
  ASSERT_EQ(s.view->GetPoints().size(), 3u);
  // the marker sits at the voxel's position on the slice
  EXPECT_EQ(s.view->GetPoints()[1].worldPosition[2], 2.0);
  EXPECT_EQ(s.view->GetPoints()[2].label, 2u);
  s.view->Render();
  EXPECT_TRUE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());
  // Changing the slice is enough to hide the marker; no separate Render is needed, because
  // SetSlice updates the markers itself.
  s.view->SetSlice(3, ImageTypeDefinitions::XY);
  EXPECT_FALSE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());

  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SavePoints(dir.File("points.txt")));
  // The crosshair is not written, and the overlay value is 0 because there is no overlay.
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
  // `text` is the whole file and may be empty, which means that no file is written. `message` is a
  // part of the expected error output, and an empty one matches any output.
  const char *             name;
  std::string              text;
  std::vector<std::string> points; // "label col row slice image overlay description"
  const char *             message;
};

// Each case loads one file into an emptied point list and compares the count printed, the error
// output and every point. At the end a list is loaded and saved again, and must come out
// identical.
TEST(SliceVolumeView, LoadsPointFiles)
{
  // Long enough to show that neither the line nor the description is cut at some fixed length.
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
    // The scene is shared by the cases and LoadPoints appends, so the points of the case before
    // must go first.
    s.view->ClearPoints();
    // The name "missing.txt" is never written, so loading it tests a file that cannot be opened.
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
    // One more than the points expected, for the crosshair at entry 0. Asserted, because the loop
    // below reads that many entries.
    ASSERT_EQ(s.view->GetPoints().size(), c.points.size() + 1);
    for (size_t i = 0; i < c.points.size(); ++i)
    {
      const PointType &  p = s.view->GetPoints()[i + 1];
      std::ostringstream got;
      // The blank before the description is written even when there is none, hence the blank at
      // the end of most expected strings.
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
  // The first case suits a round trip: it has one point with a description and one without, and
  // the description is a single word, so it is read whole.
  qel::testing::WriteFile(dir.File("list.txt"), cases[0].text);
  s.view->LoadPoints(dir.File("list.txt"));
  ASSERT_TRUE(s.view->SavePoints(dir.File("again.txt")));
  EXPECT_EQ(qel::testing::ReadFile(dir.File("again.txt")), cases[0].text);
}

// The box is given in world units, and the saved region is made of the voxels its faces fall in,
// cut to the image. The region is printed, stored in the file and checked against the voxel
// values.
TEST(SliceVolumeView, SavesTheRegionOfTheBox)
{
  Scene                            s(ImageType::SizeType{ { 30, 20, 10 } });
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  // No box has been enabled yet, so there is no region to save.
  EXPECT_FALSE(s.view->SaveROI(dir.File("none.nrrd")));
  s.view->EnableROIBox();
  vtkBoxWidget * box = s.view->GetROIBox();
  ASSERT_NE(box, nullptr);
  struct Region
  {
    double       bounds[6];
    // The first voxel along x, y and z, then the number of voxels. Along x, 10.2 and 19.4 fall in
    // voxels 10 and 19, which makes 10 voxels. In the second box, 17.6 to 40.0 becomes 18 to 19,
    // so 2.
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
    // The widget otherwise scales the bounds it is given; with factor 1 the box takes exactly the
    // bounds of the table.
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
    // The file stores the same text without the line end, so it is added before the comparison.
    ASSERT_TRUE(itk::ExposeMetaData<std::string>(roi->GetMetaDataDictionary(), "Talvex_ROI", stored));
    EXPECT_EQ(stored + "\n", r.placement);
    // Either sign of compression is accepted: what the reader reports, or the encoding named in
    // the file's header.
    EXPECT_TRUE(reader->GetImageIO()->GetUseCompression() ||
                qel::testing::ReadFile(dir.File("roi.nrrd")).find("gzip") != std::string::npos);
    // the first voxel of the region holds x + 10 y + 100 z of the image
    const auto index = roi->GetLargestPossibleRegion().GetIndex();
    // Read at the region's own start index, which need not be 0. The two regions must start with
    // 10 + 50 = 60 and 180 + 900 = 1080.
    EXPECT_EQ(roi->GetPixel(index), r.first[0] + 10.0f * r.first[1] + 100.0f * r.first[2]);
  }
  // A box wholly outside writes nothing.
  box->PlaceWidget(100.0, 110.0, 0.0, 5.0, 0.0, 5.0);
  ::testing::internal::CaptureStderr();
  // The box begins at x 100 and the image ends at 29, so cutting it to the image would leave
  // nothing.
  EXPECT_FALSE(s.view->SaveROI(dir.File("outside.nrrd")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("outside the image"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("outside.nrrd")));
  s.view->DisableROIBox();
  EXPECT_EQ(s.view->GetROIBox(), nullptr);
}

// A model is saved in the frame of the image, with the pose undone and a colour per point. All of
// this has to happen on copies: the meshes on show must come out unchanged.
TEST(SliceVolumeView, SavesAModelInTheImageFrameFromCopies)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  // A pose: a quarter turn about z (x -> y); the export undoes it.
  vtkMatrix4x4 * rotation = s.image->GetSceneImageView(true)->GetRotation();
  // Cleared first, so that the elements set below, together with zeros elsewhere, make up the
  // whole matrix.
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
  // A deep copy, so that the ids set below do not turn up in `plain` as well.
  withIds->DeepCopy(plain);
  auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
  ids->SetName("ids");
  ids->InsertNextValue(1);
  ids->InsertNextValue(2);
  withIds->GetPointData()->SetScalars(ids);

  // `hidden` shares the mesh of `first` but is not added to the view, for the check near the end.
  SceneModel first("plain", plain), second("ids", withIds), hidden("hidden", plain);
  ASSERT_TRUE(s.view->AddModel(&first));
  ASSERT_TRUE(s.view->AddModel(&second));
  // The id model's mapper: a table of three colours.
  vtkActor * idActor = s.view->GetRenderer()->GetActors()->GetLastActor();
  auto       table = vtkSmartPointer<vtkLookupTable>::New();
  // The points carry ids 1 and 2 and must take those entries. Black entry 0 would show up at once
  // if the lookup were off by one.
  table->SetNumberOfTableValues(3);
  table->SetTableValue(0, 0.0, 0.0, 0.0, 1.0);
  table->SetTableValue(1, 1.0, 0.5, 0.25, 1.0);
  table->SetTableValue(2, 0.1, 0.9, 0.999, 0.5);
  idActor->GetMapper()->SetLookupTable(table);

  struct Export
  {
    SceneModel * model;
    // Expected red, green and blue for each of the two points. The mesh without ids gets one grey
    // for both.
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
    // The model names give separate files, so the second export does not overwrite the first.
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
  // The comparison is by pointer: the mesh must hold the very same array, not one with equal
  // contents.
  EXPECT_EQ(withIds->GetPointData()->GetScalars(), ids.GetPointer());
  // A model not shown writes an empty mesh and stays not shown.
  ASSERT_TRUE(s.view->SaveModel(&hidden, dir.File("hidden.vtk")));
  EXPECT_EQ(s.view->GetNumberOfRenderersForObject(&hidden), 0);
  ::testing::internal::CaptureStdout();
  // The directory does not exist, so the export must fail. What it prints is captured only to keep
  // the test output short.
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

// Adds up what an exporter should write. Actors that are hidden or have no mapper are passed over,
// since they add nothing to the picture.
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
    // The mesh is read from the mapper's input, which must be brought up to date before its points
    // are counted.
    actor->GetMapper()->Update();
    if (auto * mesh = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0)))
    {
      shown.points += mesh->GetNumberOfPoints();
      shown.polygons += mesh->GetNumberOfPolys();
      vtkCellArray * strips = mesh->GetStrips();
      for (vtkIdType i = 0; i < strips->GetNumberOfCells(); ++i)
      {
        // A strip shares edges between neighbouring triangles: 5 points make 3 triangles.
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
    // The comparison gives 0 or 1. Callers include the blank in `word`, so that "v " counts
    // vertices but not the "vn" lines of normals.
    count += line.compare(0, word.size(), word) == 0;
  }
  return count;
}

// Mouse and key events as the widget's interactor sends them to the style.
struct Mouse
{
  // Takes the interactor from the view's own render window, so events take the same way as those
  // of a person using the widget.
  explicit Mouse(qelSliceVolumeView * view)
    : renderer(view->GetRenderer())
    , interactor(view->GetRenderer()->GetRenderWindow()->GetInteractor())
  {
  }
  // The position and modifier keys are stored in the interactor before the event is sent, because
  // handlers read them from there. Positions are rounded to whole pixels, as a real mouse gives
  // them.
  void
  Send(unsigned long event, const double * display, bool control = false, bool shift = false)
  {
    interactor->SetEventInformation(static_cast<int>(std::lround(display[0])),
                                    static_cast<int>(std::lround(display[1])), control, shift);
    interactor->InvokeEvent(event);
  }
  // Press and release at the same place, with no move between them: a click and not a drag.
  void
  Left(const double * display)
  {
    Send(vtkCommand::LeftButtonPressEvent, display);
    Send(vtkCommand::LeftButtonReleaseEvent, display);
  }
  void
  Right(const double * display, bool control, bool shift)
  {
    Send(vtkCommand::RightButtonPressEvent, display, control, shift);
    Send(vtkCommand::RightButtonReleaseEvent, display, control, shift);
  }
  // A key stroke arrives as two events, the press and the character. Both are sent, so it does not
  // matter which one the style listens to.
  void
  Key(char key)
  {
    const char symbol[2] = { key, 0 };
    interactor->SetEventInformation(0, 0, 0, 0, key, 1, symbol);
    interactor->InvokeEvent(vtkCommand::KeyPressEvent);
    interactor->InvokeEvent(vtkCommand::CharEvent);
  }
  // The display position of a world point.
  std::array<double, 2>
  DisplayOf(double x, double y, double z)
  {
    // The result depends on the camera at the time of the call. After moving the camera, ask
    // again.
    renderer->SetWorldPoint(x, y, z, 1.0);
    renderer->WorldToDisplay();
    const double * d = renderer->GetDisplayPoint();
    // Copied out, because the pointer refers to the renderer's own array, which the next
    // conversion overwrites.
    return { d[0], d[1] };
  }
  vtkRenderer *               renderer;
  vtkRenderWindowInteractor * interactor;
};

// Centres the camera on a world point, `scale` world units from the centre
// to the top of the view.
void
LookAt(qelSliceVolumeView * view, const double * at, double scale)
{
  // Keeps the direction of view and moves the camera back 500 units from the point. The scale is
  // half the height of the view: at 10, a window 160 pixels high shows 20 units, so 8 pixels per
  // unit.
  vtkCamera * camera = view->GetRenderer()->GetActiveCamera();
  double      direction[3];
  camera->GetDirectionOfProjection(direction);
  camera->SetFocalPoint(at[0], at[1], at[2]);
  camera->SetPosition(at[0] - 500.0 * direction[0], at[1] - 500.0 * direction[1], at[2] - 500.0 * direction[2]);
  camera->SetParallelScale(scale);
  // The camera has moved, so the near and far limits must be set again or the slice could be cut
  // away.
  view->GetRenderer()->ResetCameraClippingRange();
  view->Render();
}

// Counts the view's window/level steps.
struct EventCounter
{
  // The callback writes through the address of `count`, so the counter must not be copied or
  // moved, and must exist for as long as the view sends these events.
  explicit EventCounter(qelSliceVolumeView * view)
  {
    auto command = vtkSmartPointer<vtkCallbackCommand>::New();
    command->SetClientData(&count);
    command->SetCallback([](vtkObject *, unsigned long, void * count, void *) { ++*static_cast<int *>(count); });
    view->AddObserver(qelSliceVolumeView::WindowLevelChangedEvent, command);
  }
  int count{ 0 };
};

// The window's picture (RGB, rows from the bottom as display y).
vtkSmartPointer<vtkImageData>
Capture(qelSliceVolumeView * view)
{
  // Drawn first, so that the picture shows the present state and not that of the last frame.
  view->Render();
  auto capture = vtkSmartPointer<vtkWindowToImageFilter>::New();
  capture->SetInput(view->GetRenderer()->GetRenderWindow());
  capture->SetInputBufferTypeToRGB();
  capture->Update();
  auto picture = vtkSmartPointer<vtkImageData>::New();
  // The copy does not depend on the filter, which ends with this function.
  picture->DeepCopy(capture->GetOutput());
  return picture;
}

// Rounds down to the pixel that contains the position and reads its three colour values.
std::array<int, 3>
PixelAt(vtkImageData * picture, const std::array<double, 2> & display)
{
  std::array<int, 3> rgb;
  for (int c = 0; c < 3; ++c)
  {
    rgb[c] = static_cast<int>(picture->GetScalarComponentAsDouble(static_cast<int>(std::floor(display[0])),
                                                                  static_cast<int>(std::floor(display[1])), 0, c));
  }
  return rgb;
}

// Answers the view's questions from a script and records them.
class ScriptedDialogs : public qelViewerDialogs
{
public:
  // An answer, or cancel (nullopt).
  std::vector<std::optional<QString>> answers;
  // One line per question, "title | label | value", in the order asked, so a test can check the
  // wording, the starting value and the limits offered.
  std::vector<std::string>            questions;

  // Records the starting value with its range and step, for example "0 [0, 255] 1". On cancel the
  // starting value comes back, as the base class promises.
  int
  GetInt(QWidget * parent, const QString & title, const QString & label, int value, int minimum, int maximum, int step,
         bool * ok) override
  {
    Ask(parent, title, label, QString("%1 [%2, %3] %4").arg(value).arg(minimum).arg(maximum).arg(step));
    const std::optional<QString> answer = Next(ok);
    return answer ? answer->toInt() : value;
  }
  double
  GetDouble(QWidget * parent, const QString & title, const QString & label, double value, double minimum,
            double maximum, int decimals, bool * ok) override
  {
    Ask(parent, title, label, QString("%1 [%2, %3] %4").arg(value).arg(minimum).arg(maximum).arg(decimals));
    const std::optional<QString> answer = Next(ok);
    return answer ? answer->toDouble() : value;
  }
  // Cancel gives an empty text and not the one offered, which is how a cancelled description ends
  // up empty in the test.
  QString
  GetText(QWidget * parent, const QString & title, const QString & label, const QString & text, bool * ok) override
  {
    Ask(parent, title, label, "\"" + text + "\"");
    const std::optional<QString> answer = Next(ok);
    return answer ? *answer : QString();
  }
  // There is no `ok` to report a cancel through; an invalid colour takes its place.
  QColor
  GetColour(const QColor & initial, QWidget * parent, const QString & title) override
  {
    Ask(parent, title, "colour", initial.name(QColor::HexArgb));
    bool                         ok = false;
    const std::optional<QString> answer = Next(&ok);
    return answer ? QColor(*answer) : QColor();
  }

  QWidget * parentSeen{ nullptr };

private:
  // Notes the question before an answer is looked up, so that cancelled questions are recorded
  // too.
  void
  Ask(QWidget * parent, const QString & title, const QString & label, const QString & value)
  {
    parentSeen = parent;
    questions.push_back((title + " | " + label + " | " + value).toStdString());
  }
  // Takes the answers from the front, one per question. An answer of nullopt counts as cancel, and
  // so does a script that has run out. `ok` must not be null.
  std::optional<QString>
  Next(bool * ok)
  {
    std::optional<QString> answer;
    if (!answers.empty())
    {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    *ok = answer.has_value();
    return answer;
  }
};

// Brain templates that must be installed at these paths; the test that reads them cannot run
// without them.
const char * const kCh2 = "/usr/share/mricron/templates/ch2.nii.gz";
const char * const kAal = "/usr/share/mricron/templates/aal.nii.gz";

std::string
StatusText(Scene & s)
{
  return s.window->statusBar()->currentMessage().toStdString();
}

} // namespace

// Exports the scene in 2-D, in 3-D and in 2-D again, and compares the files with the geometry on
// show. Going through 3-D matters because the orientation cube appears there and must be back in
// place after each export.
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
  // Checks the test's own input: without strips and normals this model would not exercise what it
  // is here for.
  ASSERT_GT(strips->GetOutput()->GetNumberOfStrips(), 0);
  ASSERT_NE(strips->GetOutput()->GetPointData()->GetNormals(), nullptr);
  SceneModel stripModel("strips", strips->GetOutput());
  ASSERT_TRUE(s.view->AddModel(&stripModel));
  // a point on slice 0 and one on slice 2; the tool arrow
  double first[3] = { 1.0, 1.0, 0.0 }, second[3] = { 5.0, 6.0, 0.0 };
  ::testing::internal::CaptureStdout();
  // With slice 2 on show, the first point's marker is hidden in 2-D and only the second one
  // counts. In 3-D both do.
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
    // 1 for the view alone, 2 while the cube's widget has added its own.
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
  // The entries build on each other: the last one leaves the 3-D mode that the one before it
  // entered, so their order must stay.
  for (const Export & e : exports)
  {
    SCOPED_TRACE(e.name);
    e.setUp();
    s.view->Render();
    ASSERT_EQ(window->GetRenderers()->GetNumberOfItems(), e.renderers);
    // Counted anew for each entry, because the visible markers and the outline differ between 2-D
    // and 3-D.
    const ShownGeometry shown = CountShownGeometry(s.view->GetRenderer());
    // the model and at least one marker or the tool besides it
    EXPECT_GT(shown.points, sphere->GetOutput()->GetNumberOfPoints());

    const std::string prefix = dir.File("scene");
    ASSERT_TRUE(s.view->SaveOBJ(prefix));
    // The same number of renderers as before the export, so the cube was neither lost nor added
    // where it had not been shown.
    EXPECT_EQ(window->GetRenderers()->GetNumberOfItems(), e.renderers);
    EXPECT_EQ(CountLines(prefix + ".obj", "v "), shown.points);
    // Strips count as their single triangles here, so the file has to hold them split up.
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
  // A directory is listed in no fixed order, so the names are sorted before they are compared. The
  // same prefix is used for each entry, so three files remain. The picture named in the scene file
  // is not among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{ "scene.mtl", "scene.obj", "scene.rib" }));
}

TEST(SliceVolumeView, ExportFailuresNameTheFile)
{
  Scene                            s;
  qel::testing::TemporaryDirectory dir;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  // In 3-D mode the cube is on show, so the check below can tell whether a failed export brings it
  // back.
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
  // The export must not create the missing directory or leave a partial file elsewhere.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  // Without rendering set up nothing is written.
  auto bare = vtkSmartPointer<qelSliceVolumeView>::New();
  ::testing::internal::CaptureStderr();
  // This view has had no InitializeRendering, so it has nothing to export. It must say so with the
  // same message and not crash.
  EXPECT_FALSE(bare->SaveOBJ(dir.File("bare")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not write " + dir.File("bare") + ".obj"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("bare.obj")));
}

// Moves and clicks the mouse over real brain images and compares status bar, printed text and
// stored points with values read independently. Offsets of 0.4 voxel to either side check that the
// nearest voxel is taken.
TEST(SliceVolumeViewInteraction, CursorClicksAddTheNearestVoxelOfCh2)
{
  Scene              s;
  ImageType::Pointer ch2 = qel::ReadImage<ImageType>(kCh2);
  ImageType::Pointer aal = qel::ReadImage<ImageType>(kAal);
  SceneImage         image("ch2", ch2, ImageTypeDefinitions::ScalarData);
  SceneImage         overlay("aal", aal, ImageTypeDefinitions::ScalarData);
  ASSERT_TRUE(s.view->SetScalarInput(0, &image));
  ASSERT_TRUE(s.view->SetScalarInput(1, &overlay));
  s.view->SetSlice(90, ImageTypeDefinitions::XY);
  s.view->SetCursor(true);
  long now = 1000;
  // The view reads the time from `now`. Adding 100 ms before each move keeps it clear of the 50 ms
  // within which moves are dropped.
  s.view->SetClock([&now] { return now; });
  Mouse          mouse(s.view);
  const double * origin = image.GetSceneImageView(true)->GetVTKImageData()->GetOrigin();

  struct Pick
  {
    int    i, j;
    double di, dj; // off the voxel centre, in voxels
    float  image, overlay;
  };
  // Values at [i, j, 90] that numpy reads from the two NIfTI files (nibabel):
  // ch2 and aal. Voxel 180 is the last of its row.
  const Pick picks[] = {
    { 60, 100, 0.0, 0.0, 107, 29 }, { 60, 100, 0.4, -0.4, 107, 29 }, { 61, 100, -0.4, 0.4, 110, 0 },
    { 23, 78, 0.4, 0.4, 36, 81 },   { 104, 33, -0.4, -0.4, 86, 50 }, { 147, 94, 0.0, 0.4, 85, 82 },
    { 180, 108, 0.4, 0.0, 0, 0 },   { 180, 108, -0.4, 0.4, 0, 0 },   { 64, 188, 0.4, 0.0, 67, 3 },
  };
  for (const Pick & pick : picks)
  {
    SCOPED_TRACE(std::to_string(pick.i) + " " + std::to_string(pick.j) + " " + std::to_string(pick.di) + " " +
                 std::to_string(pick.dj));
    // Voxel index plus origin gives the position, which holds because these images have a spacing
    // of 1.
    const double centre[3] = { origin[0] + pick.i, origin[1] + pick.j, origin[2] + 90 };
    // 8 pixels per voxel: 0.4 voxel is 3 pixels off the centre.
    LookAt(s.view, centre, 10.0);
    // 0.4 past voxel 60 and 0.4 short of voxel 61 are only 0.2 apart, yet must give the values 107
    // and 110.
    const auto display = mouse.DisplayOf(centre[0] + pick.di, centre[1] + pick.dj, centre[2]);
    now += 100;
    // A move alone, without a button, must already show the voxel in the status bar.
    mouse.Send(vtkCommand::MouseMoveEvent, display.data());
    std::ostringstream status;
    status << "Position: " << pick.i << ", " << pick.j << ", 90        Image: " << pick.image
           << "     Overlay: " << pick.overlay;
    EXPECT_EQ(StatusText(s), status.str());

    std::ostringstream added, removed;
    added << "Added point to class 0 at " << pick.i << " " << pick.j << " 90 with value " << pick.image << "\n";
    removed << "Removed point from class 0 at " << pick.i << " " << pick.j << " 90 with value " << pick.image << "\n";
    ::testing::internal::CaptureStdout();
    mouse.Left(display.data());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), added.str());
    // The crosshair's entry and the new point.
    ASSERT_EQ(s.view->GetPoints().size(), 2u);
    const PointType & point = s.view->GetPoints()[1];
    EXPECT_EQ(point.col, pick.i);
    EXPECT_EQ(point.row, pick.j);
    EXPECT_EQ(point.slice, 90);
    EXPECT_EQ(point.imageValue, pick.image);
    EXPECT_EQ(point.overlayValue, pick.overlay);
    // the second click removes it
    ::testing::internal::CaptureStdout();
    mouse.Left(display.data());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), removed.str());
    // Back to the crosshair alone, so the next pick starts from the same state.
    EXPECT_EQ(s.view->GetPoints().size(), 1u);
  }

  // Another label adds a second point at the same voxel.
  const double first[3] = { origin[0] + 60, origin[1] + 100, origin[2] + 90 };
  LookAt(s.view, first, 10.0);
  const auto display = mouse.DisplayOf(first[0], first[1], first[2]);
  ::testing::internal::CaptureStdout();
  // Two different labels at one voxel: the second click must add a point and not remove the first.
  s.view->SetCurrentLabel(1);
  mouse.Left(display.data());
  s.view->SetCurrentLabel(2);
  mouse.Left(display.data());
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.view->GetPoints().size(), 3u);
  EXPECT_EQ(s.view->GetPoints()[1].label, 1u);
  EXPECT_EQ(s.view->GetPoints()[2].label, 2u);
  EXPECT_EQ(s.view->GetPoints()[2].col, 60);

  // A click beyond the last voxel of the row adds nothing and clears the
  // status bar.
  const double last[3] = { origin[0] + 180, origin[1] + 108, origin[2] + 90 };
  LookAt(s.view, last, 10.0);
  // One and a half voxels past the last centre, well beyond the half voxel that still belongs to
  // it.
  const auto beyond = mouse.DisplayOf(last[0] + 1.5, last[1], last[2]);
  // Some text is put there first, so that an empty status bar afterwards proves it was cleared.
  s.window->statusBar()->showMessage("before");
  mouse.Left(beyond.data());
  EXPECT_EQ(s.view->GetPoints().size(), 3u);
  EXPECT_EQ(StatusText(s), "");
  // Outside cursor mode a click drags the window and level instead.
  s.view->SetCursor(false);
  mouse.Left(display.data());
  EXPECT_EQ(s.view->GetPoints().size(), 3u);
}

// Drags the mouse with the left button and checks the new window and level, the number of events,
// the picture drawn, the reset key and which of image and overlay is changed.
TEST(SliceVolumeViewInteraction, WindowLevelDragFollowsTheFormula)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  long now = 1000;
  s.view->SetClock([&now] { return now; });
  Mouse        mouse(s.view);
  EventCounter steps(s.view);
  const int *  size = s.view->GetRenderer()->GetRenderWindow()->GetSize();
  // The formula divides by the size of the window, so the numbers of the table hold for 200 x 160
  // pixels only.
  ASSERT_EQ(size[0], 200);
  ASSERT_EQ(size[1], 160);

  struct Drag
  {
    double w0, l0;
    int    dx, dy; // pixels; display y grows upward
    // For the drag of -25, -20: 4 x -25 / 200 = -0.5 takes 50 off the window of 100, and 4 x -20 /
    // 160 = -0.5 takes 25 off the level of 50. For 0.005, the step of 0.01 gives 0.015.
    double w, l;
  };
  // 4 x 50 / 200 = 1 and 4 x 40 / 160 = 1: a drag of 50 pixels to the right
  // moves the window by W0, 40 pixels down moves the level by -L0; with a
  // negative W0 (L0) the step changes sign; below 0.01 the step is 0.01.
  const Drag drags[] = {
    { 100.0, 50.0, 50, 0, 200.0, 50.0 },     { 100.0, 50.0, 0, 40, 100.0, 100.0 },
    { 100.0, 50.0, -25, -20, 50.0, 25.0 },   { -100.0, 50.0, 25, 0, -50.0, 50.0 },
    { 100.0, -50.0, 0, -40, 100.0, -100.0 }, { 0.005, -0.005, 50, 40, 0.015, 0.005 },
    { 100.0, 50.0, 100, -80, 300.0, -50.0 },
  };
  const double from[2] = { 100.0, 80.0 };
  for (const Drag & d : drags)
  {
    SCOPED_TRACE(std::to_string(d.w0) + " " + std::to_string(d.l0) + " " + std::to_string(d.dx) + " " +
                 std::to_string(d.dy));
    double wl[4] = { d.w0, d.l0, 0.0, 0.0 };
    // Set again for each drag, so that one result does not become the start of the next.
    s.view->SetWindowLevel(wl);
    const int    before = steps.count;
    const double to[2] = { from[0] + d.dx, from[1] + d.dy };
    mouse.Send(vtkCommand::LeftButtonPressEvent, from);
    now += 100;
    mouse.Send(vtkCommand::MouseMoveEvent, to);
    mouse.Send(vtkCommand::LeftButtonReleaseEvent, to);
    s.view->GetWindowLevel(wl);
    EXPECT_DOUBLE_EQ(wl[0], d.w);
    EXPECT_DOUBLE_EQ(wl[1], d.l);
    // One handled move gives one event; press and release give none.
    EXPECT_EQ(steps.count, before + 1);
  }

  // The picture follows: window 200, level 50 (a drag from 100, 50).
  double wl[4] = { 100.0, 50.0, 0.0, 0.0 };
  s.view->SetWindowLevel(wl);
  const double to[2] = { from[0] + 50, from[1] };
  mouse.Send(vtkCommand::LeftButtonPressEvent, from);
  now += 100;
  mouse.Send(vtkCommand::MouseMoveEvent, to);
  mouse.Send(vtkCommand::LeftButtonReleaseEvent, to);
  s.view->ResetCamera();
  vtkSmartPointer<vtkImageData> picture = Capture(s.view);
  for (int j = 1; j < 7; j += 2)
  {
    for (int i = 1; i < 9; i += 3)
    {
      // the grey ramp of the viewer's picture tests (test_viewer.py):
      // 255 clip((v - L + W / 2) / W, 0, 1), v = i + 10 j on slice 0
      const double expected = 255.0 * std::min(1.0, std::max(0.0, (i + 10.0 * j - 50.0 + 100.0) / 200.0));
      const auto   rgb = PixelAt(picture, mouse.DisplayOf(i, j, 0.0));
      // the pixel lies within 1/20 voxel of the centre: 0.7 grey on a
      // ramp of 12.75 grey per voxel along y; one more for rounding
      EXPECT_NEAR(rgb[0], expected, 2.0) << i << " " << j;
      // Red equal to blue: the slice is drawn in grey.
      EXPECT_EQ(rgb[0], rgb[2]);
    }
  }

  // The reset key restores the initial window and level, with no step event.
  const int before = steps.count;
  // 579 and 289.5 are what the image had when it was first set, so the key forgets the earlier
  // drags and does not merely undo the last.
  mouse.Key('r');
  s.view->GetWindowLevel(wl);
  EXPECT_EQ(wl[0], 579.0);
  EXPECT_EQ(wl[1], 289.5);
  EXPECT_EQ(steps.count, before);

  // An overlay is the target only when it covers the image: opacity exactly 1.
  auto overlay = s.MakeImage({ { 10, 8, 6 } }, 1000.0f, "overlay");
  ASSERT_TRUE(s.view->SetScalarInput(1, overlay.get()));
  // At 0.99 the image still shines through and its window doubles from 100 to 200. At 1 the
  // overlay hides it, and the overlay's window goes from 40 to 80. The drag is level, so the
  // levels stay.
  for (double blend : { 0.99, 1.0 })
  {
    SCOPED_TRACE(blend);
    s.view->SetBlendValue(blend);
    double start[4] = { 100.0, 50.0, 40.0, 1020.0 };
    s.view->SetWindowLevel(start);
    mouse.Send(vtkCommand::LeftButtonPressEvent, from);
    now += 100;
    mouse.Send(vtkCommand::MouseMoveEvent, to);
    mouse.Send(vtkCommand::LeftButtonReleaseEvent, to);
    s.view->GetWindowLevel(wl);
    EXPECT_EQ(wl[0], blend == 1.0 ? 100.0 : 200.0);
    EXPECT_EQ(wl[2], blend == 1.0 ? 80.0 : 40.0);
    EXPECT_EQ(wl[3], 1020.0);
  }
}

// After a handled move, further moves are ignored for 50 ms. This is checked for the cursor first
// and then for the drag of the window and level.
TEST(SliceVolumeViewInteraction, MovesWithinFiftyMillisecondsAreDropped)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  long now = 1000;
  s.view->SetClock([&now] { return now; });
  Mouse        mouse(s.view);
  EventCounter steps(s.view);
  s.view->SetCursor(true);
  const double a[2] = { 60.0, 60.0 }, b[2] = { 120.0, 90.0 };
  struct Move
  {
    long           at;
    const double * display;
    int            cursorMoves; // as the window was told
  };
  // 30 ms after a handled move: dropped; 50 ms after: handled.
  const Move moves[] = { { 1000, a, 1 }, { 1030, b, 1 }, { 1049, b, 1 }, { 1050, b, 2 }, { 1080, a, 2 } };
  double     focal[3] = { 0.0, 0.0, 0.0 };
  for (const Move & m : moves)
  {
    SCOPED_TRACE(m.at);
    now = m.at;
    const double * was = s.view->GetCursorSource()->GetFocalPoint();
    // The values are copied because the pointer refers to the source itself, which the move below
    // may change.
    std::copy(was, was + 3, focal);
    mouse.Send(vtkCommand::MouseMoveEvent, m.display);
    EXPECT_EQ(s.window->cursorMoves, m.cursorMoves);
    const bool handled = m.at == 1000 || m.at == 1050;
    EXPECT_EQ(s.view->GetCursorSource()->GetFocalPoint()[0] != focal[0], handled);
  }

  // The drag of the window and level loses the move as well.
  s.view->SetCursor(false);
  double wl[4] = { 100.0, 50.0, 0.0, 0.0 };
  s.view->SetWindowLevel(wl);
  const double from[2] = { 100.0, 80.0 }, half[2] = { 125.0, 80.0 }, full[2] = { 150.0, 80.0 };
  // 25 pixels at time 2000 make the window 150. The move at 2030 is dropped. At 2050 the same
  // position is handled and gives 200, so a dropped move delays the result but does not spoil it.
  mouse.Send(vtkCommand::LeftButtonPressEvent, from);
  now = 2000;
  mouse.Send(vtkCommand::MouseMoveEvent, half);
  now = 2030;
  mouse.Send(vtkCommand::MouseMoveEvent, full);
  s.view->GetWindowLevel(wl);
  EXPECT_EQ(wl[0], 150.0);
  EXPECT_EQ(steps.count, 1);
  now = 2050;
  mouse.Send(vtkCommand::MouseMoveEvent, full);
  mouse.Send(vtkCommand::LeftButtonReleaseEvent, full);
  s.view->GetWindowLevel(wl);
  EXPECT_EQ(wl[0], 200.0);
  EXPECT_EQ(steps.count, 2);
}

// Puts two points at the same column and row on slices 2 and 4 and reads the pixel at their common
// place, so that the colour tells which marker is drawn.
TEST(SliceVolumeViewInteraction, MarkersShowOnTheirSliceInTheirLabelColour)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  Mouse mouse(s.view);
  s.view->SetSlice(2, ImageTypeDefinitions::XY);
  double voxel[3] = { 3.0, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->SetCurrentLabel(1);
  s.view->AddOrDeletePoint(voxel);
  s.view->SetSlice(4, ImageTypeDefinitions::XY);
  s.view->SetCurrentLabel(4);
  s.view->AddOrDeletePoint(voxel);
  ::testing::internal::GetCapturedStdout();
  s.view->SetSlice(2, ImageTypeDefinitions::XY);
  // Fixes the camera before `centre` is worked out; the later slice changes are read at this same
  // pixel.
  s.view->ResetCamera();

  // Label 1: hue 30/360, full saturation and value: (1, 0.5, 0); lit head-on
  // at the sphere's centre.
  const auto centre = mouse.DisplayOf(3.0, 4.0, 2.0);
  auto       rgb = PixelAt(Capture(s.view), centre);
  EXPECT_GT(rgb[0], 200);
  // Lighting dims red and green alike, so their ratio is compared and not the exact values.
  EXPECT_NEAR(rgb[1], rgb[0] / 2.0, 20.0);
  EXPECT_LT(rgb[2], 20);
  EXPECT_TRUE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());
  EXPECT_FALSE(s.view->GetPoints()[2].marker->GetActor()->GetVisibility());
  // On slice 3 neither shows: the image's grey.
  s.view->SetSlice(3, ImageTypeDefinitions::XY);
  rgb = PixelAt(Capture(s.view), centre);
  // Equal channels mean plain image and no coloured marker.
  EXPECT_EQ(rgb[0], rgb[1]);
  EXPECT_EQ(rgb[1], rgb[2]);
  // Label 4 on slice 4: hue 120/360, green.
  s.view->SetSlice(4, ImageTypeDefinitions::XY);
  rgb = PixelAt(Capture(s.view), centre);
  EXPECT_LT(rgb[0], 20);
  EXPECT_GT(rgb[1], 200);
  EXPECT_FALSE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());

  // In 3-D every point shows, the crosshair only when its marker is shown.
  s.view->Set3DInteractor();
  s.view->Render();
  EXPECT_TRUE(s.view->GetPoints()[1].marker->GetActor()->GetVisibility());
  EXPECT_TRUE(s.view->GetPoints()[2].marker->GetActor()->GetVisibility());
  // The crosshair's marker has not been switched on, so it stays hidden although both points show.
  EXPECT_FALSE(s.view->GetPoints()[0].marker->GetActor()->GetVisibility());
  s.view->ShowMarker(true);
  s.view->Render();
  EXPECT_TRUE(s.view->GetPoints()[0].marker->GetActor()->GetVisibility());
  s.view->Set2DInteractor();
}

// The cursor follows the mouse in cursor mode, and the crosshair is entry 0 of the point list. The
// test checks that they are switched separately and which of them fills the status bar.
TEST(SliceVolumeViewInteraction, CursorCrosshairAndMarkerOperations)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  auto hasCursor = [&s]
  {
    vtkActorCollection * actors = s.view->GetRenderer()->GetActors();
    actors->InitTraversal();
    while (vtkActor * actor = actors->GetNextActor())
    {
      // The cursor's actor is recognised by its source, since the view offers no direct access to
      // it here.
      if (actor->GetMapper() && actor->GetMapper()->GetInputAlgorithm() == s.view->GetCursorSource())
      {
        return true;
      }
    }
    return false;
  };
  double position[3] = { 5.0, 2.0, 0.0 };
  // Without cursor mode the cursor does not move.
  s.view->SetCursorPosition(position);
  EXPECT_NE(s.view->GetCursorSource()->GetFocalPoint()[0], 5.0);
  s.view->SetCursor(true);
  EXPECT_TRUE(hasCursor());
  s.view->SetCursorPosition(position);
  EXPECT_EQ(s.view->GetCursorSource()->GetFocalPoint()[0], 5.0);
  // The voxel holds 5 + 2 x 10 = 25. Without an overlay the text says N/A and not 0.
  EXPECT_EQ(StatusText(s), "Position: 5, 2, 0        Image: 25     Overlay: N/A");
  s.view->SetCursor(false);
  EXPECT_FALSE(hasCursor());
  // Leaving cursor mode must also clear the voxel values, or they would outlast the cursor they
  // belong to.
  EXPECT_EQ(StatusText(s), "");

  ::testing::internal::CaptureStdout();
  double crosshair[3] = { 1.0, 2.0, 0.0 };
  s.view->SetCrosshairPosition(crosshair);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SetCrosshairPosition\n");
  EXPECT_EQ(s.view->GetPoints()[0].marker->GetWorldPosition()[1], 2.0);
  s.view->ShowMarker(true);
  EXPECT_TRUE(s.view->GetPoints()[0].marker->GetActor()->GetVisibility());
  // The crosshair on the shown slice shows the voxel values when the cursor
  // does not.
  s.view->Render();
  // 1 + 2 x 10 = 21. The text appears because the cursor is off and the crosshair lies on the
  // slice shown.
  EXPECT_EQ(StatusText(s), "Position: 1, 2, 0        Image: 21     Overlay: N/A");
  s.view->ShowMarker(false);
  EXPECT_FALSE(s.view->GetPoints()[0].marker->GetActor()->GetVisibility());
  s.view->SetCurrentLabel(17);
  EXPECT_EQ(s.view->GetCurrentLabel(), 17);
}

// Showing the descriptions twice must replace the layer and not stack a second one on top.
TEST(SliceVolumeViewInteraction, DescriptionsShowInOneLayer)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  double voxel[3] = { 3.0, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->AddOrDeletePoint(voxel);
  ::testing::internal::GetCapturedStdout();
  auto layers = [&s]
  {
    int                    count = 0;
    vtkActor2DCollection * actors = s.view->GetRenderer()->GetActors2D();
    actors->InitTraversal();
    while (vtkActor2D * actor = actors->GetNextActor2D())
    {
      // Counts only the layers that draw labels, so that other flat actors do not disturb the
      // number.
      count += vtkLabelPlacementMapper::SafeDownCast(actor->GetMapper()) != nullptr;
    }
    return count;
  };
  s.view->ShowPointDescriptions(true);
  ASSERT_NE(s.view->GetDescriptionLabels(), nullptr);
  s.view->ShowPointDescriptions(true);
  EXPECT_EQ(layers(), 1);
  // one label per entry, the crosshair's included
  auto * mapper = vtkLabelPlacementMapper::SafeDownCast(s.view->GetDescriptionLabels()->GetMapper());
  auto * hierarchy = vtkPointSetToLabelHierarchy::SafeDownCast(mapper->GetInputAlgorithm());
  ASSERT_NE(hierarchy, nullptr);
  // The crosshair and the one point. Their descriptions are empty, and they still take an entry
  // each.
  EXPECT_EQ(vtkPolyData::SafeDownCast(hierarchy->GetInputDataObject(0, 0))->GetNumberOfPoints(), 2);
  s.view->ShowPointDescriptions(false);
  EXPECT_EQ(layers(), 0);
  EXPECT_EQ(s.view->GetDescriptionLabels(), nullptr);
}

// Goes through the questions the view asks on mouse clicks, first in 2-D and then in 3-D, with
// answers prepared beforehand. The recorded questions show which one was asked and with which
// starting value.
TEST(SliceVolumeViewInteraction, DialogsAnsweredByAScript)
{
  Scene s;
  ASSERT_TRUE(s.view->SetScalarInput(0, s.image.get()));
  // Shared with the view, so the test can put in new answers and read the questions while the view
  // uses the object.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  s.view->SetDialogs(dialogs);
  Mouse mouse(s.view);

  // 2-D: Control and the right button in cursor mode ask for the label;
  // cancel keeps it. Shift and the right button tell the window of a pick.
  s.view->SetCursor(true);
  s.view->ResetCamera();
  const auto voxel = mouse.DisplayOf(3.0, 4.0, 0.0);
  // An answer for the first click and a cancel for the second. The second question must offer 12,
  // the label just set.
  dialogs->answers = { QString("12"), std::nullopt };
  mouse.Right(voxel.data(), true, false);
  EXPECT_EQ(s.view->GetCurrentLabel(), 12);
  mouse.Right(voxel.data(), true, false);
  EXPECT_EQ(s.view->GetCurrentLabel(), 12);
  EXPECT_EQ(dialogs->questions,
            (std::vector<std::string>{ "Set Label | Please enter the desired label (0 - 255) | 0 [0, 255] 1",
                                       "Set Label | Please enter the desired label (0 - 255) | 12 [0, 255] 1" }));
  EXPECT_EQ(dialogs->parentSeen, s.window.get());
  mouse.Right(voxel.data(), false, true);
  ASSERT_FALSE(s.window->calls.empty());
  // the pick snapped onto the slice (z 0)
  EXPECT_EQ(s.window->calls.back().rfind("picked 7 ", 0), 0u) << s.window->calls.back();
  EXPECT_EQ(s.window->calls.back().substr(s.window->calls.back().size() - 2), " 0");
  s.view->SetCursor(false);

  // 3-D: a mesh of two disjoint spheres beside the image and a point.
  auto left = vtkSmartPointer<vtkSphereSource>::New();
  left->SetCenter(-30.0, 4.0, 0.0);
  left->SetRadius(5.0);
  auto right = vtkSmartPointer<vtkSphereSource>::New();
  right->SetCenter(40.0, 4.0, 0.0);
  right->SetRadius(5.0);
  // The other sphere keeps the default number of sides, so the two differ in their number of
  // cells. The count checked at the end then tells which one was highlighted.
  right->SetThetaResolution(12);
  auto both = vtkSmartPointer<vtkAppendPolyData>::New();
  both->AddInputConnection(left->GetOutputPort());
  both->AddInputConnection(right->GetOutputPort());
  both->Update();
  SceneModel spheres("spheres", both->GetOutput());
  ASSERT_TRUE(s.view->AddModel(&spheres));
  // The label of the point added next, and the starting value its label question must show.
  s.view->SetCurrentLabel(3);
  double at[3] = { 3.0, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->AddOrDeletePoint(at);
  ::testing::internal::GetCapturedStdout();
  s.view->Set3DInteractor();
  s.view->ShowMarker(true);
  s.view->ResetCamera();
  s.view->Render();
  // Starts the list anew, so that the comparison below covers the 3-D questions alone.
  dialogs->questions.clear();

  // The camera looks along z: a sphere's centre and the marker's centre are
  // under the pixels of their centres' display positions.
  const auto leftSphere = mouse.DisplayOf(-30.0, 4.0, -5.0);
  const auto marker = mouse.DisplayOf(3.0, 4.0, -2.0);
  // model opacity
  dialogs->answers = { QString("0.3") };
  mouse.Right(leftSphere.data(), false, true);
  // The opacity applies to the model as a whole, whichever of its parts was clicked.
  for (vtkActor * actor : s.view->GetModelActors(&spheres))
  {
    EXPECT_DOUBLE_EQ(actor->GetProperty()->GetOpacity(), 0.3);
  }
  // a point's label, then its description (cancel empties it), then removal
  dialogs->answers = { QString("7"), QString("left hippocampus"), std::nullopt, QString("-1") };
  // Shift and the right button on a marker ask for its label, and the marker takes the new label's
  // colour at once. Label 7 gives the hue 7 x 30 = 210 degrees.
  mouse.Right(marker.data(), false, true);
  ASSERT_EQ(s.view->GetPoints().size(), 2u);
  EXPECT_EQ(s.view->GetPoints()[1].label, 7u);
  double rgb[3], expected[3];
  s.view->GetPoints()[1].marker->GetActor()->GetProperty()->GetColor(rgb);
  // hue 210/360: (0, 0.5, 1)
  expected[0] = 0.0;
  expected[1] = 0.5;
  expected[2] = 1.0;
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_NEAR(rgb[c], expected[c], 1e-12);
  }
  // Control and the right button ask for the description. The second time the script cancels, and
  // the description becomes empty instead of staying as it was.
  mouse.Right(marker.data(), true, false);
  EXPECT_EQ(s.view->GetPoints()[1].description, "left hippocampus");
  mouse.Right(marker.data(), true, false);
  EXPECT_EQ(s.view->GetPoints()[1].description, "");
  // A negative label removes the point, which leaves the crosshair alone.
  mouse.Right(marker.data(), false, true);
  EXPECT_EQ(s.view->GetPoints().size(), 1u);
  EXPECT_EQ(dialogs->questions,
            (std::vector<std::string>{
              "Set Opacity | Please enter the desired opacity (0.0 - 1.0) | 1 [0, 1] 1",
              "Set Label Value | Please enter the desired label value | 3 [-2147483647, 2147483647] 1",
              "Set Description | Please enter the desired description | \"\"",
              "Set Description | Please enter the desired description | \"left hippocampus\"",
              "Set Label Value | Please enter the desired label value | 7 [-2147483647, 2147483647] 1" }));

  // No dialog acts on the crosshair (entry 0), shown at the same place now.
  double crosshair[3] = { 3.0, 4.0, 0.0 };
  ::testing::internal::CaptureStdout();
  s.view->SetCrosshairPosition(crosshair);
  ::testing::internal::GetCapturedStdout();
  dialogs->questions.clear();
  // Both kinds of click hit the crosshair's marker now. No question may be asked, and its entry
  // must stay.
  mouse.Right(marker.data(), false, true);
  mouse.Right(marker.data(), true, false);
  EXPECT_TRUE(dialogs->questions.empty());
  EXPECT_EQ(s.view->GetPoints().size(), 1u);

  // A slice's opacity; Control with the middle button adds a point there,
  // without Control the camera moves.
  const auto slice = mouse.DisplayOf(6.0, 2.0, 0.0);
  dialogs->answers = { QString("0.5") };
  mouse.Right(slice.data(), false, true);
  EXPECT_EQ(dialogs->questions.back(), "Set Opacity | Please enter the desired opacity (0.0 - 1.0) | 1 [0, 1] 1");
  EXPECT_EQ(s.view->GetSliceActor(ImageTypeDefinitions::XY)->GetOpacity(), 0.5);
  // An actor forced opaque would be drawn solid in spite of its opacity of 0.5.
  EXPECT_FALSE(s.view->GetSliceActor(ImageTypeDefinitions::XY)->GetForceOpaque());
  ::testing::internal::CaptureStdout();
  mouse.Send(vtkCommand::MiddleButtonPressEvent, slice.data(), true, false);
  mouse.Send(vtkCommand::MiddleButtonReleaseEvent, slice.data(), true, false);
  // 6 + 2 x 10 = 26. The class is still 3: relabelling a point did not change the current label.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Added point to class 3 at 6 2 0 with value 26\n");
  mouse.Send(vtkCommand::MiddleButtonPressEvent, slice.data());
  mouse.Send(vtkCommand::MiddleButtonReleaseEvent, slice.data());
  // The crosshair and the point added with Control. The click without it added nothing.
  EXPECT_EQ(s.view->GetPoints().size(), 2u);
  ::testing::internal::CaptureStdout();
  s.view->ClearPoints();
  ::testing::internal::GetCapturedStdout();

  // The highlight colour, then the highlight of the picked sphere only.
  dialogs->answers = { QString("#00ff00") };
  mouse.Right(leftSphere.data(), true, true);
  // The colour offered first is opaque red. This question comes without a title, hence the empty
  // start of the line.
  EXPECT_EQ(dialogs->questions.back(), " | colour | #ffff0000");
  EXPECT_EQ(s.view->GetHighlightColour()[1], 1.0f);
  EXPECT_EQ(s.view->GetHighlightColour()[0], 0.0f);
  dialogs->answers = { std::nullopt };
  mouse.Right(leftSphere.data(), true, true);
  // Cancel gives an invalid colour, and the green chosen before must survive it.
  EXPECT_EQ(s.view->GetHighlightColour()[1], 1.0f);

  mouse.Right(leftSphere.data(), true, false);
  const std::vector<vtkActor *> actors = s.view->GetModelActors(&spheres);
  // The model's own actor comes first and its highlight second.
  ASSERT_EQ(actors.size(), 2u);
  auto * highlight = vtkPolyDataMapper::SafeDownCast(actors[1]->GetMapper());
  highlight->Update();
  vtkPolyData * part = highlight->GetInput();
  left->Update();
  // The cells must be those of the left sphere, no more and no fewer, although both spheres are in
  // one mesh.
  EXPECT_EQ(part->GetNumberOfCells(), left->GetOutput()->GetNumberOfCells());
  double bounds[6];
  part->GetBounds(bounds);
  // within the left sphere (radius 5 about x = -30)
  EXPECT_GE(bounds[0], -35.0);
  EXPECT_LE(bounds[1], -25.0);
  // every point in region 0, entry 0 of the table: the highlight colour
  vtkDataArray * regions = part->GetPointData()->GetScalars();
  ASSERT_NE(regions, nullptr);
  for (vtkIdType i = 0; i < part->GetNumberOfPoints(); ++i)
  {
    ASSERT_EQ(regions->GetTuple1(i), 0.0) << i;
  }
  double entry[4];
  vtkLookupTable::SafeDownCast(highlight->GetLookupTable())->GetTableValue(0, entry);
  EXPECT_EQ(entry[0], 0.0);
  EXPECT_EQ(entry[1], 1.0);
  EXPECT_EQ(entry[3], 1.0);
  // the picture: green where the left sphere was
  const auto rgbAt = PixelAt(Capture(s.view), leftSphere);
  // Lighting changes the brightness, so green is only required to stand well above red and blue.
  EXPECT_GT(rgbAt[1], rgbAt[0] + 100);
  EXPECT_GT(rgbAt[1], rgbAt[2] + 100);
  s.view->Set2DInteractor();
}
