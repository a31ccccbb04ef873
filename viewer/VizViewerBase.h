#ifndef VizViewerBase_h
#define VizViewerBase_h

#include <QMainWindow>
#include <QString>

/** \brief The main window of a viewer application: the render object writes
 *  to its status bar, parents its dialogs on it and tells it of picks, cursor
 *  moves and models shown or hidden. The application implements every
 *  operation. */
class VizViewerBase : public QMainWindow
{
public:
  using QMainWindow::QMainWindow;
  ~VizViewerBase() override = default;

  /** Opens a data file in the viewer; false when it cannot be read. */
  virtual bool
  OpenDataFile(const QString & fileName) = 0;
  /** A point was picked (world position) with the tag GetPickTag gave. */
  virtual void
  PointPicked(int tag, double position[3]) = 0;
  /** The cursor moved to a world position. */
  virtual void
  CursorMoved(double position[3]) = 0;
  /** The tag of the next pick. */
  virtual int
  GetPickTag() = 0;
  /** The slice shown in the current orientation changed. */
  virtual void
  SliceChanged(int slice) = 0;
  /** The orientation shown changed (an ImageTypeDefinitions::OrientationType). */
  virtual void
  OrientationChanged(int orientation) = 0;
  /** The view switched between slices (false) and 3-D (true). */
  virtual void
  ViewModeChanged(bool threeD) = 0;
  /** The image's window and level changed. */
  virtual void
  WindowLevelChanged(double window, double level) = 0;
  /** A model is shown in a view of `window`. */
  virtual void
  ModelShown(const QString & name, VizViewerBase * window) = 0;
  /** A model is no longer shown in a view of `window`. */
  virtual void
  ModelHidden(const QString & name, VizViewerBase * window) = 0;
};

#endif
