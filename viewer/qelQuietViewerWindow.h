#ifndef qelQuietViewerWindow_h
#define qelQuietViewerWindow_h

#include "VizViewerBase.h"

/** \brief A main window that takes the render object's calls and does nothing
 *  with them: for programs that drive a view without a person (tests,
 *  benchmarks). Derived windows override what they watch. */
class qelQuietViewerWindow : public VizViewerBase
{
public:
  bool
  OpenDataFile(const QString &) override
  {
    return false;
  }
  void
  PointPicked(int, double *) override
  {
  }
  void
  CursorMoved(double *) override
  {
  }
  int
  GetPickTag() override
  {
    return 0;
  }
  void
  SliceChanged(int) override
  {
  }
  void
  OrientationChanged(int) override
  {
  }
  void
  ViewModeChanged(bool) override
  {
  }
  void
  WindowLevelChanged(double, double) override
  {
  }
  void
  ModelShown(const QString &, VizViewerBase *) override
  {
  }
  void
  ModelHidden(const QString &, VizViewerBase *) override
  {
  }
};

#endif
