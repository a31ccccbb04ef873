#ifndef qelSliceVolumeView_h
#define qelSliceVolumeView_h

#include "ImageTypeDefinitions.h"

#include <vtkObject.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QVTKInteractor;
class QVTKOpenGLNativeWidget;
class SceneData;
class SceneImageView;
class SceneModel;
class SceneTensors;
class VizViewerBase;
class qelCursorMarker;
class qelViewerDialogs;
class vtkActor;
class vtkActor2D;
class vtkAnnotatedCubeActor;
class vtkBoxWidget;
class vtkCursor3D;
class vtkImageActor;
class vtkImageBlend;
class vtkImageData;
class vtkImageMapToColors;
class vtkMatrix4x4;
class vtkOrientationMarkerWidget;
class vtkRenderer;
class vtkVolume;

/** \brief One entry of a view's point list: a labelled voxel with its marker.
 *  Entry 0 of the list is the crosshair. */
struct PointType
{
  int               col{ 0 };
  int               row{ 0 };
  int               slice{ 0 };
  double            imageValue{ 0.0 };
  double            overlayValue{ 0.0 };
  unsigned int      label{ 0 };
  qelCursorMarker * marker{ nullptr };
  double            worldPosition[3]{ 0.0, 0.0, 0.0 };
  std::string       description;
};

/** \brief The render object of one view of a viewer application: a scalar
 *  image, optionally blended with an overlay, as three orthogonal slices;
 *  tensor glyphs; surface models; volume rendering; in 3-D an outline and an
 *  orientation cube; a tool arrow; and screenshots and movies of the view.
 *
 *  Images are shown in the frame of their voxel indices (SceneImageView).
 *  An image of data type 0 shows a voxel v as the grey
 *  255 clamp((v - L + W/2) / W, 0, 1) of its view's window W and level L: one
 *  window and level, the view's, whichever side changed it. */
class qelSliceVolumeView : public vtkObject
{
public:
  static qelSliceVolumeView *
  New();
  vtkTypeMacro(qelSliceVolumeView, vtkObject);

  bool
  InitializeRendering(QVTKOpenGLNativeWidget * widget);
  void
  SetViewerWindow(VizViewerBase * window)
  {
    m_ViewerWindow = window;
  }
  void
  Render();

  bool
  SetScalarInput(int which, SceneData * data);
  void
  SetLUTType(int which, int type);
  void
  SetDataType(int which, int type);
  void
  SetBlendValue(double value);
  void
  SetWindowLevel(double * wl);
  void
  GetWindowLevel(double * wl);

  int
  GetSlice(int orientation);
  void
  GetSliceRange(int & first, int & last, int orientation);
  void
  SetSlice(int slice, int orientation);
  void
  SetVisibleSlices(bool xy, bool yz, bool xz, int orientation);
  void
  GetVisibleSlices(bool * visible);
  std::string
  GetSliceOrientation() const;

  void
  ResetCamera();
  void
  GetCameraParameters(double * position, double * focal, double * up);
  void
  SetCameraParameters(double * position, double * focal, double * up);

  bool
  SetTensorInput(SceneTensors * tensors);
  void
  AdjustTensorActorPosition();

  bool
  AddModel(SceneModel * model);
  std::set<SceneModel *>
  GetModels() const;
  int
  GetNumberOfRenderersForObject(SceneData * data) const;

  bool
  ShowVolumeRendering(bool on);

  /** Slices in 2-D: the image style (window and level on the left button;
   *  in cursor mode left clicks edit points and mouse moves drive the 3-D
   *  cursor), only the current orientation's slice shown. */
  void
  Set2DInteractor();
  /** 3-D: the trackball camera, with picking of models, points and slices
   *  (right button with Shift or Control) and points added with Control and
   *  the middle button. */
  void
  Set3DInteractor();
  bool
  Using3DInteractor() const
  {
    return m_ThreeDMode;
  }
  void
  ShowBoundingBox(bool show);
  void
  ShowOrientationCube(double scale);

  void
  ShowIGTTool(bool show);
  void
  SetToolPosition(vtkMatrix4x4 * matrix, bool tracked);

  void
  SetBackground(double r, double g, double b);
  void
  ToggleFullScreen();
  void
  ShowMousePointer(bool show);
  void
  SetSpecialLabelBlending(bool on)
  {
    m_SpecialLabelBlending = on;
  }
  void
  FixDepthSort()
  {
  }

  /** \name Interaction callbacks
   *  Observers of the interaction style (client data: the view). Each
   *  replaces the style's own handling of its event and hands the event back
   *  to the style when it does not use it. */
  ///@{
  static void
  On2DLeftButtonPressEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  static void
  On2DRightButtonPressEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  /** Handles at most one mouse move per mouse-move period (50 ms): a move
   *  sooner is dropped, the style's handling (a window/level drag) with it. */
  static void
  On2DMouseMoveEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  static void
  OnRenderStartEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  /** Window and level dragged on the overlay when it covers the image
   *  (opacity exactly 1), else on the image; a grey image only. Invokes
   *  WindowLevelChangedEvent after each step of a drag. */
  static void
  WindowLevelCallback(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  static void
  On3DRightButtonPressEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  static void
  On3DMiddleButtonPressEvent(vtkObject * caller, unsigned long event, void * clientData, void * callData);
  ///@}

  /** Invoked on the view after each step of a window/level drag. */
  static constexpr unsigned long WindowLevelChangedEvent = 1001;

  /** The clock of the mouse-move period, in milliseconds since the epoch;
   *  null restores the system clock. */
  void
  SetClock(std::function<long()> clock);
  /** The questions asked of a person; null restores Qt's dialogs. */
  void
  SetDialogs(std::shared_ptr<qelViewerDialogs> dialogs);

  /** Cursor mode: left clicks add and remove points, mouse moves drive the
   *  3-D cursor and show the voxel values under it. */
  void
  SetCursor(bool on);
  bool
  GetCursor() const
  {
    return m_CursorMode;
  }
  /** Moves the 3-D cursor (cursor mode only) and shows the voxel there. */
  void
  SetCursorPosition(double * position);
  void
  SetCrosshairPosition(double * position);
  /** Shows or hides the crosshair marker (no render). */
  void
  ShowMarker(bool show);
  /** Shows the points' descriptions as labels (one layer, replaced when
   *  shown again), or removes them. */
  void
  ShowPointDescriptions(bool show);
  vtkActor2D *
  GetDescriptionLabels() const;
  /** The colour of highlighted model parts. */
  const float *
  GetHighlightColour() const
  {
    return m_HighlightColour;
  }
  /** The actors shown for a model (empty when it is not shown). */
  std::vector<vtkActor *>
  GetModelActors(SceneModel * model) const;
  /** The 3-D cursor's source. */
  vtkCursor3D *
  GetCursorSource() const;

  /** The world position `in` moved onto the shown slice of the current
   *  orientation (the plane coordinate replaced); unchanged without image. */
  void
  ComputeTrueWorldPosition(double * in, double * out);
  /** The voxel nearest the snapped position (within half a voxel of its
   *  centre), its image value and overlay value (0 without overlay); false
   *  outside the image or without one. */
  bool
  GetVoxelValueAtPosition(double * position, float * imageValue, float * overlayValue, int * index);
  /** Shows the voxel and its values in the window's status bar, or clears it
   *  outside the image. */
  void
  DisplayVoxelValueAtPosition(double * position);
  /** At the voxel of a position: removes the last point of the current label
   *  there, or adds one. */
  void
  AddOrDeletePoint(double * position);
  /** Removes every point but the crosshair. */
  void
  ClearPoints();
  void
  SetCurrentLabel(int label)
  {
    m_CurrentLabel = label;
  }
  int
  GetCurrentLabel() const
  {
    return m_CurrentLabel;
  }
  /** Writes the points (the crosshair left out), two lines each: the label,
   *  then "<image value> <overlay value> :row-<y>-col-<x>-sliceindex-<z>" and
   *  " ;<description>" when there is one. False, after a message naming the
   *  file, when it was not written whole. */
  bool
  SavePoints(const std::string & fileName);
  /** Appends the points of a point or training-data map file (label lines,
   *  then values lines with voxel coordinates; the first two values are the
   *  image and overlay values, the word after " ;" the description). Lines
   *  without voxel coordinates are skipped with a message; prints the number
   *  of points added. */
  void
  LoadPoints(const std::string & fileName);
  /** In 2-D, shows each marker only on its own slice; in 3-D all of them. */
  void
  UpdateqelCursorMarker();

  /** Shows a box over the image (half its size, centred) that delimits the
   *  region SaveROI writes. */
  void
  EnableROIBox();
  void
  DisableROIBox();
  vtkBoxWidget *
  GetROIBox() const;
  /** Writes the image inside the ROI box (each face in the voxel nearest its
   *  centre, the region clamped to the image) as a compressed float image
   *  whose "Talvex_ROI" key, printed too, holds its first voxel and size.
   *  False, after a message, without box, for a box wholly outside the image,
   *  or when the file was not written. */
  bool
  SaveROI(const std::string & fileName);
  /** Writes the meshes of a shown model merged into one, with RGB point
   *  colours (192, 192, 192 without scalars; the mapper's table for point
   *  ids), carried into the image's frame; from copies, the shown meshes
   *  stay as they are. A model not shown writes an empty mesh. False, after a
   *  message, when the file was not written. */
  bool
  SaveModel(SceneData * data, const std::string & fileName);
  /** Exports the scene's shown polygonal actors (models, glyphs, markers,
   *  outline, tool; the slices and the volume are no polygonal actors) to
   *  <prefix>.rib, a RenderMan scene. The orientation cube stays as it was.
   *  False, after a message naming the file, when it was not written. */
  bool
  SaveRIB(const std::string & prefix);
  /** The same as SaveRIB, to the OBJ files <prefix>.obj and
   *  <prefix>.mtl. */
  bool
  SaveOBJ(const std::string & prefix);

  /** Writes the view as an RGBA PNG of the render window's size; false, after
   *  a message naming the file, when it was not written whole. */
  bool
  SaveScreenshot(const std::string & fileName);
  /** Writes the frames <base>001.png, <base>002.png, ...: 36 frames of a full
   *  turn of the camera (rotate) or one per slice of the current orientation
   *  (frame s + 1 shows slice s). False, after a message, at the first frame
   *  not written. */
  bool
  SaveMovie(const std::string & base, bool rotate);

  /** The one renderer (null before InitializeRendering). */
  vtkRenderer *
  GetRenderer() const;
  /** The point list; entry 0 is the crosshair. */
  const std::vector<PointType> &
  GetPoints() const
  {
    return m_Points;
  }
  /** The tool arrow's actor. */
  vtkActor *
  GetToolActor() const;
  vtkImageActor *
  GetSliceActor(int orientation) const;
  vtkVolume *
  GetVolume() const;
  vtkAnnotatedCubeActor *
  GetOrientationCube() const;
  vtkActor *
  GetOutlineActor() const;
  double
  GetBlendOpacity(int input) const;

protected:
  qelSliceVolumeView();
  ~qelSliceVolumeView() override;

private:
  qelSliceVolumeView(const qelSliceVolumeView &) = delete;
  void
  operator=(const qelSliceVolumeView &) = delete;

  // Copies the views' window and level into the colour maps of data type 0.
  void
  ApplyWindowLevel();
  void
  CreateDecorations();
  // SaveRIB (rib) or SaveOBJ.
  bool
  ExportScene(const std::string & prefix, bool rib);
  // Writes `target` through its private copy, which `write(file)` fills (and
  // fails when something goes wrong). False, with the reason on standard
  // error, without a rendering set up or when the write fails.
  template<class F>
  bool
  WriteView(const std::string & target, F && write);
  // Appends a point with its marker, coloured by its label.
  void
  AppendPoint(PointType point);
  // The world position under a display position (a world point pick).
  void
  PickWorldPosition(int x, int y, double position[3]);
  // Adds a point where the interactor's last event picks, or deletes the
  // point there.
  void
  AddOrDeletePointAtEvent();
  // Removes entry i (> 0) of the point list with its marker.
  void
  RemovePoint(size_t i);
  // Adds to the scene the part of a model's actor connected to a cell, in
  // the highlight colour.
  void
  HighlightConnectedPart(SceneModel * model, vtkActor * actor, vtkIdType cell);
  int
  ResolveOrientation(int orientation) const
  {
    return orientation == ImageTypeDefinitions::CurrentOrientation ? m_CurrentOrientation : orientation;
  }

  vtkSmartPointer<vtkRenderer>                    m_Renderer;
  QVTKOpenGLNativeWidget *                        m_RenderWidget{ nullptr };
  VizViewerBase *                                 m_ViewerWindow{ nullptr };
  bool                                            m_Stereo{ false };
  long                                            m_MouseMovePeriod{ 50 };
  long                                            m_LastMouseMove{ 0 };
  bool                                            m_MarkerShown{ false };
  double                                          m_DragStart[4]{ 0.0, 0.0, 0.0, 0.0 };
  QVTKInteractor *                                m_Interactor{ nullptr };
  int                                             m_CurrentOrientation{ ImageTypeDefinitions::XY };
  SceneImageView *                                m_ImageView{ nullptr };
  SceneImageView *                                m_OverlayView{ nullptr };
  vtkSmartPointer<vtkImageActor>                  m_SliceActors[3];
  vtkSmartPointer<vtkImageBlend>                  m_Blend;
  vtkSmartPointer<vtkImageMapToColors>            m_ImageColours;
  vtkSmartPointer<vtkImageMapToColors>            m_OverlayColours;
  int                                             m_RememberedSlices[3]{ 0, 0, 0 };
  vtkSmartPointer<vtkImageData>                   m_ImageData;
  vtkSmartPointer<vtkImageData>                   m_OverlayData;
  vtkSmartPointer<vtkActor>                       m_OutlineActor;
  vtkSmartPointer<vtkAnnotatedCubeActor>          m_OrientationCube;
  vtkSmartPointer<vtkOrientationMarkerWidget>     m_OrientationWidget;
  vtkSmartPointer<vtkBoxWidget>                   m_ROIBox;
  vtkSmartPointer<vtkActor>                       m_ToolActor;
  vtkSmartPointer<vtkActor2D>                     m_DescriptionLabels;
  SceneTensors *                                  m_Tensors{ nullptr };
  vtkSmartPointer<vtkActor>                       m_TensorActor;
  vtkSmartPointer<vtkCursor3D>                    m_CursorSource;
  vtkSmartPointer<vtkActor>                       m_CursorActor;
  bool                                            m_CursorMode{ false };
  bool                                            m_MousePointerShown{ true };
  int                                             m_CurrentLabel{ 0 };
  float                                           m_HighlightColour[3]{ 1.0f, 0.0f, 0.0f };
  bool                                            m_SpecialLabelBlending{ true };
  vtkSmartPointer<vtkVolume>                      m_Volume;
  bool                                            m_ThreeDMode{ false };
  std::map<SceneModel *, std::vector<vtkActor *>> m_Models;
  int                                             m_DataTypes[2]{ 0, 0 };
  std::vector<PointType>                          m_Points;
  std::function<long()>                           m_Clock;
  std::shared_ptr<qelViewerDialogs>               m_Dialogs;
};

#endif
