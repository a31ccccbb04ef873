// The image and the overlay of a view: their colour maps (grey values
// through window and level, colour images as they are, label maps through
// their tables), their blending, and window and level, set or dragged.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "qelSliceVolumeViewDetail.h"

#include <vtkCommand.h>
#include <vtkCursor3D.h>
#include <vtkImageActor.h>
#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageReslice.h>
#include <vtkInteractorStyleImage.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using qel::detail::SliceAxis;
using qel::detail::SliceExtent;

namespace
{

// The image view of a scene item of the given data type, or null.
SceneImageView *
ViewOf(SceneData * data, int dataType)
{
  if (dataType == ImageTypeDefinitions::ColourData)
  {
    // The cast gives null when the item is not of the class its data type calls for, and
    // SetScalarInput then refuses the input.
    auto * rgb = dynamic_cast<SceneRGBImage *>(data);
    return rgb ? rgb->GetSceneImageView(true) : nullptr;
  }
  // Any other data type, grey or label, is expected in a SceneImage.
  auto * image = dynamic_cast<SceneImage *>(data);
  return image ? image->GetSceneImageView(true) : nullptr;
}

// The map from voxels to colours for an image of a data type: grey values
// through the view's window and level (no table: one window and level), a
// colour image passed through, or the view's table.
vtkSmartPointer<vtkImageMapToColors>
MakeColours(SceneImageView * view, int dataType, double zeroOpacity)
{
  if (dataType == ImageTypeDefinitions::ScalarData)
  {
    // This filter is itself a vtkImageMapToColors, so it fits the return type, and
    // ApplyWindowLevel can find it again with a downcast.
    auto colours = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
    colours->SetOutputFormatToRGBA();
    // The numbers are copied, not linked: ApplyWindowLevel has to carry later changes of the view
    // into the filter.
    colours->SetWindow(view->GetWindow());
    colours->SetLevel(view->GetLevel());
    return colours;
  }
  auto colours = vtkSmartPointer<vtkImageMapToColors>::New();
  if (dataType == ImageTypeDefinitions::ColourData)
  {
    // Without a table the colour voxels pass through as they are.
    colours->SetOutputFormatToRGB();
  }
  else
  {
    colours->SetLookupTable(view->GetLookupTable(zeroOpacity));
    colours->SetOutputFormatToRGBA();
  }
  return colours;
}

} // namespace

// Copies window and level from the views, which hold them, into the filters that use them. Inputs
// that are not grey are skipped, and nothing is rendered here.
void
qelSliceVolumeView::ApplyWindowLevel()
{
  if (m_ImageView && m_DataTypes[0] == ImageTypeDefinitions::ScalarData)
  {
    if (auto * colours = vtkImageMapToWindowLevelColors::SafeDownCast(m_ImageColours))
    {
      colours->SetWindow(m_ImageView->GetWindow());
      colours->SetLevel(m_ImageView->GetLevel());
    }
  }
  if (m_OverlayView && m_DataTypes[1] == ImageTypeDefinitions::ScalarData)
  {
    // SetDataType records a new overlay type without rebuilding the overlay's map, so the type can
    // say grey while the filter still works with a table. The downcast is then null and the step
    // is skipped.
    if (auto * colours = vtkImageMapToWindowLevelColors::SafeDownCast(m_OverlayColours))
    {
      colours->SetWindow(m_OverlayView->GetWindow());
      colours->SetLevel(m_OverlayView->GetLevel());
    }
  }
}

// Input 0 is the image, input 1 the overlay. m_DataTypes[which] decides both the class looked for
// and the kind of map, so the type has to be set before the data. Null data takes the overlay away
// but is refused for the image.
bool
qelSliceVolumeView::SetScalarInput(int which, SceneData * data)
{
  if (!data)
  {
    if (which == 1)
    {
      if (m_OverlayView && m_Blend && m_OverlayColours)
      {
        // This needs the old map's output port, so it comes before the pointers are cleared.
        m_Blend->RemoveInputConnection(0, m_OverlayColours->GetOutputPort());
      }
      m_OverlayView = nullptr;
      m_OverlayColours = nullptr;
      m_OverlayData = nullptr;
      return true;
    }
    return false;
  }
  // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
  // guards both ends before m_DataTypes is indexed. An overlay needs an image, whose grid it is
  // fitted to.
  if (static_cast<unsigned int>(which) > 1u || (which == 1 && !m_ImageView))
  {
    return false;
  }
  if (!m_Renderer)
  {
    std::cerr << "rendering widget not initialized." << std::endl;
    return false;
  }
  SceneImageView * view = ViewOf(data, m_DataTypes[which]);
  if (!view || !view->GetVTKImageData())
  {
    std::cout << "Failed to find any image data in the SceneImageView." << std::endl;
    return false;
  }

  // The checks end before the first member changes, so a refused input leaves the earlier image
  // and overlay in place.
  if (which == 0)
  {
    // The earlier image's slices leave the scene with it.
    for (auto & actor : m_SliceActors)
    {
      if (actor)
      {
        m_Renderer->RemoveViewProp(actor);
      }
      actor = vtkSmartPointer<vtkImageActor>::New();
      // The blended slice is opaque (the image's alpha is 1 everywhere and an
      // overlay only mixes its colours in): drawn in the opaque pass, it costs
      // no depth peeling.
      actor->ForceOpaqueOn();
    }
    m_Blend = vtkSmartPointer<vtkImageBlend>::New();
    m_Blend->SetOpacity(0, 1.0);
    m_Blend->SetOpacity(1, 0.0);
    m_ImageView = view;
    m_ImageData = view->GetVTKImageData();
    m_CurrentOrientation = ImageTypeDefinitions::XY;
  }
  else
  {
    if (m_OverlayView && m_OverlayColours)
    {
      m_Blend->RemoveInputConnection(0, m_OverlayColours->GetOutputPort());
    }
    m_OverlayView = view;
    m_OverlayData = view->GetVTKImageData();
    int imageExtent[6], overlayExtent[6];
    m_ImageData->GetExtent(imageExtent);
    m_OverlayData->GetExtent(overlayExtent);
    // Only the six extent numbers are compared: an overlay of 0 to 127 over an image of 0 to 255
    // is resampled, while equal extents are taken as they are.
    if (!std::equal(imageExtent, imageExtent + 6, overlayExtent))
    {
      std::cout << "Overlay image will be automatically resampled." << std::endl;
      std::cout << "If the voxel dimensions are different, this is a problem." << std::endl;
      auto reslice = vtkSmartPointer<vtkImageReslice>::New();
      reslice->SetInputData(m_OverlayData);
      // Gives the output the image's extent, spacing and origin. The filter's default is to take
      // the nearest voxel, so label values are not mixed into new ones.
      reslice->SetInformationInput(m_ImageData);
      reslice->Update();
      // The resampled voxels, detached from the filter that made them.
      m_OverlayData = vtkSmartPointer<vtkImageData>::New();
      m_OverlayData->DeepCopy(reslice->GetOutput());
    }
  }

  view->SetDataType(m_DataTypes[which]);
  // A label overlay on a grey image asks its table for 0.0; the same overlay on a colour image,
  // and the image itself, ask for 1.0.
  const bool overOpacityZero = which == 1 && m_ImageView->GetDataType() == ImageTypeDefinitions::ScalarData;
  auto       colours = MakeColours(view, m_DataTypes[which], overOpacityZero ? 0.0 : 1.0);
  colours->SetInputData(which == 0 ? m_ImageData.GetPointer() : m_OverlayData.GetPointer());
  (which == 0 ? m_ImageColours : m_OverlayColours) = colours;

  // The order of connection is the index that SetOpacity uses, so the image has to go in first and
  // the overlay second.
  m_Blend->RemoveAllInputs();
  m_Blend->AddInputConnection(0, m_ImageColours->GetOutputPort());
  if (m_OverlayView)
  {
    m_Blend->AddInputConnection(0, m_OverlayColours->GetOutputPort());
  }
  // All the slices share the one blended volume; each shows its part of it through its display
  // extent.
  for (auto & actor : m_SliceActors)
  {
    actor->GetMapper()->SetInputConnection(m_Blend->GetOutputPort());
  }

  if (which == 0)
  {
    int extent[6], display[6];
    m_ImageData->GetExtent(extent);
    for (int o = 0; o < 3; ++o)
    {
      // Twice the axis number is the place of that axis's low end in the extent (axis 2 gives
      // extent[4]), so each slice starts at the first index. An overlay leaves the slices where
      // they are.
      SliceExtent(extent, o, extent[2 * SliceAxis(o)], display);
      m_SliceActors[o]->SetDisplayExtent(display);
    }
  }
  if (m_DataTypes[which] == ImageTypeDefinitions::ScalarData)
  {
    view->SetWindow(view->GetInitialWindow());
    view->SetLevel(view->GetInitialLevel());
  }
  if (m_CursorSource)
  {
    m_CursorSource->SetModelBounds(m_ImageData->GetBounds());
  }
  // The renderer holds a prop only once, so adding the same actors again for an overlay does no
  // harm. Slices of other orientations that were showing are hidden.
  for (auto & actor : m_SliceActors)
  {
    actor->VisibilityOff();
    m_Renderer->AddViewProp(actor);
  }
  m_SliceActors[m_CurrentOrientation]->VisibilityOn();

  if (which == 1)
  {
    // The overlay gets what the image leaves: after SetBlendValue(0.3) on the image alone, opacity
    // 0 is 0.7 and the overlay starts at 0.3. On a fresh image it starts at 0.
    m_Blend->SetOpacity(1, 1.0 - m_Blend->GetOpacity(0));
  }
  else
  {
    SetVisibleSlices(true, false, false, ImageTypeDefinitions::XY);
  }
  Render();
  return true;
}

void
qelSliceVolumeView::SetLUTType(int which, int type)
{
  if (which != 0 || !m_ImageColours)
  {
    return;
  }
  // The view keeps the choice for grey and colour images too, though only a map with a table takes
  // it up below.
  m_ImageView->SetLUTType(type);
  if (m_DataTypes[0] != ImageTypeDefinitions::ScalarData && m_DataTypes[0] != ImageTypeDefinitions::ColourData)
  {
    m_ImageColours->SetLookupTable(m_ImageView->GetLookupTable(1.0));
  }
  Render();
}

void
qelSliceVolumeView::SetDataType(int which, int type)
{
  // Colour is final here: an input once marked as ColourData keeps that type.
  if (which < 0 || which > 1 || m_DataTypes[which] == ImageTypeDefinitions::ColourData)
  {
    return;
  }
  // With no image loaded, or for the overlay, the type is only noted, and the next SetScalarInput
  // builds the map from it.
  m_DataTypes[which] = type;
  if (which == 0 && m_ImageColours)
  {
    m_ImageView->SetDataType(type);
    // A grey image maps through its window and level, any other through its
    // table: the map changes with the type.
    m_ImageColours = MakeColours(m_ImageView, type, 1.0);
    m_ImageColours->SetInputData(m_ImageData);
    // The new map has a new output port while the blend still holds the old one, so the inputs are
    // connected afresh, image first.
    m_Blend->RemoveAllInputs();
    m_Blend->AddInputConnection(0, m_ImageColours->GetOutputPort());
    if (m_OverlayView)
    {
      m_Blend->AddInputConnection(0, m_OverlayColours->GetOutputPort());
    }
    Render();
  }
}

void
qelSliceVolumeView::SetBlendValue(double value)
{
  if (!m_ImageView)
  {
    return;
  }
  // For labels over a grey image the special mode fades only the overlay. With a value of 0.4 the
  // image normally drops to 0.6; here it keeps its opacity and the labels get 0.4.
  const bool keepImage = m_OverlayView && m_DataTypes[1] != ImageTypeDefinitions::ScalarData &&
                         m_DataTypes[0] == ImageTypeDefinitions::ScalarData && m_SpecialLabelBlending;
  if (!keepImage)
  {
    m_Blend->SetOpacity(0, 1.0 - value);
  }
  if (m_OverlayView)
  {
    m_Blend->SetOpacity(1, value);
  }
  Render();
}

double
qelSliceVolumeView::GetBlendOpacity(int input) const
{
  return m_Blend ? m_Blend->GetOpacity(input) : 0.0;
}

// The array holds the image's window and level, then the overlay's. Entries of an input that is
// not grey are not read.
void
qelSliceVolumeView::SetWindowLevel(double * wl)
{
  if (!m_ImageView)
  {
    return;
  }
  if (m_DataTypes[0] == ImageTypeDefinitions::ScalarData)
  {
    m_ImageView->SetWindow(wl[0]);
    m_ImageView->SetLevel(wl[1]);
  }
  if (m_OverlayView && m_DataTypes[1] == ImageTypeDefinitions::ScalarData)
  {
    m_OverlayView->SetWindow(wl[2]);
    m_OverlayView->SetLevel(wl[3]);
  }
  ApplyWindowLevel();
}

// Without an image the array is left untouched, so the caller has to fill it beforehand. Otherwise
// all four entries are written, 0.0 for an input that is not grey.
void
qelSliceVolumeView::GetWindowLevel(double * wl)
{
  if (!m_ImageView)
  {
    return;
  }
  ApplyWindowLevel();
  const bool image = m_DataTypes[0] == ImageTypeDefinitions::ScalarData;
  const bool overlay = m_OverlayView && m_DataTypes[1] == ImageTypeDefinitions::ScalarData;
  wl[0] = image ? m_ImageView->GetWindow() : 0.0;
  wl[1] = image ? m_ImageView->GetLevel() : 0.0;
  wl[2] = overlay ? m_OverlayView->GetWindow() : 0.0;
  wl[3] = overlay ? m_OverlayView->GetLevel() : 0.0;
}

void
qelSliceVolumeView::WindowLevelCallback(vtkObject * caller, unsigned long event, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  if (!self->m_ImageView)
  {
    return;
  }
  // The drag works on the overlay only when it covers the image completely: at a blend value of
  // 1.0, but not at 0.99.
  const int        which = self->m_OverlayView && self->m_Blend && self->m_Blend->GetOpacity(1) == 1.0 ? 1 : 0;
  SceneImageView * target = which == 1 ? self->m_OverlayView : self->m_ImageView;
  if (self->m_DataTypes[which] != ImageTypeDefinitions::ScalarData)
  {
    return;
  }
  // Two numbers per input, window then level: the image uses entries 0 and 1, the overlay 2 and 3.
  double * start = self->m_DragStart + 2 * which;
  switch (event)
  {
    case vtkCommand::ResetWindowLevelEvent:
      target->SetWindow(target->GetInitialWindow());
      target->SetLevel(target->GetInitialLevel());
      self->Render();
      break;
    case vtkCommand::StartWindowLevelEvent:
      // Each later move is reckoned from these values, not from the last step, so dragging back to
      // the start restores them.
      start[0] = target->GetWindow();
      start[1] = target->GetLevel();
      break;
    case vtkCommand::WindowLevelEvent:
    {
      auto *      style = vtkInteractorStyleImage::SafeDownCast(caller);
      const int * size = self->m_Renderer->GetRenderWindow()->GetSize();
      if (!style || size[0] <= 0 || size[1] <= 0)
      {
        return;
      }
      const int *  from = style->GetWindowLevelStartPosition();
      const int *  to = style->GetWindowLevelCurrentPosition();
      const double w0 = start[0], l0 = start[1];
      // A drag over the full width counts as 4. With a window of 400, moving 100 of 800 pixels to
      // the right gives 0.5, a step of 200 and a new window of 600.
      double       dx = 4.0 * (to[0] - from[0]) / size[0];
      double       dy = 4.0 * (from[1] - to[1]) / size[1];
      // Steps in proportion to the window and level, at least 0.01 each.
      dx *= std::fabs(w0) > 0.01 ? w0 : (w0 < 0.0 ? -0.01 : 0.01);
      dy *= std::fabs(l0) > 0.01 ? l0 : (l0 < 0.0 ? -0.01 : 0.01);
      // Takes the sign out of the step again, so a drag to the right adds to a negative window
      // too: from -400 the same drag gives -200.
      if (w0 < 0.0)
      {
        dx = -dx;
      }
      if (l0 < 0.0)
      {
        dy = -dy;
      }
      target->SetWindow(w0 + dx);
      // Display y grows upwards, so an upward drag makes dy negative and raises the level.
      target->SetLevel(l0 - dy);
      self->Render();
      self->InvokeEvent(WindowLevelChangedEvent);
      break;
    }
    default:
      break;
  }
}
