/*
 * Draws a red sphere of radius 2 through a source, a mapper and an actor; moving the marker
 * changes the source's centre, not the actor's transform.
 */
#include "qelCursorMarker.h"

#include <vtkActor.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

qelCursorMarker::qelCursorMarker()
  : m_Actor(vtkActor::New())
  , m_Sphere(vtkSphereSource::New())
{
  m_Sphere->SetCenter(0.0, 0.0, 0.0);
  m_Sphere->SetRadius(2.0);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(m_Sphere->GetOutputPort());
  m_Actor->SetMapper(mapper);
  m_Actor->GetProperty()->SetColor(1.0, 0.0, 0.0);
}

qelCursorMarker::~qelCursorMarker()
{
  // The raw pointers hold the one reference each New call gave; Delete returns it.
  m_Actor->Delete();
  m_Sphere->Delete();
}

void
qelCursorMarker::SetWorldPosition(double x, double y, double z)
{
  m_WorldPosition[0] = x;
  m_WorldPosition[1] = y;
  m_WorldPosition[2] = z;
  m_Sphere->SetCenter(x, y, z);
}

void
qelCursorMarker::SetWorldPosition(const double * position)
{
  SetWorldPosition(position[0], position[1], position[2]);
}
