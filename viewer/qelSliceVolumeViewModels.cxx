// What a view shows besides the slices: tensor glyphs, surface models (with
// their highlighted parts) and the volume rendering of the image.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "VizViewerBase.h"

#include <vtkActor.h>
#include <vtkColorTransferFunction.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkLookupTable.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartVolumeMapper.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

// Swaps the tensor glyphs of the view. The old actor goes, a new one is built from the glyph mesh,
// and AdjustTensorActorPosition puts it on the slice shown. Null removes the glyphs and builds
// nothing. The tensors are kept as a plain pointer, so they must live until they are replaced or
// cleared here.
bool
qelSliceVolumeView::SetTensorInput(SceneTensors * tensors)
{
  if (m_TensorActor)
  {
    if (m_Renderer)
    {
      m_Renderer->RemoveActor(m_TensorActor);
    }
    m_TensorActor = nullptr;
  }
  m_Tensors = tensors;
  if (tensors)
  {
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(tensors->GetVTKTensorGlyphs(m_ImageView));
    // The glyph mesh carries finished colours, so they are used directly and not mapped through a
    // lookup table.
    mapper->SetColorModeToDirectScalars();
    mapper->Update();
    m_TensorActor = vtkSmartPointer<vtkActor>::New();
    m_TensorActor->SetMapper(mapper);
    // Ambient light alone keeps each glyph's colour the same whatever its angle to the camera.
    m_TensorActor->GetProperty()->SetAmbient(1.0);
    m_TensorActor->GetProperty()->SetDiffuse(0.0);
    if (m_Renderer)
    {
      m_Renderer->AddActor(m_TensorActor);
    }
  }
  // Without a slice actor there is no slice to follow, and the tensors keep the slice they had.
  if (m_Tensors && m_SliceActors[m_CurrentOrientation])
  {
    m_Tensors->SetSlice(GetSlice(ImageTypeDefinitions::CurrentOrientation), m_CurrentOrientation);
    AdjustTensorActorPosition();
  }
  ResetCamera();
  return true;
}

// Moves the glyphs to the lower corner of the slice shown: entries 0, 2 and 4 of the bounds are
// the smallest x, y and z. With origin 0 and spacing 1, XY slice 2 gives (0, 0, 2). SetSlice calls
// this after each slice change.
void
qelSliceVolumeView::AdjustTensorActorPosition()
{
  vtkImageActor * slice = m_SliceActors[m_CurrentOrientation];
  if (!slice || !m_TensorActor)
  {
    return;
  }
  double bounds[6];
  slice->GetDisplayBounds(bounds);
  m_TensorActor->SetPosition(bounds[0], bounds[2], bounds[4]);
}

// Works as a toggle: a model not yet shown gets an actor, a second call with the same model takes
// it away again. The window is told of either. Only a null model gives false.
bool
qelSliceVolumeView::AddModel(SceneModel * model)
{
  if (!model)
  {
    return false;
  }
  auto entry = m_Models.find(model);
  if (entry == m_Models.end())
  {
    vtkActor * actor = model->CreateNewActor(m_ImageView);
    if (m_Renderer)
    {
      m_Renderer->AddActor(actor);
    }
    // The reference from CreateNewActor stays with this list until the model is hidden.
    m_Models[model].push_back(actor);
    if (m_ViewerWindow)
    {
      m_ViewerWindow->ModelShown(model->GetName(), m_ViewerWindow);
    }
    return true;
  }
  // The list also holds the parts added by HighlightConnectedPart, so they disappear with their
  // model.
  for (vtkActor * actor : entry->second)
  {
    if (m_Renderer)
    {
      m_Renderer->RemoveActor(actor);
    }
    actor->Delete();
  }
  m_Models.erase(entry);
  if (m_ViewerWindow)
  {
    m_ViewerWindow->ModelHidden(model->GetName(), m_ViewerWindow);
  }
  return true;
}

std::set<SceneModel *>
qelSliceVolumeView::GetModels() const
{
  std::set<SceneModel *> models;
  for (const auto & entry : m_Models)
  {
    models.insert(entry.first);
  }
  return models;
}

// An image counts twice when it is both image and overlay. A model counts once however many
// highlighted parts it has.
int
qelSliceVolumeView::GetNumberOfRenderersForObject(SceneData * data) const
{
  if (!data)
  {
    return 0;
  }
  if (dynamic_cast<SceneImage *>(data) || dynamic_cast<SceneRGBImage *>(data))
  {
    return (m_ImageView && m_ImageView->GetData() == data ? 1 : 0) +
           (m_OverlayView && m_OverlayView->GetData() == data ? 1 : 0);
  }
  if (auto * model = dynamic_cast<SceneModel *>(data))
  {
    return m_Models.count(model) ? 1 : 0;
  }
  if (dynamic_cast<SceneTensors *>(data))
  {
    return data == m_Tensors ? 1 : 0;
  }
  return 0;
}

// Gives a copy: the model's own actor first, then its highlights in the order they were made.
// Empty when the model is not shown.
std::vector<vtkActor *>
qelSliceVolumeView::GetModelActors(SceneModel * model) const
{
  auto entry = m_Models.find(model);
  return entry == m_Models.end() ? std::vector<vtkActor *>() : entry->second;
}

// Covers the connected part of the mesh that contains `cell` with a second actor in the highlight
// colour. Needs a non-null actor and rendering set up; an actor without a polygonal mesh is left
// alone.
void
qelSliceVolumeView::HighlightConnectedPart(SceneModel * model, vtkActor * actor, vtkIdType cell)
{
  auto * mapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
  if (!mapper || !mapper->GetInput())
  {
    return;
  }
  auto connectivity = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
  connectivity->SetInputData(mapper->GetInput());
  connectivity->SetExtractionModeToCellSeededRegions();
  connectivity->AddSeed(cell);
  connectivity->ColorRegionsOn();
  connectivity->Update();
  // One region, id 0: every point takes entry 0, the only one.
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(1);
  table->SetTableValue(0, m_HighlightColour[0], m_HighlightColour[1], m_HighlightColour[2], 1.0);
  table->Build();
  auto highlightMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  highlightMapper->SetInputConnection(connectivity->GetOutputPort());
  highlightMapper->SetLookupTable(table);
  highlightMapper->SetScalarRange(0.0, 0.0);
  // Held by a plain reference, which AddModel releases when the model is hidden.
  vtkActor * highlight = vtkActor::New();
  highlight->SetMapper(highlightMapper);
  // Drawn in the same pose as the part it covers.
  highlight->SetUserMatrix(actor->GetUserMatrix());
  highlight->SetUserTransform(actor->GetUserTransform());
  m_Renderer->AddActor(highlight);
  m_Models[model].push_back(highlight);
}

// Turning off succeeds even when no volume is shown. Turning on needs an image, 3-D mode and a
// renderer, and otherwise gives false with nothing changed.
bool
qelSliceVolumeView::ShowVolumeRendering(bool on)
{
  if (!on)
  {
    if (m_Volume)
    {
      if (m_Renderer)
      {
        m_Renderer->RemoveVolume(m_Volume);
      }
      m_Volume = nullptr;
    }
    return true;
  }
  if (!m_ImageView || !m_ThreeDMode || !m_Renderer)
  {
    return false;
  }
  // A second call replaces the volume shown.
  if (m_Volume)
  {
    m_Renderer->RemoveVolume(m_Volume);
    m_Volume = nullptr;
  }
  auto shift = vtkSmartPointer<vtkImageShiftScale>::New();
  shift->SetInputData(m_ImageView->GetVTKImageData());
  double range[2];
  m_ImageView->GetVTKImageData()->GetScalarRange(range);
  // The unsigned output has no negative values, so the lowest one is moved to 0: a range of -100
  // to 400 becomes 0 to 500. A range from 0 or above is not moved.
  if (range[0] < 0.0)
  {
    shift->SetShift(-range[0]);
  }
  shift->SetOutputScalarTypeToUnsignedShort();
  // Values above 65535 show as 65535 instead of wrapping around.
  shift->ClampOverflowOn();
  shift->Update();

  auto mapper = vtkSmartPointer<vtkSmartVolumeMapper>::New();
  mapper->SetInputConnection(shift->GetOutputPort());
  m_Volume = vtkSmartPointer<vtkVolume>::New();
  m_Volume->SetMapper(mapper);

  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  // These points apply to the shifted values. Up to 40 is transparent, 175 lies halfway between
  // 0.05 and 0.5 and gets 0.275, and from 250 the opacity stays 0.5.
  opacity->AddPoint(40, 0.0);
  opacity->AddPoint(100, 0.05);
  opacity->AddPoint(250, 0.5);
  auto colour = vtkSmartPointer<vtkColorTransferFunction>::New();
  colour->AddRGBPoint(0, 0.0, 0.0, 0.0);
  colour->AddRGBPoint(255, 1.0, 1.0, 1.0);
  auto property = vtkSmartPointer<vtkVolumeProperty>::New();
  property->SetScalarOpacity(0, opacity);
  property->SetColor(0, colour);
  m_Volume->SetProperty(property);
  m_Renderer->AddVolume(m_Volume);
  return true;
}
