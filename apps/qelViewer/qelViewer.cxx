// A small viewer over the viewer components: opens images, overlays, label
// maps, models and tensor images, shows them in one view and, with an output
// option, writes a screenshot or a movie and ends.

#include "SceneData.h"
#include "VizViewerBase.h"
#include "qelCommandLine.h"
#include "qelDocumentedToolOutput.h"
#include "qelInstantiator.h"
#include "qelReadImage.h"
#include "qelSliceVolumeView.h"
#include "qelTensorImageReader.h"
#include "qelVersion.h"
#include "qelVtkMeshIO.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkCallbackCommand.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{

using FloatImageType = itk::Image<float, 3>;
using RGBImageType = itk::Image<itk::RGBPixel<unsigned char>, 3>;

// The render area's size from "WxH".
bool
ParseSize(const std::string & text, int & width, int & height)
{
  // The text must be integer, letter x, integer and then nothing: "640x480" gives 640 and 480,
  // while "640x", "640*480" and "640x480p" are refused. Stream extraction skips blanks, so "640 x
  // 480" passes too. Each side must lie in 1 to 16384. On failure the two outputs may already have
  // changed, so a caller must not use them after false.
  std::istringstream in(text);
  char               x = 0;
  std::string        rest;
  // The last extraction is expected to fail: it succeeds only when text is left over after the
  // height.
  if (!(in >> width >> x >> height) || x != 'x' || (in >> rest) || width <= 0 || height <= 0 || width > 16384 ||
      height > 16384)
  {
    return false;
  }
  return true;
}

// Reads a scalar or colour image of three dimensions; throws with a message
// for anything else.
std::unique_ptr<SceneData>
ReadSceneImage(const std::string & fileName, int dataType)
{
  // The image's type information comes first, so that dimension and component layout can be judged
  // before a pixel type is chosen and the voxels are read.
  qel::Instantiator::ImageTypeInfos info;
  try
  {
    info = qel::Instantiator().GetImageType(fileName);
  }
  catch (const itk::ExceptionObject &)
  {
    throw std::runtime_error("Could not read the image " + fileName + ".");
  }
  if (info.Dimension != 3)
  {
    throw std::runtime_error("The image " + fileName + " has " + std::to_string(info.Dimension) +
                             " dimensions; the viewer shows three-dimensional images.");
  }
  const QString name = QString::fromStdString(fileName);
  try
  {
    // Colour is accepted only when the caller asks for scalar data. The same file asked for as
    // label data fails this test and is then refused below for its three components.
    if (info.NumberOfComponents == 3 && info.ComponentType == itk::IOComponentEnum::UCHAR &&
        dataType == ImageTypeDefinitions::ScalarData)
    {
      RGBImageType::Pointer image = qel::ReadImage<RGBImageType>(fileName);
      return std::make_unique<SceneRGBImage>(name, image);
    }
    if (info.NumberOfComponents != 1)
    {
      // This exception is not an itk::ExceptionObject, so it passes the catch below and reaches
      // the caller with its own message.
      throw std::runtime_error("The image " + fileName + " has " + std::to_string(info.NumberOfComponents) +
                               " components per voxel; the viewer shows scalar images and colour images of three "
                               "8-bit components.");
    }
    // Scalar voxels of whatever type are converted to float, label maps included. A float holds
    // whole numbers exactly up to 16777216, so usual label values survive the conversion.
    FloatImageType::Pointer image = qel::ReadImage<FloatImageType>(fileName);
    return std::make_unique<SceneImage>(name, image, dataType);
  }
  catch (const itk::ExceptionObject & e)
  {
    throw std::runtime_error("Could not read the image " + fileName + ": " + e.GetDescription());
  }
}

// Compares the two rotation matrices element by element over the upper 3x3 part. Origin and
// spacing play no role, so two grids that are merely shifted or scaled count as equal here.
bool
SameDirection(SceneImageView * a, SceneImageView * b)
{
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      // Directions read from files carry rounding noise, so elements up to 1e-6 apart count as
      // equal; an exact comparison would warn about images that match in practice.
      if (std::fabs(a->GetRotation()->GetElement(r, c) - b->GetRotation()->GetElement(r, c)) > 1e-6)
      {
        return false;
      }
    }
  }
  return true;
}

// Gives the slice view of a scalar or colour image, and null for other scene data such as models
// and tensors. main uses the result unchecked, which holds because it passes only items that came
// from ReadSceneImage, and those are one of the two image classes.
SceneImageView *
ViewOf(SceneData * data)
{
  if (auto * image = dynamic_cast<SceneImage *>(data))
  {
    return image->GetSceneImageView(true);
  }
  if (auto * rgb = dynamic_cast<SceneRGBImage *>(data))
  {
    return rgb->GetSceneImageView(true);
  }
  return nullptr;
}

/** \brief The viewer's main window: one render area with a status bar and a
 *  View menu whose keys change orientation, slice, 2-D/3-D, volume rendering,
 *  overlay opacity, and write a screenshot. */
class ViewerWindow : public VizViewerBase
{
public:
  ViewerWindow(int width, int height)
  {
    // The window is the widget's Qt parent and deletes it, so m_Widget is a plain pointer that
    // must not be deleted by hand.
    m_Widget = new QVTKOpenGLNativeWidget(this);
    // With a fixed size the layout cannot stretch or shrink the render area when the menu and
    // status bar are added, so it keeps the size asked for with --size.
    m_Widget->setFixedSize(width, height);
    setCentralWidget(m_Widget);
    statusBar()->showMessage(QString());
    m_View = vtkSmartPointer<qelSliceVolumeView>::New();
    m_View->SetViewerWindow(this);
    // A window/level drag reports each step in the status bar.
    auto dragged = vtkSmartPointer<vtkCallbackCommand>::New();
    // A VTK callback is a plain function pointer, so the lambda can capture nothing and gets the
    // window through the client data. The pointer is not counted: the view must not fire this
    // event after the window is gone.
    dragged->SetClientData(this);
    dragged->SetCallback(
      [](vtkObject *, unsigned long, void * self, void *)
      {
        auto * window = static_cast<ViewerWindow *>(self);
        // The array needs room for four values although only the first two, window and level, are
        // shown here.
        double wl[4];
        window->m_View->GetWindowLevel(wl);
        window->WindowLevelChanged(wl[0], wl[1]);
      });
    m_View->AddObserver(qelSliceVolumeView::WindowLevelChangedEvent, dragged);
    BuildMenu();
    BuildPointsMenu();
  }

  // Left to the compiler, members would go in reverse order of declaration, and m_Items would be
  // freed while m_View still referred to its contents. Clearing the view first releases it while
  // the scene items exist. The widget goes last, when the base class deletes its children.
  ~ViewerWindow() override
  {
    // The view leaves the widget's render window before the widget goes.
    m_View = nullptr;
  }

  qelSliceVolumeView *
  View() const
  {
    return m_View;
  }
  QVTKOpenGLNativeWidget *
  Widget() const
  {
    return m_Widget;
  }

  /** Keeps a scene item for the window's lifetime. */
  SceneData *
  Keep(std::unique_ptr<SceneData> item)
  {
    // The vector may move its unique_ptrs when it grows, but the scene items themselves stay where
    // they are. Raw pointers handed out here, or taken before an item was moved in, therefore stay
    // valid until the window is destroyed.
    m_Items.push_back(std::move(item));
    return m_Items.back().get();
  }

  // Chooses between mesh and image by whether the name is one the mesh writer accepts; every other
  // name is tried as an image. A mesh is added to the scene, while an image takes the place of
  // input 0. The previous image is not freed: it stays in m_Items until the window closes.
  bool
  OpenDataFile(const QString & fileName) override
  {
    const std::string name = fileName.toStdString();
    if (qelVtkMeshIO::CanWriteMesh(name))
    {
      vtkPolyData * mesh = qelVtkMeshIO::ReadMesh(name);
      if (!mesh)
      {
        return false;
      }
      auto * model = static_cast<SceneModel *>(Keep(std::make_unique<SceneModel>(fileName, mesh)));
      // Gives up the reference that ReadMesh handed over. The model has been built by now and must
      // hold its own.
      mesh->Delete();
      return m_View->AddModel(model);
    }
    try
    {
      SceneData * image = Keep(ReadSceneImage(name, ImageTypeDefinitions::ScalarData));
      // The data type is set before the input, in the same order as main does it, so that a colour
      // image opened after a grey one (or the reverse) is not taken for the former kind.
      m_View->SetDataType(0, dynamic_cast<SceneRGBImage *>(image) ? ImageTypeDefinitions::ColourData
                                                                  : ImageTypeDefinitions::ScalarData);
      return m_View->SetScalarInput(0, image);
    }
    catch (const itk::ExceptionObject & e)
    {
      // ITK's exception class derives from std::exception, so this handler has to stand before the
      // general one; in the other order it would not be reached.
      std::cerr << e.GetDescription() << std::endl;
    }
    catch (const std::exception & e)
    {
      std::cerr << e.what() << std::endl;
    }
    return false;
  }
  void
  PointPicked(int tag, double position[3]) override
  {
    statusBar()->showMessage(
      QString("Picked %1: %2, %3, %4").arg(tag).arg(position[0]).arg(position[1]).arg(position[2]));
  }
  void
  CursorMoved(double position[3]) override
  {
    statusBar()->showMessage(QString("Cursor: %1, %2, %3").arg(position[0]).arg(position[1]).arg(position[2]));
  }
  int
  GetPickTag() override
  {
    return 0;
  }
  void
  SliceChanged(int slice) override
  {
    statusBar()->showMessage(
      QString("%1 slice %2").arg(QString::fromStdString(m_View->GetSliceOrientation())).arg(slice));
  }
  void
  OrientationChanged(int) override
  {
    // The argument is ignored and the slice is asked from the view instead. The view must
    // therefore have switched to the new orientation before this is called, as ShowOrientation
    // takes care to do.
    SliceChanged(m_View->GetSlice(ImageTypeDefinitions::CurrentOrientation));
  }
  void
  ViewModeChanged(bool threeD) override
  {
    statusBar()->showMessage(threeD ? "3-D view" : "Slice view");
  }
  void
  WindowLevelChanged(double window, double level) override
  {
    statusBar()->showMessage(QString("Window %1, level %2").arg(window).arg(level));
  }
  void
  ModelShown(const QString & name, VizViewerBase *) override
  {
    statusBar()->showMessage("Shown: " + name);
  }
  void
  ModelHidden(const QString & name, VizViewerBase *) override
  {
    statusBar()->showMessage("Hidden: " + name);
  }

private:
  // Adds a menu item that runs an action without arguments. The application-wide shortcut works
  // whichever of the program's windows has the focus. Passing this window as the context ends the
  // connection when the window is destroyed, so the captured pointer is not used afterwards.
  void
  AddKey(QMenu * menu, const QString & text, const QKeySequence & key, std::function<void()> action)
  {
    QAction * item = menu->addAction(text);
    item->setShortcut(key);
    item->setShortcutContext(Qt::ApplicationShortcut);
    connect(item, &QAction::triggered, this, std::move(action));
  }

  void
  StepSlice(int step)
  {
    const int slice = m_View->GetSlice(ImageTypeDefinitions::CurrentOrientation) + step;
    m_View->SetSlice(slice, ImageTypeDefinitions::CurrentOrientation);
    // The slice is read back instead of reusing the computed number, so the status bar shows what
    // the view really holds, also when a step at the first or last slice asks for one that does
    // not exist.
    SliceChanged(m_View->GetSlice(ImageTypeDefinitions::CurrentOrientation));
  }

  void
  ShowOrientation(int orientation)
  {
    // The three flags stand in the order XY, YZ, XZ, and exactly one is true for each key. For YZ
    // they are false, true, false, and the fourth argument makes the same orientation the current
    // one.
    m_View->SetVisibleSlices(orientation == ImageTypeDefinitions::XY, orientation == ImageTypeDefinitions::YZ,
                             orientation == ImageTypeDefinitions::XZ, orientation);
    m_View->Render();
    OrientationChanged(orientation);
  }

  void
  BuildMenu()
  {
    QMenu * view = menuBar()->addMenu("&View");
    AddKey(view, "XY slices", QKeySequence(Qt::Key_1), [this] { ShowOrientation(ImageTypeDefinitions::XY); });
    AddKey(view, "YZ slices", QKeySequence(Qt::Key_2), [this] { ShowOrientation(ImageTypeDefinitions::YZ); });
    AddKey(view, "XZ slices", QKeySequence(Qt::Key_3), [this] { ShowOrientation(ImageTypeDefinitions::XZ); });
    AddKey(view, "Next slice", QKeySequence(Qt::Key_PageUp), [this] { StepSlice(1); });
    AddKey(view, "Previous slice", QKeySequence(Qt::Key_PageDown), [this] { StepSlice(-1); });
    AddKey(view, "2-D / 3-D", QKeySequence(Qt::Key_T),
           [this]
           {
             if (m_View->Using3DInteractor())
             {
               // Volume rendering belongs to the 3-D view, so it is switched off before the view
               // goes back to 2-D.
               m_View->ShowVolumeRendering(false);
               m_View->Set2DInteractor();
             }
             else
             {
               m_View->Set3DInteractor();
             }
             // The mode is asked from the view after the switch, so the message tells the state in
             // force, not the one requested.
             ViewModeChanged(m_View->Using3DInteractor());
           });
    AddKey(view, "Volume rendering", QKeySequence(Qt::Key_V),
           [this]
           {
             m_VolumeShown = !m_VolumeShown;
             // The view can refuse, as it does outside 3-D. The flag then returns to false, so
             // that the next press asks for the volume to be shown again.
             if (!m_View->ShowVolumeRendering(m_VolumeShown))
             {
               m_VolumeShown = false;
               statusBar()->showMessage("Volume rendering needs the 3-D view (key T).");
             }
             m_View->Render();
           });
    AddKey(view, "More overlay", QKeySequence(Qt::Key_BracketRight), [this] { StepBlend(0.1); });
    AddKey(view, "Less overlay", QKeySequence(Qt::Key_BracketLeft), [this] { StepBlend(-0.1); });
    AddKey(view, "Screenshot...", QKeySequence(Qt::Key_S),
           [this]
           {
             const QString file = QFileDialog::getSaveFileName(this, "Screenshot", QString(), "PNG images (*.png)");
             // Qt returns an empty name when the dialog is cancelled; nothing is written then and
             // the status bar keeps its text. The file dialogs of the points menu follow the same
             // rule.
             if (!file.isEmpty())
             {
               statusBar()->showMessage(m_View->SaveScreenshot(file.toStdString()) ? "Written: " + file
                                                                                   : "Could not write " + file);
             }
           });
  }

  // Cursor mode, the label of new points, descriptions, the region box and
  // the point and region files.
  void
  BuildPointsMenu()
  {
    QMenu *   points = menuBar()->addMenu("&Points");
    QAction * cursor = points->addAction("Cursor mode (left click adds or removes a point)");
    cursor->setCheckable(true);
    cursor->setShortcut(QKeySequence(Qt::Key_C));
    cursor->setShortcutContext(Qt::ApplicationShortcut);
    // Checkable items are connected by hand because AddKey listens to triggered and drops its
    // argument. The toggled signal passes the new state, so view and check mark cannot drift apart
    // through a counter of their own.
    connect(cursor, &QAction::toggled, this,
            [this](bool on)
            {
              m_View->SetCursor(on);
              statusBar()->showMessage(on ? "Cursor mode: a left click adds or removes a point" : "");
            });
    AddKey(points, "Label...", QKeySequence(Qt::Key_L),
           [this]
           {
             bool      ok = false;
             const int label = QInputDialog::getInt(this, "Set Label", "Please enter the desired label (0 - 255)",
                                                    m_View->GetCurrentLabel(), 0, 255, 1, &ok);
             // A cancelled dialog also returns a number, so only the ok flag tells whether the
             // label was really chosen.
             if (ok)
             {
               m_View->SetCurrentLabel(label);
               statusBar()->showMessage(QString("Label %1").arg(label));
             }
           });
    QAction * descriptions = points->addAction("Descriptions");
    descriptions->setCheckable(true);
    descriptions->setShortcut(QKeySequence(Qt::Key_D));
    descriptions->setShortcutContext(Qt::ApplicationShortcut);
    connect(descriptions, &QAction::toggled, this, [this](bool on) { m_View->ShowPointDescriptions(on); });
    QAction * box = points->addAction("Region box");
    box->setCheckable(true);
    box->setShortcut(QKeySequence(Qt::Key_B));
    box->setShortcutContext(Qt::ApplicationShortcut);
    connect(box, &QAction::toggled, this,
            [this](bool on)
            {
              if (on)
              {
                m_View->EnableROIBox();
              }
              else
              {
                m_View->DisableROIBox();
              }
              m_View->Render();
            });
    points->addSeparator();
    // The standard key sequences for open and save follow the platform, for example Ctrl+O and
    // Ctrl+S on Linux and Windows. Plain S stays free for the screenshot.
    AddKey(points, "Load points...", QKeySequence::Open,
           [this]
           {
             const QString file = QFileDialog::getOpenFileName(this, "Load points");
             if (!file.isEmpty())
             {
               m_View->LoadPoints(file.toStdString());
               m_View->Render();
               statusBar()->showMessage(QString("%1 points").arg(m_View->GetPoints().size() - 1));
             }
           });
    AddKey(points, "Save points...", QKeySequence::Save,
           [this]
           {
             const QString file = QFileDialog::getSaveFileName(this, "Save points");
             if (!file.isEmpty())
             {
               statusBar()->showMessage(m_View->SavePoints(file.toStdString()) ? "Written: " + file
                                                                               : "Could not write " + file);
             }
           });
    AddKey(points, "Save region...", QKeySequence(Qt::CTRL + Qt::Key_R),
           [this]
           {
             // The region to save is defined by the box, so without one there is nothing to write.
             // The test comes before the dialog, to spare the user choosing a name in vain.
             if (!m_View->GetROIBox())
             {
               statusBar()->showMessage("Show the region box first (key B).");
               return;
             }
             const QString file = QFileDialog::getSaveFileName(this, "Save region", QString(), "Images (*.nrrd)");
             if (!file.isEmpty())
             {
               statusBar()->showMessage(m_View->SaveROI(file.toStdString()) ? "Written: " + file
                                                                            : "Could not write " + file);
             }
           });
  }

  void
  StepBlend(double step)
  {
    // The opacity is clamped to 0 to 1. From 0.95 a step up gives 1.0 rather than 1.05, and the
    // next step down then gives 0.9, not 0.95 again.
    m_Blend = std::min(1.0, std::max(0.0, m_Blend + step));
    m_View->SetBlendValue(m_Blend);
    statusBar()->showMessage(QString("Overlay opacity %1").arg(m_Blend));
  }

public:
  // Public so that main can store the value of --blend here. Without that, the first press of a
  // bracket key would step from 0.5 instead of from the opacity on screen.
  double m_Blend{ 0.5 };

private:
  QVTKOpenGLNativeWidget *                m_Widget;
  vtkSmartPointer<qelSliceVolumeView>     m_View;
  std::vector<std::unique_ptr<SceneData>> m_Items;
  bool                                    m_VolumeShown{ false };
};

// Lets Qt create the widget's OpenGL context and draw it once.
void
ShowAndWait(QApplication & app, ViewerWindow & window)
{
  // The OpenGL context comes into being only once the widget is shown and events are handled, and
  // rendering cannot be set up before. The wait is bounded at 100 rounds of up to 20 ms, about two
  // seconds. A widget that is still not valid then is not reported here; main notices when
  // InitializeRendering fails.
  window.show();
  for (int i = 0; i < 100 && !window.Widget()->isValid(); ++i)
  {
    app.processEvents(QEventLoop::AllEvents, 20);
  }
  app.processEvents();
}

} // namespace

int
main(int argc, char ** argv)
{
  const std::string         purpose = "Shows images, overlays, label maps, models and tensor glyphs in one view; with "
                                      "--screenshot or --movie it renders, writes the files and ends.";
  qel::DocumentedToolOutput output("Talvex viewer.\n" + purpose, "Talvex developers", "2026");
  // The purpose closes the usage on standard output too.
  TCLAP::CmdLine cmd(purpose, ' ', qel::Version);
  // The command line keeps only a pointer to this object, so the output must be declared before
  // cmd and outlive it.
  cmd.setOutput(&output);
  // Each argument registers itself with cmd in its constructor, so all of them must be declared
  // before parse is called. The image is the only required one.
  TCLAP::ValueArg<std::string> image("i", "image", "Image shown in slices", true, "", "file", cmd);
  TCLAP::ValueArg<std::string> overlay("", "overlay", "Grey-value image blended over the image", false, "", "file",
                                       cmd);
  TCLAP::ValueArg<std::string> labels("", "labels", "Label map blended over the image (0 transparent)", false, "",
                                      "file", cmd);
  TCLAP::ValueArg<double> blend("", "blend", "Opacity of the overlay or label map (0 to 1, default 0.5)", false, 0.5,
                                "V", cmd);
  TCLAP::MultiArg<std::string> models("", "model", "Mesh file in physical coordinates (repeatable)", false, "file",
                                      cmd);
  TCLAP::ValueArg<std::string> tensors("", "tensors", "Tensor image on the image's grid, shown as glyphs", false, "",
                                       "file", cmd);
  TCLAP::ValueArg<std::string> orientation("", "orientation", "Slice orientation: XY, YZ or XZ (default XY)", false,
                                           "XY", "XY|YZ|XZ", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> slice("", "slice", "Slice shown (default: the first of the orientation)",
                                                     false, 0u, "N", cmd);
  // The default 0.0 never reaches the view: window and level are applied only when the option was
  // given, and otherwise the view keeps its own values.
  TCLAP::ValueArg<double> window("", "window", "Window (grey-value width; default: the image's value range)", false,
                                 0.0, "W", cmd);
  TCLAP::ValueArg<double> level(
    "", "level", "Level (grey value of the window's centre; default: the middle of the image's value range)", false,
    0.0, "L", cmd);
  TCLAP::SwitchArg threeD("", "3d", "3-D view", cmd, false);
  TCLAP::SwitchArg volume("", "volume", "Volume rendering in the 3-D view, slices hidden, on black", cmd, false);
  TCLAP::ValueArg<std::string> size("", "size", "Render area in pixels (default 512x512)", false, "512x512", "WxH",
                                    cmd);
  TCLAP::ValueArg<std::string> screenshot("", "screenshot", "Write the view as a PNG file and end", false, "", "file",
                                          cmd);
  TCLAP::ValueArg<std::string> movie("", "movie",
                                     "Write a movie as BASE001.png, ... and end: one frame per slice, "
                                     "or with --rotate a turn of 36 frames",
                                     false, "", "BASE", cmd);
  TCLAP::SwitchArg             rotate("", "rotate", "The movie turns the camera", cmd, false);
  TCLAP::MultiArg<std::string> points("", "point",
                                      "Adds (or, given again, removes) the point of a voxel, as a click does: the "
                                      "voxel's slice is shown and the point takes the label (default 0); repeatable",
                                      false, "I,J,K[,LABEL]", cmd);
  TCLAP::ValueArg<std::string> loadPoints(
    "", "load-points", "Point list or training-data map file to show; one that holds no point is refused", false, "",
    "file", cmd);
  TCLAP::ValueArg<std::string> savePoints("", "save-points", "Write the points to a point list file and end", false, "",
                                          "file", cmd);
  TCLAP::ValueArg<std::string> objPrefix("", "obj",
                                         "Export the shown meshes, glyphs, markers, outline and tool (no slices, no "
                                         "volume) to PREFIX.obj and PREFIX.mtl and end",
                                         false, "", "PREFIX", cmd);
  TCLAP::ValueArg<std::string> ribPrefix(
    "", "rib", "Export the same as --obj to the RenderMan scene PREFIX.rib and end", false, "", "PREFIX", cmd);
  TCLAP::ValueArg<std::string> saveModel("", "save-model",
                                         "Write the first --model as one mesh with RGB point colours in the image's "
                                         "frame and end",
                                         false, "", "file", cmd);
  TCLAP::ValueArg<std::string> saveROI("", "save-roi",
                                       "Write the image inside the region box (at its start: half the image, centred) "
                                       "as a compressed float image and end",
                                       false, "", "file", cmd);
  try
  {
    cmd.parse(argc, argv);
  }
  catch (const TCLAP::ArgException & e)
  {
    std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
    return 1;
  }

  // The option values are checked before any file is opened, so a wrong combination ends at once,
  // even when the images are large.
  int width = 0, height = 0;
  if (!ParseSize(size.getValue(), width, height))
  {
    std::cerr << "Bad --size \"" << size.getValue() << "\": give the render area as WxH, two positive numbers."
              << std::endl;
    return 1;
  }
  int sliceOrientation = -1;
  if (orientation.getValue() == "XY")
  {
    sliceOrientation = ImageTypeDefinitions::XY;
  }
  else if (orientation.getValue() == "YZ")
  {
    sliceOrientation = ImageTypeDefinitions::YZ;
  }
  else if (orientation.getValue() == "XZ")
  {
    sliceOrientation = ImageTypeDefinitions::XZ;
  }
  else
  {
    std::cerr << "Unknown orientation \"" << orientation.getValue() << "\": use XY, YZ or XZ." << std::endl;
    return 1;
  }
  if (overlay.isSet() && labels.isSet())
  {
    std::cerr << "Give either --overlay or --labels: the view blends one image over the image." << std::endl;
    return 1;
  }
  if (blend.getValue() < 0.0 || blend.getValue() > 1.0)
  {
    std::cerr << "Bad --blend " << blend.getValue() << ": the opacity lies between 0 and 1." << std::endl;
    return 1;
  }
  if (screenshot.isSet() && movie.isSet())
  {
    std::cerr << "Give either --screenshot or --movie." << std::endl;
    return 1;
  }
  if (rotate.isSet() && !movie.isSet())
  {
    std::cerr << "--rotate needs --movie." << std::endl;
    return 1;
  }
  if (saveModel.isSet() && models.getValue().empty())
  {
    std::cerr << "--save-model writes the first --model: give one." << std::endl;
    return 1;
  }
  if (window.isSet() && window.getValue() <= 0.0)
  {
    std::cerr << "Bad --window " << window.getValue() << ": the window is a positive width." << std::endl;
    return 1;
  }

  struct VoxelPoint
  {
    int index[3];
    int label;
  };
  std::vector<VoxelPoint> voxelPoints;
  for (const std::string & text : points.getValue())
  {
    // The label stays 0 when the text stops after the third index.
    VoxelPoint         point{ { 0, 0, 0 }, 0 };
    std::istringstream in(text);
    char               comma[3] = { 0, 0, 0 };
    std::string        rest;
    // With "10,20,5" the read of a third comma fails at the end of the text; the stream stays
    // failed, so the test for leftover text is false and the point is accepted with label 0.
    // "10,20,5,3" gives label 3. "10,20,5," is refused for its missing label, and "10,20,5,3x" for
    // the text left over.
    if (!(in >> point.index[0] >> comma[0] >> point.index[1] >> comma[1] >> point.index[2]) || comma[0] != ',' ||
        comma[1] != ',' || ((in >> comma[2]) && (comma[2] != ',' || !(in >> point.label))) || (in >> rest))
    {
      std::cerr << "Bad --point \"" << text << "\": give the voxel as I,J,K or I,J,K,LABEL (integers)." << std::endl;
      return 1;
    }
    voxelPoints.push_back(point);
  }

  // This only tests that the file can be opened, before a window appears. Whether it holds any
  // points shows later, when the view has loaded it.
  if (loadPoints.isSet() && !std::ifstream(loadPoints.getValue()))
  {
    std::cerr << "Could not read the point list " << loadPoints.getValue() << "." << std::endl;
    return 1;
  }

  // Every input is read before a window opens.
  qel::RegisterImageIOFactories();
  // The order matters below: the image is item 0, an overlay or label map, if given, is item 1,
  // then come the models in command-line order and last the tensors.
  std::vector<std::unique_ptr<SceneData>> items;
  try
  {
    items.push_back(ReadSceneImage(image.getValue(), ImageTypeDefinitions::ScalarData));
    if (overlay.isSet() || labels.isSet())
    {
      const bool isLabels = labels.isSet();
      items.push_back(ReadSceneImage(isLabels ? labels.getValue() : overlay.getValue(),
                                     isLabels ? ImageTypeDefinitions::LabelData : ImageTypeDefinitions::ScalarData));
      // A colour file given as --overlay is read successfully as a colour image, so it has to be
      // refused here. One given as --labels has already failed inside ReadSceneImage.
      if (dynamic_cast<SceneRGBImage *>(items.back().get()))
      {
        throw std::runtime_error("The overlay must be a scalar image.");
      }
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Could not read an image: " << e.GetDescription() << std::endl;
    return 1;
  }
  catch (const std::exception & e)
  {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  // Marks the border between images and the rest: 1 without an overlay, 2 with one.
  const size_t imageItems = items.size();
  for (const std::string & name : models.getValue())
  {
    vtkPolyData * mesh = qelVtkMeshIO::ReadMesh(name);
    if (!mesh)
    {
      std::cerr << "Could not read the mesh " << name << "." << std::endl;
      return 1;
    }
    items.push_back(std::make_unique<SceneModel>(QString::fromStdString(name), mesh));
    mesh->Delete();
  }
  SceneTensors * tensorItem = nullptr;
  if (tensors.isSet())
  {
    qel::FloatTensorImageType::Pointer t = qel::ReadFloatTensorImage(tensors.getValue());
    if (!t)
    {
      return 1;
    }
    items.push_back(std::make_unique<SceneTensors>(QString::fromStdString(tensors.getValue()), t));
    // The raw pointer stays good when the item later moves into the window, because only its owner
    // changes.
    tensorItem = static_cast<SceneTensors *>(items.back().get());
  }

  // The slice must exist before anything is shown.
  {
    // A VTK extent lists first and last index for x, y and z in turn, so axis a uses entries 2a
    // and 2a+1. XZ slices are stacked along y, axis 1, and use entries 2 and 3. Both ends are
    // inclusive: with 0 to 99, slice 99 is accepted and 100 refused.
    const int * extent = ViewOf(items[0].get())->GetVTKImageData()->GetExtent();
    const int   axis =
      sliceOrientation == ImageTypeDefinitions::YZ ? 0 : (sliceOrientation == ImageTypeDefinitions::XZ ? 1 : 2);
    if (slice.isSet() && (static_cast<long>(slice.getValue()) < extent[2 * axis] ||
                          static_cast<long>(slice.getValue()) > extent[2 * axis + 1]))
    {
      std::cerr << "Slice " << static_cast<unsigned int>(slice.getValue()) << " is outside the "
                << orientation.getValue() << " slices " << extent[2 * axis] << " to " << extent[2 * axis + 1] << "."
                << std::endl;
      return 1;
    }
  }

  SceneData *               imageItem = items[0].get();
  SceneData *               overlayItem = imageItems > 1 ? items[1].get() : nullptr;
  std::vector<SceneModel *> modelItems;
  for (size_t i = imageItems; i < items.size(); ++i)
  {
    // Tensors share this part of the list and are passed over by the cast. The models keep their
    // command-line order, so the first entry is the first --model.
    if (auto * model = dynamic_cast<SceneModel *>(items[i].get()))
    {
      modelItems.push_back(model);
    }
  }
  // A differing direction is only reported; the run goes on and the overlay is still shown.
  if (overlayItem && !SameDirection(ViewOf(imageItem), ViewOf(overlayItem)))
  {
    std::cout << "Warning: the overlay's direction differs from the image's; it is placed by origin and spacing only."
              << std::endl;
  }

  // The default format has to be in place before the application and its first OpenGL widget are
  // created, or the widget's context may lack what VTK needs.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  // Declared after the application so that it is destroyed before it; Qt widgets must not outlive
  // the QApplication.
  ViewerWindow viewer(width, height);
  viewer.setWindowTitle("qelViewer");
  for (auto & item : items)
  {
    // The window owns the items from here on and the entries of this vector are null. Later code
    // must use the raw pointers taken above.
    viewer.Keep(std::move(item));
  }
  ShowAndWait(app, viewer);

  // Inputs, orientation, loaded points, points, slice, window and level, 3-D
  // and volume, exports, saved points.
  qelSliceVolumeView * view = viewer.View();
  if (!view->InitializeRendering(viewer.Widget()))
  {
    std::cerr << "Could not set up rendering." << std::endl;
    return 1;
  }
  view->SetDataType(0, dynamic_cast<SceneRGBImage *>(imageItem) ? ImageTypeDefinitions::ColourData
                                                                : ImageTypeDefinitions::ScalarData);
  if (!view->SetScalarInput(0, imageItem))
  {
    return 1;
  }
  if (overlayItem)
  {
    view->SetDataType(1, labels.isSet() ? ImageTypeDefinitions::LabelData : ImageTypeDefinitions::ScalarData);
    if (!view->SetScalarInput(1, overlayItem))
    {
      return 1;
    }
    viewer.m_Blend = blend.getValue();
    view->SetBlendValue(blend.getValue());
  }
  for (SceneModel * model : modelItems)
  {
    view->AddModel(model);
  }
  if (tensorItem)
  {
    view->SetTensorInput(tensorItem);
  }
  view->SetVisibleSlices(sliceOrientation == ImageTypeDefinitions::XY, sliceOrientation == ImageTypeDefinitions::YZ,
                         sliceOrientation == ImageTypeDefinitions::XZ, sliceOrientation);
  if (loadPoints.isSet())
  {
    // Success is judged by whether the number of points has changed, which also catches a readable
    // file of another kind. Loading comes before the --point options, so these act on the loaded
    // list as clicks would.
    const size_t before = view->GetPoints().size();
    view->LoadPoints(loadPoints.getValue());
    if (view->GetPoints().size() == before)
    {
      std::cerr << "No point in " << loadPoints.getValue()
                << ": a point list holds label lines, each followed by lines of values with the voxel's "
                   "coordinates (\"<image value> <overlay value> :row-<y>-col-<x>-sliceindex-<z>\")."
                << std::endl;
      return 1;
    }
  }
  for (const VoxelPoint & point : voxelPoints)
  {
    vtkImageData * data = ViewOf(imageItem)->GetVTKImageData();
    const int *    extent = data->GetExtent();
    for (int a = 0; a < 3; ++a)
    {
      // Extent bounds are inclusive. One point outside ends the run before anything has been
      // written.
      if (point.index[a] < extent[2 * a] || point.index[a] > extent[2 * a + 1])
      {
        std::cerr << "The point " << point.index[0] << "," << point.index[1] << "," << point.index[2]
                  << " lies outside the image." << std::endl;
        return 1;
      }
    }
    // As a click on the voxel's centre in its slice.
    const int axis =
      sliceOrientation == ImageTypeDefinitions::YZ ? 0 : (sliceOrientation == ImageTypeDefinitions::XZ ? 1 : 2);
    // The slice and the label are set before the point is added, because a click too acts on the
    // slice shown and with the current label. With YZ slices the point 10,20,5 brings up slice 10.
    view->SetSlice(point.index[axis], ImageTypeDefinitions::CurrentOrientation);
    view->SetCurrentLabel(point.label);
    double centre[3];
    for (int a = 0; a < 3; ++a)
    {
      // The origin is the centre of voxel 0, so no half voxel is added: origin -90, spacing 2 and
      // index 10 give -70. The image's rotation is not applied, as the view places images by
      // origin and spacing.
      centre[a] = data->GetOrigin()[a] + point.index[a] * data->GetSpacing()[a];
    }
    view->AddOrDeletePoint(centre);
  }
  // This follows the points because each of them changes the slice shown. Without --slice the view
  // stays at the slice of the last point.
  if (slice.isSet())
  {
    view->SetSlice(static_cast<int>(static_cast<unsigned int>(slice.getValue())),
                   ImageTypeDefinitions::CurrentOrientation);
  }
  if (window.isSet() || level.isSet())
  {
    // The current values are fetched first and only the given ones replaced, so --level alone
    // keeps the window width and --window alone keeps the level.
    double wl[4];
    view->GetWindowLevel(wl);
    if (window.isSet())
    {
      wl[0] = window.getValue();
    }
    if (level.isSet())
    {
      wl[1] = level.getValue();
    }
    view->SetWindowLevel(wl);
  }
  // --volume implies the 3-D view even without --3d, since the view refuses volume rendering in
  // 2-D.
  if (threeD.getValue() || volume.getValue())
  {
    view->Set3DInteractor();
  }
  if (volume.getValue())
  {
    // Hides all three slices but leaves the current orientation as it is.
    view->SetVisibleSlices(false, false, false, ImageTypeDefinitions::CurrentOrientation);
    view->SetBackground(0.0, 0.0, 0.0);
    view->ShowVolumeRendering(true);
    // The camera fits the volume now that nothing else is shown.
    view->ResetCamera();
  }
  view->Render();
  app.processEvents();

  // The exports run in a fixed order and several can be combined, except screenshot with movie.
  // After the first failure the remaining ones are skipped, while files already written stay.
  bool written = true;
  if (screenshot.isSet())
  {
    written = view->SaveScreenshot(screenshot.getValue());
  }
  if (written && movie.isSet())
  {
    written = view->SaveMovie(movie.getValue(), rotate.getValue());
  }
  if (written && objPrefix.isSet())
  {
    written = view->SaveOBJ(objPrefix.getValue());
  }
  if (written && ribPrefix.isSet())
  {
    written = view->SaveRIB(ribPrefix.getValue());
  }
  if (written && saveModel.isSet())
  {
    // The list cannot be empty here: --save-model without --model was refused at the start, and a
    // mesh that could not be read has ended the run.
    written = view->SaveModel(modelItems.front(), saveModel.getValue());
  }
  if (written && saveROI.isSet())
  {
    // SaveROI works from the region box, so the box is shown for the export even though nobody has
    // moved it, and removed again afterwards.
    view->EnableROIBox();
    written = view->SaveROI(saveROI.getValue());
    view->DisableROIBox();
  }
  if (written && savePoints.isSet())
  {
    written = view->SavePoints(savePoints.getValue());
  }
  // One output option is enough to end the program without entering the event loop, which makes it
  // usable from scripts. The status is 0 only if everything asked for was written.
  if (screenshot.isSet() || movie.isSet() || objPrefix.isSet() || ribPrefix.isSet() || saveModel.isSet() ||
      saveROI.isSet() || savePoints.isSet())
  {
    return written ? 0 : 1;
  }
  return app.exec();
}
