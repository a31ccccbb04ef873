// The interaction of a view: the 2-D and 3-D styles with the 3-D
// decorations, and the mouse callbacks that pick points, models and slices.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "VizViewerBase.h"
#include "qelCursorMarker.h"
#include "qelViewerDialogs.h"

#include <QVTKInteractor.h>
#include <vtkActor.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellPicker.h>
#include <vtkCommand.h>
#include <vtkCursor3D.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkInteractorStyleImage.h>
#include <vtkInteractorStyleSwitch.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkOutlineFilter.h>
#include <vtkPolyDataMapper.h>
#include <vtkPropPicker.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkWorldPointPicker.h>

#include <algorithm>
#include <vector>

namespace
{

// Calls `callback` (client data `view`) in place of the handling of `event`
// by `object`.
void
Observe(vtkObject * object, unsigned long event, void (*callback)(vtkObject *, unsigned long, void *, void *),
        qelSliceVolumeView * view)
{
  // Once an event has an observer, a VTK interactor style calls it and leaves out its own
  // handling. The callbacks below therefore call the style's method themselves when they do not
  // use the event.
  auto command = vtkSmartPointer<vtkCallbackCommand>::New();
  command->SetCallback(callback);
  // The view goes in as a plain pointer, so it has to outlive the events of the object observed.
  command->SetClientData(view);
  // The object keeps its own reference to the command, which may go out of scope here.
  object->AddObserver(event, command, 0.0);
}

} // namespace

// Each call makes a new style, so observers do not pile up when the mode changes back and forth.
// Nothing happens until both renderer and interactor exist.
void
qelSliceVolumeView::Set2DInteractor()
{
  if (!m_Renderer || !m_Interactor)
  {
    return;
  }
  auto style = vtkSmartPointer<vtkInteractorStyleImage>::New();
  style->SetXViewUpVector(0.0, 0.0, -1.0);
  style->SetYViewUpVector(0.0, 0.0, -1.0);
  Observe(style, vtkCommand::RightButtonPressEvent, &qelSliceVolumeView::On2DRightButtonPressEvent, this);
  Observe(style, vtkCommand::LeftButtonPressEvent, &qelSliceVolumeView::On2DLeftButtonPressEvent, this);
  Observe(style, vtkCommand::MouseMoveEvent, &qelSliceVolumeView::On2DMouseMoveEvent, this);
  for (unsigned long event :
       { vtkCommand::WindowLevelEvent, vtkCommand::StartWindowLevelEvent, vtkCommand::ResetWindowLevelEvent })
  {
    // With these observed, the style no longer changes window and level on its own;
    // WindowLevelCallback does it on the views.
    Observe(style, event, &qelSliceVolumeView::WindowLevelCallback, this);
  }
  m_Interactor->SetInteractorStyle(style);
  m_ThreeDMode = false;
  // The outline and the orientation widget are made together in CreateDecorations, so testing one
  // answers for both.
  if (m_OutlineActor)
  {
    m_Renderer->RemoveActor(m_OutlineActor);
    m_OrientationWidget->EnabledOff();
  }
  if (m_ImageData)
  {
    // The 3-D mode may have shown several slices; only the one of the current orientation stays.
    SetVisibleSlices(m_CurrentOrientation == ImageTypeDefinitions::XY, m_CurrentOrientation == ImageTypeDefinitions::YZ,
                     m_CurrentOrientation == ImageTypeDefinitions::XZ, m_CurrentOrientation);
    ResetCamera();
    Render();
  }
}

// Set3DInteractor calls this once, on the first change to 3-D with an image loaded; m_ImageData
// and m_Interactor must be set by then.
void
qelSliceVolumeView::CreateDecorations()
{
  auto outline = vtkSmartPointer<vtkOutlineFilter>::New();
  outline->SetInputData(m_ImageData);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(outline->GetOutputPort());
  m_OutlineActor = vtkSmartPointer<vtkActor>::New();
  m_OutlineActor->SetMapper(mapper);
  m_OutlineActor->GetProperty()->SetColor(1.0, 0.0, 0.0);
  // The outline stays hidden until ShowBoundingBox asks for it.
  m_OutlineActor->VisibilityOff();

  m_OrientationCube = vtkSmartPointer<vtkAnnotatedCubeActor>::New();
  // The letters follow the patient axes used by DICOM: x grows to the left, y to the back
  // (posterior), z to the head (superior). Data with other axes would be labelled wrongly.
  m_OrientationCube->SetXPlusFaceText("L");
  m_OrientationCube->SetXMinusFaceText("R");
  m_OrientationCube->SetYPlusFaceText("P");
  m_OrientationCube->SetYMinusFaceText("A");
  m_OrientationCube->SetZPlusFaceText("S");
  m_OrientationCube->SetZMinusFaceText("I");
  m_OrientationCube->SetZFaceTextRotation(90);
  m_OrientationCube->SetTextEdgesVisibility(false);
  for (vtkProperty * face : { m_OrientationCube->GetXPlusFaceProperty(), m_OrientationCube->GetXMinusFaceProperty(),
                              m_OrientationCube->GetYPlusFaceProperty(), m_OrientationCube->GetYMinusFaceProperty(),
                              m_OrientationCube->GetZPlusFaceProperty(), m_OrientationCube->GetZMinusFaceProperty() })
  {
    face->SetColor(1.0, 0.6, 0.0);
  }
  m_OrientationWidget = vtkSmartPointer<vtkOrientationMarkerWidget>::New();
  m_OrientationWidget->SetOrientationMarker(m_OrientationCube);
  // The widget cannot be enabled without an interactor, so it gets one here, before
  // Set3DInteractor switches it on.
  m_OrientationWidget->SetInteractor(m_Interactor);
}

void
qelSliceVolumeView::Set3DInteractor()
{
  if (!m_Renderer || !m_Interactor)
  {
    return;
  }
  auto style = vtkSmartPointer<vtkInteractorStyleSwitch>::New();
  style->SetCurrentStyleToTrackballCamera();
  // The switch hands events on to its current style, so the observers go on that one, after the
  // trackball camera has been chosen. It is also the caller the callbacks receive. The left button
  // is not observed and keeps its usual rotation.
  Observe(style->GetCurrentStyle(), vtkCommand::RightButtonPressEvent, &qelSliceVolumeView::On3DRightButtonPressEvent,
          this);
  Observe(style->GetCurrentStyle(), vtkCommand::MiddleButtonPressEvent, &qelSliceVolumeView::On3DMiddleButtonPressEvent,
          this);
  m_Interactor->SetInteractorStyle(style);
  m_ThreeDMode = true;
  if (m_ImageData)
  {
    if (!m_OutlineActor)
    {
      CreateDecorations();
    }
    // Set2DInteractor takes the outline out of the renderer, so it is added again on each change
    // to 3-D, even when the decorations exist already.
    m_Renderer->AddActor(m_OutlineActor);
    m_OrientationWidget->EnabledOn();
    // The cube only shows the orientation: it cannot be dragged or resized with the mouse.
    m_OrientationWidget->InteractiveOff();
    // Entry 0 is the crosshair, which is hidden on entering 3-D.
    m_Points[0].marker->GetActor()->VisibilityOff();
    ResetCamera();
    Render();
  }
}

void
qelSliceVolumeView::ShowBoundingBox(bool show)
{
  // In 2-D mode the request is dropped, not remembered.
  if (m_ThreeDMode && m_OutlineActor)
  {
    m_OutlineActor->SetVisibility(show);
    Render();
  }
}

void
qelSliceVolumeView::ShowOrientationCube(double scale)
{
  if (m_ThreeDMode && m_OrientationCube)
  {
    // The scale doubles as a switch: 0 hides the cube, 1 shows it at normal size. Another positive
    // scale only resizes it, so a cube hidden with 0 stays hidden at 2.0 until 1.0 is given.
    // Negative scales are ignored.
    if (scale == 0.0)
    {
      m_OrientationCube->VisibilityOff();
    }
    else if (scale == 1.0)
    {
      m_OrientationCube->VisibilityOn();
      m_OrientationCube->SetScale(1.0, 1.0, 1.0);
    }
    else if (scale > 0.0)
    {
      m_OrientationCube->SetScale(scale, scale, scale);
    }
  }
  Render();
}

void
qelSliceVolumeView::PickWorldPosition(int x, int y, double position[3])
{
  // This picker reads the depth drawn under the pixel instead of testing props, so the answer
  // depends on the last rendered picture. Where nothing was drawn it uses the depth of the
  // camera's focal point.
  auto picker = vtkSmartPointer<vtkWorldPointPicker>::New();
  picker->Pick(x, y, 0.0, m_Renderer);
  picker->GetPickPosition(position);
}

void
qelSliceVolumeView::AddOrDeletePointAtEvent()
{
  const int * event = m_Interactor->GetEventPosition();
  double      position[3];
  PickWorldPosition(event[0], event[1], position);
  AddOrDeletePoint(position);
}

void
qelSliceVolumeView::On2DLeftButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  // Outside cursor mode the press goes to the style, which starts its own drag. In cursor mode it
  // sets or deletes a point and the style never sees it.
  if (!self->m_CursorMode)
  {
    style->OnLeftButtonDown();
    return;
  }
  self->AddOrDeletePointAtEvent();
}

void
qelSliceVolumeView::On2DRightButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  // Shift is tested first, so Shift with Control picks a point and does not ask for a label.
  if (self->m_Interactor->GetShiftKey())
  {
    const int * event = self->m_Interactor->GetEventPosition();
    double      position[3], snapped[3];
    self->PickWorldPosition(event[0], event[1], position);
    // Both start equal, so the picked position is what gets reported if ComputeTrueWorldPosition
    // leaves its output alone.
    std::copy(position, position + 3, snapped);
    self->ComputeTrueWorldPosition(position, snapped);
    if (self->m_ViewerWindow)
    {
      self->m_ViewerWindow->PointPicked(self->m_ViewerWindow->GetPickTag(), snapped);
    }
    self->Render();
  }
  else if (self->m_CursorMode && self->m_Interactor->GetControlKey() && self->m_ViewerWindow)
  {
    bool      ok = false;
    const int label =
      self->m_Dialogs->GetInt(self->m_ViewerWindow, "Set Label", "Please enter the desired label (0 - 255)",
                              self->m_CurrentLabel, 0, 255, 1, &ok);
    // A cancelled dialog leaves the current label as it was.
    if (ok)
    {
      self->m_CurrentLabel = label;
    }
  }
  else
  {
    style->OnRightButtonDown();
  }
}

void
qelSliceVolumeView::On2DMouseMoveEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto *     self = static_cast<qelSliceVolumeView *>(clientData);
  auto *     style = vtkInteractorStyle::SafeDownCast(caller);
  const long now = self->m_Clock();
  // Moves that come too soon are dropped, for the style as well. With a period of 40 and the last
  // move at 1000, one at 1030 is ignored and one at 1040 handled. A window and level drag loses
  // nothing, since it is reckoned from its start.
  if (now - self->m_LastMouseMove < self->m_MouseMovePeriod)
  {
    return;
  }
  self->m_LastMouseMove = now;
  if (self->m_CursorMode)
  {
    const int * event = self->m_Interactor->GetEventPosition();
    // The display depth is the slice number: the projection is parallel, so
    // the point's place in the slice does not depend on it, and the
    // cursor's shadows on the slice mark the position.
    self->m_Renderer->SetDisplayPoint(event[0], event[1], self->GetSlice(ImageTypeDefinitions::CurrentOrientation));
    self->m_Renderer->DisplayToView();
    self->m_Renderer->ViewToWorld();
    double world[4];
    self->m_Renderer->GetWorldPoint(world);
    // The world point comes back in homogeneous coordinates, so x, y and z count only after
    // division by the fourth number. When that is zero they are left undivided.
    if (world[3] != 0.0)
    {
      for (int a = 0; a < 3; ++a)
      {
        world[a] /= world[3];
      }
    }
    self->m_CursorSource->SetFocalPoint(world);
    if (self->m_ViewerWindow)
    {
      self->m_ViewerWindow->CursorMoved(world);
    }
    if (self->m_ImageData)
    {
      self->DisplayVoxelValueAtPosition(world);
    }
    self->Render();
  }
  // The style gets the move in cursor mode too, so a drag it has begun goes on while the cursor
  // follows the mouse.
  style->OnMouseMove();
}

void
qelSliceVolumeView::OnRenderStartEvent(vtkObject *, unsigned long, void * clientData, void *)
{
  static_cast<qelSliceVolumeView *>(clientData)->UpdateqelCursorMarker();
}

void
qelSliceVolumeView::On3DMiddleButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  // Points are set with Control here, because the plain middle button belongs to the camera.
  if (!self->m_Interactor->GetControlKey())
  {
    style->OnMiddleButtonDown();
    return;
  }
  self->AddOrDeletePointAtEvent();
}

// The modifier keys choose the action: Shift edits opacity or a point's label, Control a
// description or a highlight, both together the highlight colour. A press that finds no use goes
// on to the style.
void
qelSliceVolumeView::On3DRightButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto *          self = static_cast<qelSliceVolumeView *>(clientData);
  auto *          style = vtkInteractorStyle::SafeDownCast(caller);
  const bool      shift = self->m_Interactor->GetShiftKey() != 0;
  const bool      control = self->m_Interactor->GetControlKey() != 0;
  const int *     event = self->m_Interactor->GetEventPosition();
  VizViewerBase * window = self->m_ViewerWindow;
  if (shift && !control)
  {
    auto picker = vtkSmartPointer<vtkPropPicker>::New();
    picker->Pick(event[0], event[1], 0.0, self->m_Renderer);
    vtkProp * prop = picker->GetViewProp();
    bool      handled = false;
    if (auto * actor = vtkActor::SafeDownCast(prop))
    {
      for (auto & entry : self->m_Models)
      {
        // A model may be drawn by several actors. Picking one of them finds the model, and the
        // opacity entered is then set on all its parts. Without a window there is no dialog, and
        // the press stays unhandled.
        if (!window || std::find(entry.second.begin(), entry.second.end(), actor) == entry.second.end())
        {
          continue;
        }
        handled = true;
        bool         ok = false;
        const double opacity =
          self->m_Dialogs->GetDouble(window, "Set Opacity", "Please enter the desired opacity (0.0 - 1.0)",
                                     actor->GetProperty()->GetOpacity(), 0.0, 1.0, 1, &ok);
        if (ok)
        {
          for (vtkActor * part : entry.second)
          {
            part->GetProperty()->SetOpacity(opacity);
          }
        }
      }
      // Entry 0, the crosshair, is no point: it keeps its label and stays.
      for (size_t i = 1; i < self->m_Points.size(); ++i)
      {
        if (self->m_Points[i].marker->GetActor() != actor || !window)
        {
          continue;
        }
        // Set before the dialog opens, so a cancelled dialog also counts as handled and the style
        // does not start a drag afterwards.
        handled = true;
        bool      ok = false;
        const int label =
          self->m_Dialogs->GetInt(window, "Set Label Value", "Please enter the desired label value",
                                  static_cast<int>(self->m_Points[i].label), -2147483647, 2147483647, 1, &ok);
        // The label -1 is reserved for deleting the point. Other negative numbers are stored as
        // unsigned: -2 becomes 4294967294, and the cast above shows it as -2 again.
        if (ok && label == -1)
        {
          self->RemovePoint(i);
        }
        else if (ok)
        {
          self->m_Points[i].label = static_cast<unsigned int>(label);
          double rgb[3];
          LabelColour(self->m_Points[i].label, rgb);
          actor->GetProperty()->SetColor(rgb);
        }
        self->Render();
        // The walk has to end here, since after RemovePoint the index may stand for another entry.
        break;
      }
    }
    // Slices are vtkImageActor objects, which are not vtkActor, so the cast above gives null for
    // them and they are compared as plain props.
    if (!handled && prop)
    {
      for (auto & slice : self->m_SliceActors)
      {
        if (slice && prop == slice.GetPointer())
        {
          handled = true;
          bool         ok = false;
          const double opacity =
            self->m_Dialogs->GetDouble(window, "Set Opacity", "Please enter the desired opacity (0.0 - 1.0)",
                                       slice->GetOpacity(), 0.0, 1.0, 1, &ok);
          if (ok)
          {
            slice->SetOpacity(opacity);
            // A see-through slice is drawn with the translucent props.
            slice->SetForceOpaque(opacity >= 1.0);
          }
        }
      }
    }
    if (!handled)
    {
      style->OnRightButtonDown();
    }
  }
  else if (control && !shift)
  {
    // Highlighting needs the cell that was hit as well as the actor, which is why a cell picker is
    // used here and not the prop picker.
    auto picker = vtkSmartPointer<vtkCellPicker>::New();
    picker->Pick(event[0], event[1], 0.0, self->m_Renderer);
    auto * actor = vtkActor::SafeDownCast(picker->GetViewProp());
    bool   handled = false;
    if (picker->GetCellId() != -1 && actor)
    {
      for (size_t i = 1; i < self->m_Points.size(); ++i)
      {
        if (self->m_Points[i].marker->GetActor() != actor)
        {
          continue;
        }
        handled = true;
        bool          ok = false;
        const QString text = self->m_Dialogs->GetText(window, "Set Description", "Please enter the desired description",
                                                      QString::fromStdString(self->m_Points[i].description), &ok);
        self->m_Points[i].description = ok ? text.toUtf8().toStdString() : std::string();
      }
      // The models are gathered first and highlighted afterwards, so a change to m_Models during
      // highlighting cannot upset the walk over it.
      std::vector<SceneModel *> models;
      for (auto & entry : self->m_Models)
      {
        if (std::find(entry.second.begin(), entry.second.end(), actor) != entry.second.end())
        {
          models.push_back(entry.first);
        }
      }
      for (SceneModel * model : models)
      {
        handled = true;
        self->HighlightConnectedPart(model, actor, picker->GetCellId());
        self->Render();
      }
    }
    if (!handled)
    {
      style->OnRightButtonDown();
    }
  }
  else if (control && shift)
  {
    // The colour is kept as fractions from 0 to 1, and the cast cuts off the remainder: 0.5 gives
    // 127.5 and so 127.
    const QColor initial(static_cast<int>(self->m_HighlightColour[0] * 255),
                         static_cast<int>(self->m_HighlightColour[1] * 255),
                         static_cast<int>(self->m_HighlightColour[2] * 255), 255);
    const QColor colour = self->m_Dialogs->GetColour(initial, window, QString());
    // An invalid colour, Qt's sign for a cancelled colour dialog, leaves the old one in force.
    if (colour.isValid())
    {
      self->m_HighlightColour[0] = static_cast<float>(colour.redF());
      self->m_HighlightColour[1] = static_cast<float>(colour.greenF());
      self->m_HighlightColour[2] = static_cast<float>(colour.blueF());
    }
  }
  else
  {
    style->OnRightButtonDown();
  }
}
