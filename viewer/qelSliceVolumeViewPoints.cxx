// The point list of a view: points added and removed, their markers shown
// on their slices, their descriptions, and point list files.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "VizViewerBase.h"
#include "qelCursorMarker.h"
#include "qelNumberText.h"
#include "qelOutputFile.h"
#include "qelSliceVolumeViewDetail.h"

#include <QStatusBar>
#include <itkMacro.h>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkImageData.h>
#include <vtkLabelPlacementMapper.h>
#include <vtkPointData.h>
#include <vtkPointSetToLabelHierarchy.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkQtLabelRenderStrategy.h>
#include <vtkRenderer.h>
#include <vtkStringArray.h>
#include <vtkTextProperty.h>

#include <fstream>
#include <iostream>
#include <sstream>

using qel::detail::SliceAxis;

// Removes the points but keeps entry 0, which belongs to the crosshair and is there whether or not
// there are points.
void
qelSliceVolumeView::ClearPoints()
{
  // An empty list must stay empty: the resize below would otherwise add an entry without a marker
  // made for it.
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

// Gives the point a new marker in its label's colour, shows it and stores the point. The list owns
// the marker through a plain pointer, so whatever drops an entry has to delete its marker too.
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

// Toggles a point at the voxel under `position`: a point with the same voxel and the same current
// label is removed, otherwise one is added. Points of other labels at that voxel stay.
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
  // Runs from the last entry down to 1, so the crosshair is not compared: with three entries it
  // visits 2, then 1, and with one entry none.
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
      // Printed before the erase, since `point` refers to the entry in the list.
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
  // Changes only the coordinate across the slice; the two within it stay as given and are not
  // rounded to the voxel centre. A pick at x 3.2 keeps 3.2 while its column is 3.
  ComputeTrueWorldPosition(position, point.worldPosition);
  AppendPoint(point);
  Render();
  std::cout << "Added point to class " << label << " at " << index[0] << " " << index[1] << " " << index[2]
            << " with value " << imageValue << std::endl;
}

// Ignores entry 0 and indices past the end. Later points move down by one index, and the caller
// renders.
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

// Sets which markers are visible for the current mode and slice. It draws nothing itself: SetSlice
// calls it before rendering.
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
  // The origin is only a probe: its coordinate along the slice axis is replaced by that of the
  // slice shown, and no other coordinate is used below.
  double origin[3] = { 0.0, 0.0, 0.0 }, plane[3];
  ComputeTrueWorldPosition(origin, plane);
  const int axis = SliceAxis(m_CurrentOrientation);
  for (size_t i = 0; i < m_Points.size(); ++i)
  {
    vtkActor * actor = m_Points[i].marker->GetActor();
    actor->VisibilityOff();
    // Compared exactly. A clicked point got this coordinate from ComputeTrueWorldPosition as well,
    // so it matches when its slice is shown again.
    if (m_Points[i].marker->GetWorldPosition()[axis] == plane[axis] && (i > 0 || m_MarkerShown))
    {
      actor->VisibilityOn();
    }
  }
  // In cursor mode the voxel values shown are the cursor's, so the crosshair leaves them alone.
  if (m_MarkerShown && m_Points[0].marker->GetActor()->GetVisibility() && m_ImageData && !m_CursorMode)
  {
    DisplayVoxelValueAtPosition(const_cast<double *>(m_Points[0].marker->GetWorldPosition()));
  }
}

// Builds the labels from the points as they are now. Points added or described later need another
// call to appear.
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
    // Point and description are inserted together, so they share an index. The crosshair's entry
    // gets one too.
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
    // Must be the name given to the array above, or the labels find no text.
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

// Writes two lines per point, the label and then the values line that LoadPoints reads back. The
// crosshair is left out. A failed write is reported on the error stream and gives false.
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
      // Label 1 at column 3, row 4, slice 2 with value 243 and no overlay gives "1", then "243 0
      // :row-4-col-3-sliceindex-2".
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
  // ReadVoxelSuffix moves `text` past the third number, so the stream below starts at what follows
  // it.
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
    // Stops at the next blank: " ;two words" gives "two".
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
    // Each read moves `p` on. When no number follows, the remaining entries keep what the caller
    // put there.
    if (!qel::ReadFloat(p, values[k]))
    {
      return;
    }
  }
}

} // namespace

// Appends the points of a file to the list without clearing it first and without rendering. A file
// that cannot be opened yields no lines and so 0 points. An image is needed, as its origin and
// spacing place the markers.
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
    // Lines may end in CR LF; the CR must go before the length is tested.
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    // No values line is this short: the coordinates alone, as in ":row-1-col-1-sliceindex-1", take
    // 25 characters. An empty line or a lone "#" also ends up here and changes nothing.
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
    // Voxel index to world position: column 3 with spacing 2 and origin -10 lies at -4.
    point.worldPosition[0] = col * spacing[0] + origin[0];
    point.worldPosition[1] = row * spacing[1] + origin[1];
    point.worldPosition[2] = slice * spacing[2] + origin[2];
    AppendPoint(point);
    ++added;
  }
  std::cout << added << " points added." << std::endl;
}
