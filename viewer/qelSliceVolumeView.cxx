#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "VizViewerBase.h"
#include "qelCursorMarker.h"
#include "qelNumberText.h"
#include "qelViewerDialogs.h"
#include "qelOutputFile.h"
#include "qelToolkitErrorWatch.h"
#include "qelVtkMeshIO.h"
#include "qelWriteImage.h"

#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <itkMacro.h>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkActorCollection.h>
#include <vtkAnnotatedCubeActor.h>
#include <vtkAppendPolyData.h>
#include <vtkArrowSource.h>
#include <vtkBoxWidget.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkColorTransferFunction.h>
#include <vtkCursor3D.h>
#include <vtkErrorCode.h>
#include <vtkExporter.h>
#include <vtkImageActor.h>
#include <vtkImageBlend.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageReslice.h>
#include <vtkIdTypeArray.h>
#include <vtkImageShiftScale.h>
#include <vtkInteractorStyleImage.h>
#include <vtkInteractorStyleSwitch.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkOBJExporter.h>
#include <vtkObjectFactory.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkOutlineFilter.h>
#include <itkMetaDataObject.h>
#include <vtkPNGWriter.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRIBExporter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkScalarsToColors.h>
#include <vtkSmartVolumeMapper.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>
#include <vtkWindowToImageFilter.h>

#include <QDateTime>
#include <QStatusBar>
#include <vtkCellPicker.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkPointSetToLabelHierarchy.h>
#include <vtkPoints.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPropPicker.h>
#include <vtkQtLabelRenderStrategy.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>
#include <vtkWorldPointPicker.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <iostream>
#include <thread>

vtkStandardNewMacro(qelSliceVolumeView);

namespace
{

// The image view of a scene item of the given data type, or null.
SceneImageView *
ViewOf(SceneData * data, int dataType)
{
  if (dataType == ImageTypeDefinitions::ColourData)
  {
    auto * rgb = dynamic_cast<SceneRGBImage *>(data);
    return rgb ? rgb->GetSceneImageView(true) : nullptr;
  }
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
    auto colours = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
    colours->SetOutputFormatToRGBA();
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

// The axis across the slices of an orientation.
int
SliceAxis(int orientation)
{
  return orientation == ImageTypeDefinitions::YZ ? 0 : (orientation == ImageTypeDefinitions::XZ ? 1 : 2);
}

// The display extent of `orientation` at slice s of an image extent.
void
SliceExtent(const int * extent, int orientation, int s, int * out)
{
  for (int i = 0; i < 6; ++i)
  {
    out[i] = extent[i];
  }
  const int axis = SliceAxis(orientation);
  out[2 * axis] = s;
  out[2 * axis + 1] = s;
}

// The lines an OBJ export of a renderer's shown actors holds: a vertex line
// per point of their meshes, and a face, line or point line per cell (per
// triangle of a strip). The exporter does not check its writes: a file cut
// short holds fewer.
struct ObjLines
{
  vtkIdType vertices{ 0 };
  vtkIdType cells{ 0 };
};

ObjLines
ExpectedObjLines(vtkRenderer * renderer)
{
  ObjLines                    expected;
  vtkActorCollection *        actors = renderer->GetActors();
  vtkCollectionSimpleIterator position;
  actors->InitTraversal(position);
  while (vtkActor * actor = actors->GetNextActor(position))
  {
    auto * mesh =
      actor->GetMapper() ? vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0)) : nullptr;
    if (!actor->GetVisibility() || !mesh)
    {
      continue;
    }
    expected.vertices += mesh->GetNumberOfPoints();
    expected.cells += mesh->GetNumberOfPolys() + mesh->GetNumberOfLines() + mesh->GetNumberOfVerts();
    auto strips = vtk::TakeSmartPointer(mesh->GetStrips()->NewIterator());
    for (strips->GoToFirstCell(); !strips->IsDoneWithTraversal(); strips->GoToNextCell())
    {
      vtkIdType         n = 0;
      const vtkIdType * ids = nullptr;
      strips->GetCurrentCell(n, ids);
      expected.cells += std::max<vtkIdType>(n - 2, 0);
    }
  }
  return expected;
}

ObjLines
CountObjLines(const std::string & fileName)
{
  ObjLines      found;
  std::ifstream in(fileName, std::ios::binary);
  std::string   line;
  while (std::getline(in, line))
  {
    if (line.compare(0, 2, "v ") == 0)
    {
      ++found.vertices;
    }
    else if (line.compare(0, 2, "f ") == 0 || line.compare(0, 2, "l ") == 0 || line.compare(0, 2, "p ") == 0)
    {
      ++found.cells;
    }
  }
  return found;
}

// Whether a text file ends with `end`.
bool
EndsWith(const std::string & fileName, const std::string & end)
{
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  const auto    size = static_cast<std::streamoff>(in.tellg());
  if (!in || size < static_cast<std::streamoff>(end.size()))
  {
    return false;
  }
  in.seekg(size - static_cast<std::streamoff>(end.size()));
  std::string tail(end.size(), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  return in && tail == end;
}

// Calls `callback` (client data `view`) in place of the handling of `event`
// by `object`.
void
Observe(vtkObject * object, unsigned long event, void (*callback)(vtkObject *, unsigned long, void *, void *),
        qelSliceVolumeView * view)
{
  auto command = vtkSmartPointer<vtkCallbackCommand>::New();
  command->SetCallback(callback);
  command->SetClientData(view);
  object->AddObserver(event, command, 0.0);
}

} // namespace

qelSliceVolumeView::qelSliceVolumeView()
  : m_Clock([] { return static_cast<long>(QDateTime::currentMSecsSinceEpoch()); })
  , m_Dialogs(std::make_shared<qelViewerDialogs>())
{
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
      actor->Delete();
    }
  }
  m_Models.clear();
  ClearPoints();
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
  if (m_Renderer)
  {
    std::cout << "view already constructed." << std::endl;
  }
  else
  {
    m_Renderer = vtkSmartPointer<vtkRenderer>::New();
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

    PointType crosshair;
    crosshair.marker = new qelCursorMarker;
    m_Renderer->AddActor(crosshair.marker->GetActor());
    crosshair.marker->GetActor()->VisibilityOff();
    m_Points.push_back(crosshair);
    m_MarkerShown = false;
    // Markers follow the slice shown: checked before every render (one
    // observer for the renderer's life).
    auto onStart = vtkSmartPointer<vtkCallbackCommand>::New();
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
    if (auto * colours = vtkImageMapToWindowLevelColors::SafeDownCast(m_OverlayColours))
    {
      colours->SetWindow(m_OverlayView->GetWindow());
      colours->SetLevel(m_OverlayView->GetLevel());
    }
  }
}

void
qelSliceVolumeView::Render()
{
  if (!m_Renderer)
  {
    return;
  }
  // The slice actors pull from the blend only the slices they show.
  ApplyWindowLevel();
  m_Renderer->GetRenderWindow()->Render();
}

bool
qelSliceVolumeView::SetScalarInput(int which, SceneData * data)
{
  if (!data)
  {
    if (which == 1)
    {
      if (m_OverlayView && m_Blend && m_OverlayColours)
      {
        m_Blend->RemoveInputConnection(0, m_OverlayColours->GetOutputPort());
      }
      m_OverlayView = nullptr;
      m_OverlayColours = nullptr;
      m_OverlayData = nullptr;
      return true;
    }
    return false;
  }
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
    if (!std::equal(imageExtent, imageExtent + 6, overlayExtent))
    {
      std::cout << "Overlay image will be automatically resampled." << std::endl;
      std::cout << "If the voxel dimensions are different, this is a problem." << std::endl;
      auto reslice = vtkSmartPointer<vtkImageReslice>::New();
      reslice->SetInputData(m_OverlayData);
      reslice->SetInformationInput(m_ImageData);
      reslice->Update();
      // The resampled voxels, detached from the filter that made them.
      m_OverlayData = vtkSmartPointer<vtkImageData>::New();
      m_OverlayData->DeepCopy(reslice->GetOutput());
    }
  }

  view->SetDataType(m_DataTypes[which]);
  const bool overOpacityZero = which == 1 && m_ImageView->GetDataType() == ImageTypeDefinitions::ScalarData;
  auto       colours = MakeColours(view, m_DataTypes[which], overOpacityZero ? 0.0 : 1.0);
  colours->SetInputData(which == 0 ? m_ImageData.GetPointer() : m_OverlayData.GetPointer());
  (which == 0 ? m_ImageColours : m_OverlayColours) = colours;

  m_Blend->RemoveAllInputs();
  m_Blend->AddInputConnection(0, m_ImageColours->GetOutputPort());
  if (m_OverlayView)
  {
    m_Blend->AddInputConnection(0, m_OverlayColours->GetOutputPort());
  }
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
  for (auto & actor : m_SliceActors)
  {
    actor->VisibilityOff();
    m_Renderer->AddViewProp(actor);
  }
  m_SliceActors[m_CurrentOrientation]->VisibilityOn();

  if (which == 1)
  {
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
  if (which < 0 || which > 1 || m_DataTypes[which] == ImageTypeDefinitions::ColourData)
  {
    return;
  }
  m_DataTypes[which] = type;
  if (which == 0 && m_ImageColours)
  {
    m_ImageView->SetDataType(type);
    // A grey image maps through its window and level, any other through its
    // table: the map changes with the type.
    m_ImageColours = MakeColours(m_ImageView, type, 1.0);
    m_ImageColours->SetInputData(m_ImageData);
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

vtkImageActor *
qelSliceVolumeView::GetSliceActor(int orientation) const
{
  return orientation >= 0 && orientation < 3 ? m_SliceActors[orientation].GetPointer() : nullptr;
}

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

void
qelSliceVolumeView::SetSlice(int slice, int orientation)
{
  const int o = ResolveOrientation(orientation);
  if (m_ImageView)
  {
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
    camera->SetFocalPoint(0.0, 0.0, 0.0);
    switch (m_CurrentOrientation)
    {
      case ImageTypeDefinitions::YZ:
        camera->SetPosition(1.0, 0.0, 0.0);
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
      case ImageTypeDefinitions::XZ:
        camera->SetPosition(0.0, -1.0, 0.0);
        camera->SetViewUp(0.0, 0.0, 1.0);
        break;
      default:
        camera->SetPosition(0.0, 0.0, -1.0);
        camera->SetViewUp(0.0, -1.0, 0.0);
        break;
    }
  }
  m_Renderer->ResetCamera();
  camera->SetParallelScale(camera->GetParallelScale() * 0.7);
}

void
qelSliceVolumeView::GetCameraParameters(double * position, double * focal, double * up)
{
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
  m_Renderer->ResetCamera();
  Render();
}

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
    mapper->SetColorModeToDirectScalars();
    mapper->Update();
    m_TensorActor = vtkSmartPointer<vtkActor>::New();
    m_TensorActor->SetMapper(mapper);
    m_TensorActor->GetProperty()->SetAmbient(1.0);
    m_TensorActor->GetProperty()->SetDiffuse(0.0);
    if (m_Renderer)
    {
      m_Renderer->AddActor(m_TensorActor);
    }
  }
  if (m_Tensors && m_SliceActors[m_CurrentOrientation])
  {
    m_Tensors->SetSlice(GetSlice(ImageTypeDefinitions::CurrentOrientation), m_CurrentOrientation);
    AdjustTensorActorPosition();
  }
  ResetCamera();
  return true;
}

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
    m_Models[model].push_back(actor);
    if (m_ViewerWindow)
    {
      m_ViewerWindow->ModelShown(model->GetName(), m_ViewerWindow);
    }
    return true;
  }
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
    Observe(style, event, &qelSliceVolumeView::WindowLevelCallback, this);
  }
  m_Interactor->SetInteractorStyle(style);
  m_ThreeDMode = false;
  if (m_OutlineActor)
  {
    m_Renderer->RemoveActor(m_OutlineActor);
    m_OrientationWidget->EnabledOff();
  }
  if (m_ImageData)
  {
    SetVisibleSlices(m_CurrentOrientation == ImageTypeDefinitions::XY, m_CurrentOrientation == ImageTypeDefinitions::YZ,
                     m_CurrentOrientation == ImageTypeDefinitions::XZ, m_CurrentOrientation);
    ResetCamera();
    Render();
  }
}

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
  m_OutlineActor->VisibilityOff();

  m_OrientationCube = vtkSmartPointer<vtkAnnotatedCubeActor>::New();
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
    m_Renderer->AddActor(m_OutlineActor);
    m_OrientationWidget->EnabledOn();
    m_OrientationWidget->InteractiveOff();
    m_Points[0].marker->GetActor()->VisibilityOff();
    ResetCamera();
    Render();
  }
}

void
qelSliceVolumeView::ShowBoundingBox(bool show)
{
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
qelSliceVolumeView::ClearPoints()
{
  if (m_Points.size() <= 1)
  {
    return;
  }
  for (size_t i = 1; i < m_Points.size(); ++i)
  {
    if (m_Renderer)
    {
      m_Renderer->RemoveActor(m_Points[i].marker->GetActor());
    }
    delete m_Points[i].marker;
  }
  m_Points.resize(1);
}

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

bool
qelSliceVolumeView::GetVoxelValueAtPosition(double * position, float * imageValue, float * overlayValue, int * index)
{
  if (!m_ImageData)
  {
    return false;
  }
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
    if (!std::isfinite(continuous))
    {
      return false;
    }
    const double nearest = std::floor(continuous + 0.5);
    if (nearest < extent[2 * a] || nearest > extent[2 * a + 1])
    {
      return false;
    }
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
qelSliceVolumeView::AppendPoint(PointType point)
{
  point.marker = new qelCursorMarker;
  double rgb[3];
  LabelColour(point.label, rgb);
  point.marker->GetActor()->GetProperty()->SetColor(rgb);
  point.marker->SetWorldPosition(point.worldPosition);
  if (m_Renderer)
  {
    m_Renderer->AddActor(point.marker->GetActor());
  }
  m_Points.push_back(point);
}

void
qelSliceVolumeView::AddOrDeletePoint(double * position)
{
  float imageValue = 0.0f, overlayValue = 0.0f;
  int   index[3];
  if (!m_ImageData)
  {
    return;
  }
  if (!GetVoxelValueAtPosition(position, &imageValue, &overlayValue, index))
  {
    // A pick outside the image: nothing under the pointer to show either.
    if (m_ViewerWindow)
    {
      m_ViewerWindow->statusBar()->showMessage(QString());
    }
    return;
  }
  const unsigned int label = static_cast<unsigned int>(m_CurrentLabel);
  for (size_t i = m_Points.size(); i-- > 1;)
  {
    PointType & point = m_Points[i];
    if (point.col == index[0] && point.row == index[1] && point.slice == index[2] && point.label == label)
    {
      if (m_Renderer)
      {
        m_Renderer->RemoveActor(point.marker->GetActor());
      }
      delete point.marker;
      std::cout << "Removed point from class " << point.label << " at " << point.col << " " << point.row << " "
                << point.slice << " with value " << point.imageValue << std::endl;
      m_Points.erase(m_Points.begin() + static_cast<std::ptrdiff_t>(i));
      Render();
      return;
    }
  }
  PointType point;
  point.col = index[0];
  point.row = index[1];
  point.slice = index[2];
  point.imageValue = imageValue;
  point.overlayValue = overlayValue;
  point.label = label;
  ComputeTrueWorldPosition(position, point.worldPosition);
  AppendPoint(point);
  Render();
  std::cout << "Added point to class " << label << " at " << index[0] << " " << index[1] << " " << index[2]
            << " with value " << imageValue << std::endl;
}

void
qelSliceVolumeView::UpdateqelCursorMarker()
{
  if (!m_ImageView || m_Points.empty())
  {
    return;
  }
  if (m_ThreeDMode)
  {
    m_Points[0].marker->GetActor()->SetVisibility(m_MarkerShown);
    for (size_t i = 1; i < m_Points.size(); ++i)
    {
      m_Points[i].marker->GetActor()->VisibilityOn();
    }
    return;
  }
  double origin[3] = { 0.0, 0.0, 0.0 }, plane[3];
  ComputeTrueWorldPosition(origin, plane);
  const int axis = SliceAxis(m_CurrentOrientation);
  for (size_t i = 0; i < m_Points.size(); ++i)
  {
    vtkActor * actor = m_Points[i].marker->GetActor();
    actor->VisibilityOff();
    if (m_Points[i].marker->GetWorldPosition()[axis] == plane[axis] && (i > 0 || m_MarkerShown))
    {
      actor->VisibilityOn();
    }
  }
  if (m_MarkerShown && m_Points[0].marker->GetActor()->GetVisibility() && m_ImageData && !m_CursorMode)
  {
    DisplayVoxelValueAtPosition(const_cast<double *>(m_Points[0].marker->GetWorldPosition()));
  }
}

void
qelSliceVolumeView::SetClock(std::function<long()> clock)
{
  m_Clock = std::move(clock);
}

void
qelSliceVolumeView::SetDialogs(std::shared_ptr<qelViewerDialogs> dialogs)
{
  m_Dialogs = dialogs ? std::move(dialogs) : std::make_shared<qelViewerDialogs>();
}

void
qelSliceVolumeView::PickWorldPosition(int x, int y, double position[3])
{
  auto picker = vtkSmartPointer<vtkWorldPointPicker>::New();
  picker->Pick(x, y, 0.0, m_Renderer);
  picker->GetPickPosition(position);
}

void
qelSliceVolumeView::On2DLeftButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  if (!self->m_CursorMode)
  {
    style->OnLeftButtonDown();
    return;
  }
  const int * event = self->m_Interactor->GetEventPosition();
  double      position[3];
  self->PickWorldPosition(event[0], event[1], position);
  self->AddOrDeletePoint(position);
}

void
qelSliceVolumeView::On2DRightButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  if (self->m_Interactor->GetShiftKey())
  {
    const int * event = self->m_Interactor->GetEventPosition();
    double      position[3], snapped[3];
    self->PickWorldPosition(event[0], event[1], position);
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
  style->OnMouseMove();
}

void
qelSliceVolumeView::OnRenderStartEvent(vtkObject *, unsigned long, void * clientData, void *)
{
  static_cast<qelSliceVolumeView *>(clientData)->UpdateqelCursorMarker();
}

void
qelSliceVolumeView::WindowLevelCallback(vtkObject * caller, unsigned long event, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  if (!self->m_ImageView)
  {
    return;
  }
  const int        which = self->m_OverlayView && self->m_Blend && self->m_Blend->GetOpacity(1) == 1.0 ? 1 : 0;
  SceneImageView * target = which == 1 ? self->m_OverlayView : self->m_ImageView;
  if (self->m_DataTypes[which] != ImageTypeDefinitions::ScalarData)
  {
    return;
  }
  double * start = self->m_DragStart + 2 * which;
  switch (event)
  {
    case vtkCommand::ResetWindowLevelEvent:
      target->SetWindow(target->GetInitialWindow());
      target->SetLevel(target->GetInitialLevel());
      self->Render();
      break;
    case vtkCommand::StartWindowLevelEvent:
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
      double       dx = 4.0 * (to[0] - from[0]) / size[0];
      double       dy = 4.0 * (from[1] - to[1]) / size[1];
      // Steps in proportion to the window and level, at least 0.01 each.
      dx *= std::fabs(w0) > 0.01 ? w0 : (w0 < 0.0 ? -0.01 : 0.01);
      dy *= std::fabs(l0) > 0.01 ? l0 : (l0 < 0.0 ? -0.01 : 0.01);
      if (w0 < 0.0)
      {
        dx = -dx;
      }
      if (l0 < 0.0)
      {
        dy = -dy;
      }
      target->SetWindow(w0 + dx);
      target->SetLevel(l0 - dy);
      self->Render();
      self->InvokeEvent(WindowLevelChangedEvent);
      break;
    }
    default:
      break;
  }
}

void
qelSliceVolumeView::On3DMiddleButtonPressEvent(vtkObject * caller, unsigned long, void * clientData, void *)
{
  auto * self = static_cast<qelSliceVolumeView *>(clientData);
  auto * style = vtkInteractorStyle::SafeDownCast(caller);
  if (!self->m_Interactor->GetControlKey())
  {
    style->OnMiddleButtonDown();
    return;
  }
  const int * event = self->m_Interactor->GetEventPosition();
  double      position[3];
  self->PickWorldPosition(event[0], event[1], position);
  self->AddOrDeletePoint(position);
}

void
qelSliceVolumeView::RemovePoint(size_t i)
{
  if (i == 0 || i >= m_Points.size())
  {
    return;
  }
  if (m_Renderer)
  {
    m_Renderer->RemoveActor(m_Points[i].marker->GetActor());
  }
  delete m_Points[i].marker;
  m_Points.erase(m_Points.begin() + static_cast<std::ptrdiff_t>(i));
}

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
  vtkActor * highlight = vtkActor::New();
  highlight->SetMapper(highlightMapper);
  // Drawn in the same pose as the part it covers.
  highlight->SetUserMatrix(actor->GetUserMatrix());
  highlight->SetUserTransform(actor->GetUserTransform());
  m_Renderer->AddActor(highlight);
  m_Models[model].push_back(highlight);
}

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
        handled = true;
        bool      ok = false;
        const int label =
          self->m_Dialogs->GetInt(window, "Set Label Value", "Please enter the desired label value",
                                  static_cast<int>(self->m_Points[i].label), -2147483647, 2147483647, 1, &ok);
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
        break;
      }
    }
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
    const QColor initial(static_cast<int>(self->m_HighlightColour[0] * 255),
                         static_cast<int>(self->m_HighlightColour[1] * 255),
                         static_cast<int>(self->m_HighlightColour[2] * 255), 255);
    const QColor colour = self->m_Dialogs->GetColour(initial, window, QString());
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
    UpdateqelCursorMarker();
  }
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
  m_MarkerShown = show;
  m_Points[0].marker->GetActor()->SetVisibility(show);
}

void
qelSliceVolumeView::ShowPointDescriptions(bool show)
{
  if (!m_Renderer)
  {
    return;
  }
  // One layer at most: shown again, the labels are replaced.
  if (m_DescriptionLabels)
  {
    m_Renderer->RemoveActor2D(m_DescriptionLabels);
    m_DescriptionLabels = nullptr;
  }
  if (show)
  {
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto descriptions = vtkSmartPointer<vtkStringArray>::New();
    descriptions->SetName("descriptions");
    for (const PointType & point : m_Points)
    {
      points->InsertNextPoint(point.marker->GetWorldPosition());
      descriptions->InsertNextValue(point.description);
    }
    auto labelled = vtkSmartPointer<vtkPolyData>::New();
    labelled->SetPoints(points);
    labelled->GetPointData()->AddArray(descriptions);
    auto hierarchy = vtkSmartPointer<vtkPointSetToLabelHierarchy>::New();
    hierarchy->SetInputData(labelled);
    hierarchy->SetLabelArrayName("descriptions");
    hierarchy->GetTextProperty()->SetColor(0.0, 0.0, 0.0);
    auto mapper = vtkSmartPointer<vtkLabelPlacementMapper>::New();
    mapper->SetInputConnection(hierarchy->GetOutputPort());
    mapper->SetBackgroundColor(1.0, 1.0, 0.7);
    mapper->SetBackgroundOpacity(0.8);
    mapper->SetShapeToRoundedRect();
    mapper->SetStyleToFilled();
    mapper->SetRenderStrategy(vtkSmartPointer<vtkQtLabelRenderStrategy>::New());
    m_DescriptionLabels = vtkSmartPointer<vtkActor2D>::New();
    m_DescriptionLabels->SetMapper(mapper);
    m_Renderer->AddActor2D(m_DescriptionLabels);
  }
  Render();
}

vtkActor2D *
qelSliceVolumeView::GetDescriptionLabels() const
{
  return m_DescriptionLabels;
}

std::vector<vtkActor *>
qelSliceVolumeView::GetModelActors(SceneModel * model) const
{
  auto entry = m_Models.find(model);
  return entry == m_Models.end() ? std::vector<vtkActor *>() : entry->second;
}

vtkCursor3D *
qelSliceVolumeView::GetCursorSource() const
{
  return m_CursorSource;
}

bool
qelSliceVolumeView::SavePoints(const std::string & fileName)
{
  if (!m_ImageData)
  {
    return false;
  }
  try
  {
    qel::OutputStream out(fileName);
    for (size_t i = 1; i < m_Points.size(); ++i)
    {
      const PointType & p = m_Points[i];
      out << p.label << "\n"
          << p.imageValue << " " << p.overlayValue << " :row-" << p.row << "-col-" << p.col << "-sliceindex-"
          << p.slice;
      if (!p.description.empty())
      {
        out << " ;" << p.description;
      }
      out << "\n";
    }
    out.Commit();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
}

namespace
{

// The voxel coordinates after the colon of a values line
// (":row-<y>-col-<x>-sliceindex-<z>"), and the word after " ;" when there is
// one; false when the three numbers do not convert.
bool
ParsePointSuffix(const std::string & suffix, int & row, int & col, int & slice, std::string & description)
{
  const char * text = suffix.c_str();
  if (!qel::ReadVoxelSuffix(text, col, row, slice))
  {
    return false;
  }
  description.clear();
  std::istringstream rest(text);
  rest >> std::ws;
  if (rest.peek() == ';')
  {
    rest.get();
    rest >> description;
  }
  return true;
}

// Up to two numbers at the start of `text`, separated by blanks.
void
ReadValues(const std::string & text, float values[2])
{
  const char * p = text.c_str();
  for (int k = 0; k < 2; ++k)
  {
    if (!qel::ReadFloat(p, values[k]))
    {
      return;
    }
  }
}

} // namespace

void
qelSliceVolumeView::LoadPoints(const std::string & fileName)
{
  if (!m_ImageData)
  {
    return;
  }
  std::ifstream  in(fileName);
  const double * origin = m_ImageData->GetOrigin();
  const double * spacing = m_ImageData->GetSpacing();
  // Points before any label line are of class 0.
  int         label = 0;
  int         added = 0;
  int         lineNumber = 0;
  std::string line;
  while (std::getline(in, line))
  {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    if (line.size() <= 9)
    {
      // A label line; one without a number (a short header line) keeps the
      // label.
      const char * text = line.c_str();
      int          value = 0;
      if (qel::ReadInt(text, value))
      {
        label = value;
      }
      continue;
    }
    if (line[0] == '#')
    {
      continue;
    }
    const size_t colon = line.find(':');
    int          row = 0, col = 0, slice = 0;
    std::string  description;
    if (colon == std::string::npos || !ParsePointSuffix(line.substr(colon), row, col, slice, description))
    {
      std::cerr << "Skipped line " << lineNumber << " of " << fileName << ": no voxel coordinates." << std::endl;
      continue;
    }
    // The numbers before the colon, whether a space stands in front of it or
    // not: the image value and the overlay value.
    float values[2] = { 0.0f, 0.0f };
    ReadValues(line.substr(0, colon), values);
    PointType point;
    point.col = col;
    point.row = row;
    point.slice = slice;
    point.imageValue = values[0];
    point.overlayValue = values[1];
    point.label = static_cast<unsigned int>(label);
    point.description = description;
    point.worldPosition[0] = col * spacing[0] + origin[0];
    point.worldPosition[1] = row * spacing[1] + origin[1];
    point.worldPosition[2] = slice * spacing[2] + origin[2];
    AppendPoint(point);
    ++added;
  }
  std::cout << added << " points added." << std::endl;
}

void
qelSliceVolumeView::EnableROIBox()
{
  if (!m_ImageData || !m_Interactor)
  {
    return;
  }
  m_ROIBox = vtkSmartPointer<vtkBoxWidget>::New();
  m_ROIBox->SetInteractor(m_Interactor);
  m_ROIBox->PlaceWidget(m_ImageData->GetBounds());
  m_ROIBox->RotationEnabledOff();
  m_ROIBox->TranslationEnabledOn();
  m_ROIBox->ScalingEnabledOn();
  m_ROIBox->OutlineFaceWiresOn();
  m_ROIBox->EnabledOn();
}

void
qelSliceVolumeView::DisableROIBox()
{
  if (m_ROIBox)
  {
    m_ROIBox->EnabledOff();
    m_ROIBox->SetInteractor(nullptr);
    m_ROIBox = nullptr;
  }
}

vtkBoxWidget *
qelSliceVolumeView::GetROIBox() const
{
  return m_ROIBox;
}

bool
qelSliceVolumeView::SaveROI(const std::string & fileName)
{
  if (!m_ROIBox || !m_ImageData || !m_ImageView)
  {
    std::cerr << "Could not write " << fileName << ": no region box is shown." << std::endl;
    return false;
  }
  auto box = vtkSmartPointer<vtkPolyData>::New();
  m_ROIBox->GetPolyData(box);
  // Points 8 to 13: the centres of the faces at -x, +x, -y, +y, -z, +z, each
  // in the voxel whose centre lies nearest; the region clamped to the image.
  const double * origin = m_ImageData->GetOrigin();
  const double * spacing = m_ImageData->GetSpacing();
  const int *    extent = m_ImageData->GetExtent();
  int            region[6];
  for (int a = 0; a < 3; ++a)
  {
    const double low = std::floor((box->GetPoint(8 + 2 * a)[a] - origin[a]) / spacing[a] + 0.5);
    const double high = std::floor((box->GetPoint(9 + 2 * a)[a] - origin[a]) / spacing[a] + 0.5);
    if (!(high >= extent[2 * a] && low <= extent[2 * a + 1]))
    {
      std::cerr << "Could not write " << fileName << ": the region box lies outside the image." << std::endl;
      return false;
    }
    region[2 * a] = static_cast<int>(std::max<double>(low, extent[2 * a]));
    region[2 * a + 1] = static_cast<int>(std::min<double>(high, extent[2 * a + 1])) + 1;
  }
  std::ostringstream placement;
  placement << region[0] << " " << region[2] << " " << region[4] << " " << region[1] - region[0] << " "
            << region[3] - region[2] << " " << region[5] - region[4];
  std::cout << placement.str() << std::endl;
  SceneImageView::FloatImageType::Pointer roi = m_ImageView->ExtractROI(region);
  if (!roi)
  {
    std::cerr << "Could not write " << fileName << ": the image has no scalar voxels there." << std::endl;
    return false;
  }
  try
  {
    itk::EncapsulateMetaData<std::string>(roi->GetMetaDataDictionary(), "Talvex_ROI", placement.str());
    qel::WriteImage(roi.GetPointer(), fileName, true);
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "Writing of ROI failed." << std::endl << e << std::endl;
    return false;
  }
}

bool
qelSliceVolumeView::SaveModel(SceneData * data, const std::string & fileName)
{
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  auto entry = m_Models.find(dynamic_cast<SceneModel *>(data));
  if (entry != m_Models.end())
  {
    for (vtkActor * actor : entry->second)
    {
      auto * mapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
      if (!mapper || !mapper->GetInput())
      {
        continue;
      }
      // A copy: the meshes on screen keep their arrays and colours.
      auto mesh = vtkSmartPointer<vtkPolyData>::New();
      mesh->DeepCopy(mapper->GetInput());
      vtkDataArray * scalars = mesh->GetPointData()->GetScalars();
      if (!scalars)
      {
        auto grey = vtkSmartPointer<vtkUnsignedCharArray>::New();
        grey->SetNumberOfComponents(3);
        grey->SetNumberOfTuples(mesh->GetNumberOfPoints());
        for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
        {
          grey->SetTuple3(i, 192, 192, 192);
        }
        mesh->GetPointData()->SetScalars(grey);
      }
      else if (scalars->GetNumberOfComponents() == 1 && vtkIdTypeArray::SafeDownCast(scalars))
      {
        auto * table = vtkLookupTable::SafeDownCast(mapper->GetLookupTable());
        auto   colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
        colours->SetNumberOfComponents(3);
        colours->SetNumberOfTuples(mesh->GetNumberOfPoints());
        for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
        {
          double rgba[4] = { 0.0, 0.0, 0.0, 1.0 };
          if (table)
          {
            table->GetTableValue(static_cast<vtkIdType>(scalars->GetTuple1(i)), rgba);
          }
          colours->SetTuple3(i, static_cast<int>(rgba[0] * 255), static_cast<int>(rgba[1] * 255),
                             static_cast<int>(rgba[2] * 255));
        }
        if (scalars->GetName())
        {
          mesh->GetPointData()->RemoveArray(scalars->GetName());
        }
        mesh->GetPointData()->SetScalars(colours);
      }
      append->AddInputData(mesh);
    }
  }
  append->Update();
  auto transformed = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  transformed->SetInputConnection(append->GetOutputPort());
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->PostMultiply();
  if (m_ImageView)
  {
    const double * t = m_ImageView->GetTranslation();
    auto           inverse = vtkSmartPointer<vtkMatrix4x4>::New();
    inverse->DeepCopy(m_ImageView->GetRotation());
    inverse->Invert();
    transform->Translate(-t[0], -t[1], -t[2]);
    transform->Concatenate(inverse);
    transform->Translate(t[0], t[1], t[2]);
  }
  transformed->SetTransform(transform);
  transformed->Update();
  return qelVtkMeshIO::WriteMesh(transformed->GetOutput(), fileName, false);
}

bool
qelSliceVolumeView::SaveRIB(const std::string & prefix)
{
  return ExportScene(prefix, true);
}

bool
qelSliceVolumeView::SaveOBJ(const std::string & prefix)
{
  return ExportScene(prefix, false);
}

bool
qelSliceVolumeView::ExportScene(const std::string & prefix, bool rib)
{
  const std::string target = prefix + (rib ? ".rib" : ".obj");
  try
  {
    if (!m_Renderer)
    {
      qel::RaiseWriteError(target, "the view has no rendering set up.");
    }
    // The exporters name every file from the prefix: given the prefix of the
    // target's private copy, they write beside it, and the other files (the
    // materials, textures) move into place with it.
    qel::OutputFile              file(target);
    const std::string            workPrefix = file.GetPath().substr(0, file.GetPath().size() - 4);
    vtkSmartPointer<vtkExporter> exporter;
    if (rib)
    {
      auto ribExporter = vtkSmartPointer<vtkRIBExporter>::New();
      ribExporter->SetFilePrefix(workPrefix.c_str());
      ribExporter->SetTexturePrefix(workPrefix.c_str());
      exporter = ribExporter;
    }
    else
    {
      auto objExporter = vtkSmartPointer<vtkOBJExporter>::New();
      objExporter->SetFilePrefix(workPrefix.c_str());
      exporter = objExporter;
    }
    // The exporters write the actors of a renderer of their own, in a window
    // that is never drawn: the view's window keeps its orientation cube as it
    // is (its renderer would be taken for the scene), and a mesh of triangle
    // strips is handed over as triangles (the OBJ exporter writes strips with
    // normals as no faces).
    auto sceneWindow = vtkSmartPointer<vtkRenderWindow>::New();
    sceneWindow->SetSize(m_Renderer->GetRenderWindow()->GetSize());
    auto scene = vtkSmartPointer<vtkRenderer>::New();
    sceneWindow->AddRenderer(scene);
    scene->SetViewport(m_Renderer->GetViewport());
    scene->SetBackground(m_Renderer->GetBackground());
    scene->SetActiveCamera(m_Renderer->GetActiveCamera());
    vtkLightCollection *        lights = m_Renderer->GetLights();
    vtkCollectionSimpleIterator position;
    lights->InitTraversal(position);
    while (vtkLight * light = lights->GetNextLight(position))
    {
      scene->AddLight(light);
    }
    vtkActorCollection * actors = m_Renderer->GetActors();
    actors->InitTraversal(position);
    while (vtkActor * actor = actors->GetNextActor(position))
    {
      auto * mapper = vtkPolyDataMapper::SafeDownCast(actor->GetMapper());
      if (mapper)
      {
        mapper->Update();
      }
      vtkPolyData * mesh = mapper ? mapper->GetInput() : nullptr;
      if (!mesh || mesh->GetNumberOfStrips() == 0)
      {
        scene->AddActor(actor);
        continue;
      }
      auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
      triangles->SetInputData(mesh);
      triangles->Update();
      // The mapper's colouring without its input (its OpenGL part is no
      // concern of the exporters).
      auto copy = vtkSmartPointer<vtkPolyDataMapper>::New();
      copy->vtkPolyDataMapper::ShallowCopy(mapper);
      copy->SetInputData(triangles->GetOutput());
      auto proxy = vtkSmartPointer<vtkActor>::New();
      proxy->ShallowCopy(actor);
      proxy->SetMapper(copy);
      scene->AddActor(proxy);
    }
    exporter->SetRenderWindow(sceneWindow);
    exporter->SetActiveRenderer(scene);

    bool failed = false;
    {
      // The exporters report a file they cannot open only as a message.
      qel::ToolkitErrorWatch watch(&file);
      exporter->Write();
      failed = watch.Failed();
    }
    const ObjLines expected = rib ? ObjLines() : ExpectedObjLines(scene);
    scene->RemoveAllViewProps();
    if (failed)
    {
      file.Fail("the exporter reported an error.");
    }
    // The exporters do not check their writes: a file cut short (a full
    // disk) is found by what it holds.
    if (rib)
    {
      if (!EndsWith(file.GetPath(), "WorldEnd\nFrameEnd\n"))
      {
        file.Fail("the file was cut short (is the disk full?)");
      }
      // The picture the scene asks the renderer for is named from the prefix:
      // the target's, not that of the private copy.
      std::ifstream      in(file.GetPath(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      in.close();
      file.WriteText(file.Reported(text.str()));
    }
    else
    {
      const ObjLines found = CountObjLines(file.GetPath());
      if (found.vertices != expected.vertices || found.cells != expected.cells)
      {
        std::ostringstream reason;
        reason << "the file holds " << found.vertices << " vertices and " << found.cells << " cells of the scene's "
               << expected.vertices << " and " << expected.cells << " (is the disk full?)";
        file.Fail(reason.str());
      }
    }
    file.Commit();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
}

bool
qelSliceVolumeView::SaveScreenshot(const std::string & fileName)
{
  try
  {
    if (!m_Renderer)
    {
      qel::RaiseWriteError(fileName, "the view has no rendering set up.");
    }
    qel::OutputFile file(fileName);
    auto            capture = vtkSmartPointer<vtkWindowToImageFilter>::New();
    capture->SetInputBufferTypeToRGBA();
    capture->SetInput(m_Renderer->GetRenderWindow());
    capture->Modified();
    auto writer = vtkSmartPointer<vtkPNGWriter>::New();
    writer->SetFileName(file.GetPath().c_str());
    writer->SetInputConnection(capture->GetOutputPort());
    writer->Write();
    if (writer->GetErrorCode() != vtkErrorCode::NoError)
    {
      file.Fail(vtkErrorCode::GetStringFromErrorCode(writer->GetErrorCode()));
    }
    file.Commit();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
}

bool
qelSliceVolumeView::SaveMovie(const std::string & base, bool rotate)
{
  const auto frameName = [&base](int number)
  {
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%03d", number);
    return base + digits + ".png";
  };
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  if (rotate)
  {
    for (int k = 1; k <= 36; ++k)
    {
      if (!SaveScreenshot(frameName(k)))
      {
        return false;
      }
      if (m_Renderer)
      {
        m_Renderer->GetActiveCamera()->Azimuth(10.0);
      }
      Render();
      pause();
    }
    return true;
  }
  int first = 0, last = 0;
  GetSliceRange(first, last, ImageTypeDefinitions::CurrentOrientation);
  for (int s = first; s <= last; ++s)
  {
    SetSlice(s, ImageTypeDefinitions::CurrentOrientation);
    Render();
    pause();
    if (!SaveScreenshot(frameName(s + 1)))
    {
      return false;
    }
  }
  return true;
}
