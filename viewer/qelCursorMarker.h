#ifndef qelCursorMarker_h
#define qelCursorMarker_h

class vtkActor;
class vtkSphereSource;

/** \brief A small red sphere marking one position of the scene: the crosshair
 *  and every point of a view's point list. Its owner adds the actor to a
 *  renderer and removes it before deleting the marker. */
class qelCursorMarker
{
public:
  qelCursorMarker();
  ~qelCursorMarker();
  qelCursorMarker(const qelCursorMarker &) = delete;
  qelCursorMarker &
  operator=(const qelCursorMarker &) = delete;

  void
  SetWorldPosition(double x, double y, double z);
  void
  SetWorldPosition(const double * position);
  const double *
  GetWorldPosition() const
  {
    return m_WorldPosition;
  }
  vtkActor *
  GetActor() const
  {
    return m_Actor;
  }

private:
  double            m_WorldPosition[3]{ 0.0, 0.0, 0.0 };
  vtkActor *        m_Actor;
  vtkSphereSource * m_Sphere;
};

#endif
