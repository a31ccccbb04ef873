// The slices of a view: the slice shown per orientation, the visible
// slices and the current orientation, and positions moved onto the slice
// shown.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "qelSliceVolumeViewDetail.h"

#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

using qel::detail::SliceAxis;
using qel::detail::SliceExtent;

// Gives null for an orientation outside 0 to 2, and for one whose actor has not been made.
vtkImageActor *
qelSliceVolumeView::GetSliceActor(int orientation) const
{
  return orientation >= 0 && orientation < 3 ? m_SliceActors[orientation].GetPointer() : nullptr;
}

// Reads the slice back from the actor, whose display extent starts at it along the slice axis. The
// result is also 0 when there is no image or the orientation is not valid.
int
qelSliceVolumeView::GetSlice(int orientation)
{
  const int o = ResolveOrientation(orientation);
  if (!m_ImageView || o < 0 || o > 2 || !m_SliceActors[o])
  {
    return 0;
  }
  return m_SliceActors[o]->GetDisplayExtent()[2 * SliceAxis(o)];
}

// The image decides the range, and the tensors do so only without one. With neither, or with an
// invalid orientation, `first` and `last` keep the caller's values, so set them beforehand.
void
qelSliceVolumeView::GetSliceRange(int & first, int & last, int orientation)
{
  const int o = ResolveOrientation(orientation);
  if (!m_ImageView)
  {
    if (m_Tensors)
    {
      first = m_Tensors->GetMinSlice();
      last = m_Tensors->GetMaxSlice();
    }
    return;
  }
  if (o < 0 || o > 2)
  {
    return;
  }
  const int * extent = m_ImageData->GetExtent();
  first = extent[2 * SliceAxis(o)];
  last = extent[2 * SliceAxis(o) + 1];
}

// With an image, a slice outside its extent changes nothing, the tensors included. Without an
// image the number goes to the tensors unchecked.
void
qelSliceVolumeView::SetSlice(int slice, int orientation)
{
  const int o = ResolveOrientation(orientation);
  if (m_ImageView)
  {
    // Starts as an empty range, so that no slice passes if it is not filled in.
    int first = 0, last = -1;
    GetSliceRange(first, last, o);
    if (o < 0 || o > 2 || slice < first || slice > last)
    {
      return;
    }
    int display[6];
    SliceExtent(m_ImageData->GetExtent(), o, slice, display);
    m_SliceActors[o]->SetDisplayExtent(display);
  }
  if (m_Tensors)
  {
    m_Tensors->SetSlice(slice, m_CurrentOrientation);
    AdjustTensorActorPosition();
  }
  if (m_Renderer)
  {
    // The markers of the new slice first: the clipping range then takes them
    // in, and their spheres are not cut off at the slice.
    UpdateqelCursorMarker();
    m_Renderer->ResetCameraClippingRange();
  }
  Render();
}

void
qelSliceVolumeView::SetVisibleSlices(bool xy, bool yz, bool xz, int orientation)
{
  if (!m_ImageView && !m_Tensors)
  {
    return;
  }
  // Stored before the orientation changes, so each orientation comes back to its own slice: from
  // XY 3 to YZ and back shows XY 3 again.
  m_RememberedSlices[m_CurrentOrientation] = GetSlice(ImageTypeDefinitions::CurrentOrientation);
  if (m_ImageView)
  {
    m_SliceActors[0]->SetVisibility(xy);
    m_SliceActors[1]->SetVisibility(yz);
    m_SliceActors[2]->SetVisibility(xz);
  }
  const int o = ResolveOrientation(orientation);
  if (o >= 0 && o <= 2)
  {
    m_CurrentOrientation = o;
  }
  SetSlice(m_RememberedSlices[m_CurrentOrientation], ImageTypeDefinitions::CurrentOrientation);
  ResetCamera();
}

// Fills three entries, indexed by orientation. With tensors alone, their own orientation is the
// visible one.
void
qelSliceVolumeView::GetVisibleSlices(bool * visible)
{
  if (!m_ImageView && m_Tensors)
  {
    for (int i = 0; i < 3; ++i)
    {
      visible[i] = m_Tensors->GetOrientation() == i;
    }
    return;
  }
  for (int i = 0; i < 3; ++i)
  {
    visible[i] = m_ImageData && m_SliceActors[i] && m_SliceActors[i]->GetVisibility();
  }
}

std::string
qelSliceVolumeView::GetSliceOrientation() const
{
  switch (m_CurrentOrientation)
  {
    case ImageTypeDefinitions::YZ:
      return "YZ";
    case ImageTypeDefinitions::XZ:
      return "XZ";
    default:
      return "XY";
  }
}

// Replaces the coordinate across the current slice by that of the slice: on XY slice 2 with
// spacing 1 and origin 0, (3.2, 4, 0) becomes (3.2, 4, 2). `out` is untouched without an image.
void
qelSliceVolumeView::ComputeTrueWorldPosition(double * in, double * out)
{
  vtkImageActor * slice = m_SliceActors[m_CurrentOrientation];
  if (!m_ImageData || !slice)
  {
    return;
  }
  double b[6];
  slice->GetDisplayBounds(b);
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  switch (m_CurrentOrientation)
  {
    case ImageTypeDefinitions::YZ:
      out[0] = b[0];
      break;
    case ImageTypeDefinitions::XZ:
      out[1] = b[2];
      break;
    default:
      out[2] = b[4];
      break;
  }
}
