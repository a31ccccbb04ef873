// The 3-D cursor, the crosshair marker and the voxel under a position, shown
// in the window's status bar.

#include "qelSliceVolumeView.h"

#include "VizViewerBase.h"
#include "qelCursorMarker.h"

#include <QStatusBar>
#include <vtkActor.h>
#include <vtkCursor3D.h>
#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

// The output arguments are written only on the path that returns true, so on failure the caller's
// own initial values stand. The index argument may be null, but the two value pointers are written
// without a test.
bool
qelSliceVolumeView::GetVoxelValueAtPosition(double * position, float * imageValue, float * overlayValue, int * index)
{
  if (!m_ImageData)
  {
    return false;
  }
  // The plane coordinate is replaced before the lookup, so a position slightly off the shown slice
  // still reads that slice.
  double snapped[3];
  ComputeTrueWorldPosition(position, snapped);
  // The voxel whose centre lies nearest, within half a voxel: a position in
  // the lower half of a voxel is that voxel, and the last voxel of a row can
  // be reached.
  const double * origin = m_ImageData->GetOrigin();
  const double * spacing = m_ImageData->GetSpacing();
  const int *    extent = m_ImageData->GetExtent();
  int            ijk[3];
  for (int a = 0; a < 3; ++a)
  {
    const double continuous = (snapped[a] - origin[a]) / spacing[a];
    // A NaN would pass both range comparisons below and reach the integer cast, which is undefined
    // for it.
    if (!std::isfinite(continuous))
    {
      return false;
    }
    // With origin 0 and spacing 2, position 5.2 gives 2.6, and floor(3.1) selects voxel 3.
    const double nearest = std::floor(continuous + 0.5);
    // The range is tested on the double, so a value too large for an int never reaches the cast.
    if (nearest < extent[2 * a] || nearest > extent[2 * a + 1])
    {
      return false;
    }
    // The overlay is read at these same three indices, so it must cover the image's extent.
    ijk[a] = static_cast<int>(nearest);
  }
  *imageValue = static_cast<float>(m_ImageData->GetScalarComponentAsDouble(ijk[0], ijk[1], ijk[2], 0));
  *overlayValue =
    m_OverlayData ? static_cast<float>(m_OverlayData->GetScalarComponentAsDouble(ijk[0], ijk[1], ijk[2], 0)) : 0.0f;
  if (index)
  {
    index[0] = ijk[0];
    index[1] = ijk[1];
    index[2] = ijk[2];
  }
  return true;
}

void
qelSliceVolumeView::DisplayVoxelValueAtPosition(double * position)
{
  if (!m_ViewerWindow)
  {
    return;
  }
  float imageValue = 0.0f, overlayValue = 0.0f;
  int   index[3];
  if (!GetVoxelValueAtPosition(position, &imageValue, &overlayValue, index))
  {
    // The empty message removes the values of the voxel shown before.
    m_ViewerWindow->statusBar()->showMessage(QString());
    return;
  }
  std::ostringstream text;
  text << "Position: " << index[0] << ", " << index[1] << ", " << index[2] << "        Image: " << imageValue
       << "     Overlay: ";
  if (m_OverlayData)
  {
    text << overlayValue;
  }
  else
  {
    text << "N/A";
  }
  m_ViewerWindow->statusBar()->showMessage(QString::fromStdString(text.str()));
}

void
qelSliceVolumeView::SetCursor(bool on)
{
  if (!m_ImageView || !m_Renderer)
  {
    return;
  }
  m_CursorMode = on;
  if (on)
  {
    m_Renderer->AddActor(m_CursorActor);
  }
  else
  {
    m_Renderer->RemoveActor(m_CursorActor);
    if (m_ViewerWindow)
    {
      m_ViewerWindow->statusBar()->showMessage(QString());
    }
    // Leaving cursor mode decides again which markers the current view shows.
    UpdateqelCursorMarker();
  }
  // The scene's bounds may have changed with the cursor actor, and stale clipping planes could cut
  // parts of it away.
  m_Renderer->ResetCameraClippingRange();
  Render();
}

void
qelSliceVolumeView::SetCursorPosition(double * position)
{
  if (!m_ImageView || !m_CursorMode)
  {
    return;
  }
  // The cursor takes the position as given, whereas the status text describes the voxel found
  // after snapping to the slice.
  m_CursorSource->SetFocalPoint(position);
  if (m_ImageData)
  {
    DisplayVoxelValueAtPosition(position);
  }
  m_Renderer->GetRenderWindow()->Render();
}

void
qelSliceVolumeView::SetCrosshairPosition(double * position)
{
  std::cout << "SetCrosshairPosition" << std::endl;
  if (m_ImageView && !m_Points.empty())
  {
    // Only the marker and the world position of entry 0 change here; its voxel indices and values
    // stay as they were.
    m_Points[0].marker->SetWorldPosition(position);
    std::copy(position, position + 3, m_Points[0].worldPosition);
  }
  Render();
}

void
qelSliceVolumeView::ShowMarker(bool show)
{
  if (!m_ImageView || m_Points.empty())
  {
    return;
  }
  // The choice is kept in the view as well as on the actor; the caller has to render for it to
  // become visible.
  m_MarkerShown = show;
  m_Points[0].marker->GetActor()->SetVisibility(show);
}

vtkCursor3D *
qelSliceVolumeView::GetCursorSource() const
{
  return m_CursorSource;
}
