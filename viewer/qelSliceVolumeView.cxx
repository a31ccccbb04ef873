// The view itself: construction and destruction, the set-up of rendering
// into a widget, rendering, the camera, the tool arrow and the view's
// settings. Images, slices, models, interaction, the cursor, points and
// exports each have a unit of their own (qelSliceVolumeView*.cxx).

#include "qelSliceVolumeView.h"

#include "qelCursorMarker.h"
#include "qelViewerDialogs.h"

#include <QDateTime>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkArrowSource.h>
#include <vtkBoxWidget.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkCursor3D.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkVolume.h>

#include <iostream>

vtkStandardNewMacro(qelSliceVolumeView);

qelSliceVolumeView::qelSliceVolumeView()
  : m_Clock([] { return static_cast<long>(QDateTime::currentMSecsSinceEpoch()); })
  , m_Dialogs(std::make_shared<qelViewerDialogs>())
{
  // Inverted, the arrow has its tip at the origin and runs along x for one unit. SetToolPosition
  // stretches x by 50, so the length becomes 50 while the radii stay 3.
  auto arrow = vtkSmartPointer<vtkArrowSource>::New();
  arrow->InvertOn();
  arrow->SetTipRadius(3.0);
  arrow->SetShaftRadius(3.0);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(arrow->GetOutputPort());
  m_ToolActor = vtkSmartPointer<vtkActor>::New();
  m_ToolActor->SetMapper(mapper);
  m_ToolActor->GetProperty()->SetColor(1.0, 0.0, 0.0);
}

qelSliceVolumeView::~qelSliceVolumeView()
{
  // Widgets are switched off while the renderer and the interactor they watch are both still
  // there.
  if (m_ROIBox)
  {
    m_ROIBox->EnabledOff();
  }
  if (m_OrientationWidget)
  {
    m_OrientationWidget->EnabledOff();
    m_OrientationWidget->SetInteractor(nullptr);
  }
  for (auto & entry : m_Models)
  {
    for (vtkActor * actor : entry.second)
    {
      if (m_Renderer)
      {
        m_Renderer->RemoveActor(actor);
      }
      // m_Models holds one reference to each actor by raw pointer; this gives it back.
      actor->Delete();
    }
  }
  m_Models.clear();
  ClearPoints();
  // Takes the markers that ClearPoints leaves in the list. Each actor leaves the renderer before
  // its marker is deleted, which is the duty of a marker's owner.
  for (PointType & point : m_Points)
  {
    if (m_Renderer)
    {
      m_Renderer->RemoveActor(point.marker->GetActor());
    }
    delete point.marker;
  }
  m_Points.clear();
  // The interactor belongs to the widget: the view only leaves the window.
  if (m_Renderer && m_Renderer->GetRenderWindow())
  {
    m_Renderer->GetRenderWindow()->RemoveRenderer(m_Renderer);
  }
}

bool
qelSliceVolumeView::InitializeRendering(QVTKOpenGLNativeWidget * widget)
{
  if (!widget)
  {
    return false;
  }
  // A second call keeps the renderer, crosshair and observer, so none of them is doubled, and then
  // sets camera projection, background, interaction and cursor again.
  if (m_Renderer)
  {
    std::cout << "view already constructed." << std::endl;
  }
  else
  {
    m_Renderer = vtkSmartPointer<vtkRenderer>::New();
    // Depth peeling blends overlapping translucent surfaces in the right order. It needs the alpha
    // planes and zero multisamples set on the window below, and stops after 400 layers or once a
    // pass changes less than a tenth of the pixels.
    m_Renderer->SetUseDepthPeeling(true);
    m_Renderer->SetOcclusionRatio(0.1);
    m_Renderer->SetMaximumNumberOfPeels(400);
    vtkRenderWindow * window = widget->renderWindow();
    if (m_Stereo)
    {
      window->StereoCapableWindowOn();
      window->StereoRenderOn();
    }
    window->AddRenderer(m_Renderer);
    window->SetStereoType(VTK_STEREO_INTERLACED);
    window->SetAlphaBitPlanes(1);
    window->SetMultiSamples(0);
    // The widget's own interactor: a second one would fight it for events.
    m_Interactor = widget->interactor();

    // The crosshair lives in m_Points beside the view's other points and starts hidden.
    PointType crosshair;
    crosshair.marker = new qelCursorMarker;
    m_Renderer->AddActor(crosshair.marker->GetActor());
    crosshair.marker->GetActor()->VisibilityOff();
    m_Points.push_back(crosshair);
    m_MarkerShown = false;
    // Markers follow the slice shown: checked before every render (one
    // observer for the renderer's life).
    auto onStart = vtkSmartPointer<vtkCallbackCommand>::New();
    // The observer carries a bare pointer to this view; the destructor takes the renderer out of
    // the window, so later renders of that window do not reach it.
    onStart->SetClientData(this);
    onStart->SetCallback(&qelSliceVolumeView::OnRenderStartEvent);
    m_Renderer->AddObserver(vtkCommand::StartEvent, onStart);
  }
  m_Renderer->GetActiveCamera()->ParallelProjectionOn();
  m_Renderer->SetBackground(255, 255, 255);
  m_RenderWidget = widget;
  Set2DInteractor();

  m_CursorSource = vtkSmartPointer<vtkCursor3D>::New();
  m_CursorSource->OutlineOff();
  auto cursorMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  cursorMapper->SetInputConnection(m_CursorSource->GetOutputPort());
  m_CursorActor = vtkSmartPointer<vtkActor>::New();
  m_CursorActor->SetMapper(cursorMapper);

  Render();
  return true;
}

void
qelSliceVolumeView::Render()
{
  // Returning here lets the setters of this unit call Render before InitializeRendering.
  if (!m_Renderer)
  {
    return;
  }
  // The slice actors pull from the blend only the slices they show.
  ApplyWindowLevel();
  m_Renderer->GetRenderWindow()->Render();
}

vtkRenderer *
qelSliceVolumeView::GetRenderer() const
{
  return m_Renderer;
}

vtkActor *
qelSliceVolumeView::GetToolActor() const
{
  return m_ToolActor;
}

vtkVolume *
qelSliceVolumeView::GetVolume() const
{
  return m_Volume;
}

vtkAnnotatedCubeActor *
qelSliceVolumeView::GetOrientationCube() const
{
  return m_OrientationCube;
}

vtkActor *
qelSliceVolumeView::GetOutlineActor() const
{
  return m_OutlineActor;
}

void
qelSliceVolumeView::ResetCamera()
{
  if (!m_Renderer)
  {
    return;
  }
  vtkCamera * camera = m_Renderer->GetActiveCamera();
  if (!m_ThreeDMode)
  {
    // Only the viewing direction matters here: the renderer's ResetCamera below keeps it and moves
    // the camera to fit the visible scene.
    camera->SetFocalPoint(0.0, 0.0, 0.0);
    switch (m_CurrentOrientation)
    {
      case ImageTypeDefinitions::YZ:
        // Looks along -x, with y to the right and z up.
        camera->SetPosition(1.0, 0.0, 0.0);
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
      case ImageTypeDefinitions::XZ:
        // Looks along +y, with x to the right and z up.
        camera->SetPosition(0.0, -1.0, 0.0);
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
      default:
        // Looks along +z with -y up, so x grows to the right and y downwards.
        camera->SetPosition(0.0, 0.0, -1.0);
        camera->SetViewUp(0.0, -1.0, 0.0);
        break;
    }
  }
  m_Renderer->ResetCamera();
  // A smaller scale enlarges the picture: 100 becomes 70, about 1.43 times larger. The reset above
  // works the scale out anew from the visible bounds, so repeated calls do not add up. Nothing is
  // drawn until the caller renders.
  camera->SetParallelScale(camera->GetParallelScale() * 0.7);
}

void
qelSliceVolumeView::GetCameraParameters(double * position, double * focal, double * up)
{
  // Without a renderer the three arrays, of three numbers each, are left untouched.
  if (!m_Renderer)
  {
    return;
  }
  vtkCamera * camera = m_Renderer->GetActiveCamera();
  camera->GetPosition(position);
  camera->GetFocalPoint(focal);
  camera->GetViewUp(up);
}

void
qelSliceVolumeView::SetCameraParameters(double * position, double * focal, double * up)
{
  if (!m_Renderer)
  {
    return;
  }
  vtkCamera * camera = m_Renderer->GetActiveCamera();
  camera->SetPosition(position);
  camera->SetFocalPoint(focal);
  camera->SetViewUp(up);
  // The fit keeps the direction and up vector just set but works out focal point and distance from
  // the visible scene.
  m_Renderer->ResetCamera();
  Render();
}

void
qelSliceVolumeView::ShowIGTTool(bool show)
{
  if (!m_Renderer)
  {
    return;
  }
  if (show)
  {
    m_Renderer->AddActor(m_ToolActor);
  }
  else
  {
    m_Renderer->RemoveActor(m_ToolActor);
  }
  Render();
}

void
qelSliceVolumeView::SetToolPosition(vtkMatrix4x4 * matrix, bool tracked)
{
  if (!matrix)
  {
    return;
  }
  // The caller's tracking matrix stays as it is: the arrow's length goes
  // into a copy.
  auto placed = vtkSmartPointer<vtkMatrix4x4>::New();
  placed->DeepCopy(matrix);
  for (int r = 0; r < 3; ++r)
  {
    // Column 0 is where the arrow's x axis goes: (0, 1, 0) becomes (0, 50, 0). Column 3, the
    // position, is untouched, so the tip stays at the tool.
    placed->SetElement(r, 0, placed->GetElement(r, 0) * 50.0);
  }
  m_ToolActor->SetUserMatrix(placed);
  if (tracked)
  {
    m_ToolActor->GetProperty()->SetColor(0.0, 1.0, 0.0);
  }
  else
  {
    m_ToolActor->GetProperty()->SetColor(1.0, 0.0, 0.0);
  }
  Render();
}

void
qelSliceVolumeView::SetBackground(double r, double g, double b)
{
  if (m_Renderer)
  {
    m_Renderer->SetBackground(r, g, b);
  }
  Render();
}

void
qelSliceVolumeView::ToggleFullScreen()
{
  // The widget's render window ignores its own full-screen switch: the Qt
  // window changes instead.
  if (m_RenderWidget)
  {
    QWidget * window = m_RenderWidget->window();
    if (window->isFullScreen())
    {
      window->showNormal();
    }
    else
    {
      window->showFullScreen();
    }
  }
  Render();
}

void
qelSliceVolumeView::ShowMousePointer(bool show)
{
  m_MousePointerShown = show;
  if (m_RenderWidget)
  {
    if (show)
    {
      m_RenderWidget->unsetCursor();
    }
    else
    {
      m_RenderWidget->setCursor(Qt::BlankCursor);
    }
  }
}

void
qelSliceVolumeView::SetClock(std::function<long()> clock)
{
  // The default clock counts milliseconds. An empty function is stored as it is and would throw
  // when called.
  m_Clock = std::move(clock);
}

void
qelSliceVolumeView::SetDialogs(std::shared_ptr<qelViewerDialogs> dialogs)
{
  // A null argument restores the default dialogs, so m_Dialogs is not left empty.
  m_Dialogs = dialogs ? std::move(dialogs) : std::make_shared<qelViewerDialogs>();
}
