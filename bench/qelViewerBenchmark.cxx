// Slice stepping and the first picture of a new image: the viewer components
// beside a plain image actor on a window/level map, in the same run, rounds
// taking turns; then, in cursor mode, a click that adds a point and a handled
// mouse move beside a plain Render of the same view. Prints medians and
// ratios; run by viewer.py.

#include "SceneData.h"
#include "qelCommandLine.h"
#include "qelQuietViewerWindow.h"
#include "qelReadImage.h"
#include "qelSliceVolumeView.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkCamera.h>
#include <vtkFloatArray.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkPointData.h>
#include <vtkCommand.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace
{

using ImageType = itk::Image<float, 3>;
using Clock = std::chrono::steady_clock;

// Sets two on-screen windows side by side, one driven by qelSliceVolumeView and one by the plain
// VTK pipeline in Peer, and times the same work on both. Each round shows the image anew and then
// steps through its slices, first in one window and then in the other, so that slow drifts of the
// machine touch both alike. The second part drives the view alone through synthetic interactor
// events and a clock advanced by hand. Timings are collected per repetition and reduced to medians
// only when printed.
double
Seconds(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its argument by value so that sorting leaves the caller's order intact. An even count
// gives the upper of the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and yields v[2] =
// 3. The vector must not be empty.
double
Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using BenchWindow = qelQuietViewerWindow;

// The window becomes the widget's parent and deletes it, so callers keep the returned pointer no
// longer than the window. The widget gets its OpenGL context only while events are processed,
// hence the loop; it gives up after 100 passes and returns the widget either way.
QVTKOpenGLNativeWidget *
ShowWidget(QApplication & app, BenchWindow & window)
{
  auto * widget = new QVTKOpenGLNativeWidget(&window);
  widget->setFixedSize(600, 400);
  window.setCentralWidget(widget);
  window.show();
  for (int i = 0; i < 100 && !widget->isValid(); ++i)
  {
    app.processEvents(QEventLoop::AllEvents, 20);
  }
  return widget;
}

// A vtkImageData over the image's voxels with an array of its own (so that
// its value range is computed afresh), as the peer's input.
vtkSmartPointer<vtkImageData>
PeerData(ImageType * image)
{
  const auto size = image->GetLargestPossibleRegion().GetSize();
  auto       data = vtkSmartPointer<vtkImageData>::New();
  // VTK extents include both ends, so 181 voxels along an axis become 0 to 180.
  data->SetExtent(0, static_cast<int>(size[0]) - 1, 0, static_cast<int>(size[1]) - 1, 0, static_cast<int>(size[2]) - 1);
  auto array = vtkSmartPointer<vtkFloatArray>::New();
  // The final 1 tells VTK not to free the memory: the voxels are shared, not copied, and the ITK
  // image must outlive this data.
  array->SetVoidArray(image->GetBufferPointer(), static_cast<vtkIdType>(size[0] * size[1] * size[2]), 1);
  data->GetPointData()->SetScalars(array);
  return data;
}

// The plain pipeline: one image actor on a window/level map.
struct Peer
{
  // Builds renderer, colour map and actor from scratch on each call, so that every round pays the
  // full cost of a first picture, as far as the rendered frame.
  void
  Show(vtkRenderWindow * window, vtkImageData * data)
  {
    // Without this the renderers of earlier rounds would stay in the window and be drawn again
    // with each new frame.
    if (renderer)
    {
      window->RemoveRenderer(renderer);
    }
    renderer = vtkSmartPointer<vtkRenderer>::New();
    window->AddRenderer(renderer);
    double range[2];
    // The array is new in each round, so its range has to be scanned here, inside the caller's
    // timing.
    data->GetScalarRange(range);
    colours = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
    colours->SetInputData(data);
    // The window spans the full value range and the level is its middle: values from 0 to 200 give
    // window 200 and level 100.
    colours->SetWindow(range[1] - range[0]);
    colours->SetLevel((range[1] + range[0]) / 2.0);
    actor = vtkSmartPointer<vtkImageActor>::New();
    actor->GetMapper()->SetInputConnection(colours->GetOutputPort());
    // Points into the data object itself. The colour map's input keeps that object alive after the
    // caller's own pointer is gone, so SetSlice can still read it.
    extent = data->GetExtent();
    // Giving the same z index twice restricts the actor to a single slice, here the first.
    actor->SetDisplayExtent(extent[0], extent[1], extent[2], extent[3], extent[4], extent[4]);
    renderer->AddViewProp(actor);
    renderer->GetActiveCamera()->ParallelProjectionOn();
    renderer->ResetCamera();
    window->Render();
  }
  // Needs an earlier Show, which sets actor and extent. Only the z range changes; camera and
  // colour map stay as they are.
  void
  SetSlice(vtkRenderWindow * window, int s)
  {
    actor->SetDisplayExtent(extent[0], extent[1], extent[2], extent[3], s, s);
    window->Render();
  }
  vtkSmartPointer<vtkRenderer>                    renderer;
  vtkSmartPointer<vtkImageMapToWindowLevelColors> colours;
  vtkSmartPointer<vtkImageActor>                  actor;
  const int *                                     extent{ nullptr };
};

} // namespace

int
main(int argc, char ** argv)
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "image [rounds]",
                   "Times the viewer components beside a plain image actor on a window/level\n"
                   "map, in the same run, rounds taking turns: the first picture of a new image\n"
                   "and slice stepping through the volume; then, in cursor mode on slice 90 (or\n"
                   "the last), a click that adds a point and a handled mouse move beside a plain\n"
                   "render. Prints the medians and ratios with their goals; run by\n"
                   "bench/viewer.py under an X server.\n"
                   "\n"
                   "  image   three-dimensional image shown (read as float voxels)\n"
                   "  rounds  rounds of each timing (default 5)\n");
    return 0;
  }
  if (argc < 2)
  {
    std::cerr << "usage: qelViewerBenchmark image [rounds]" << std::endl;
    return 1;
  }
  // At least one round is forced, since Median cannot work on an empty vector; a count that is not
  // a number reads as 0 and becomes 1.
  const int          rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ImageType::Pointer image;
  try
  {
    image = qel::ReadImage<ImageType>(argv[1]);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << "Could not read the image " << argv[1] << ": " << e.GetDescription() << std::endl;
    return 1;
  }
  const int slices = static_cast<int>(image->GetLargestPossibleRegion().GetSize(2));

  // The default surface format has to be set before the application and its widgets exist, or
  // their contexts would not get what VTK asks for.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  BenchWindow  oursWindow, peerWindow;
  auto *       oursWidget = ShowWidget(app, oursWindow);
  auto *       peerWidget = ShowWidget(app, peerWindow);

  auto view = vtkSmartPointer<qelSliceVolumeView>::New();
  view->SetViewerWindow(&oursWindow);
  view->InitializeRendering(oursWidget);
  Peer peer;

  std::vector<double>                      oursFirst, peerFirst, oursStep, peerStep, firstRatio, stepRatio;
  std::vector<std::unique_ptr<SceneImage>> shown;
  for (int round = 0; round < rounds; ++round)
  {
    // First picture of a new image.
    auto start = Clock::now();
    // Wrapping the image in a new SceneImage is part of the timed work, though the voxels were
    // read only once, before the rounds.
    shown.push_back(std::make_unique<SceneImage>("ch2", image, ImageTypeDefinitions::ScalarData));
    view->SetScalarInput(0, shown.back().get());
    const double ours = Seconds(start);
    // Drops the oldest scene image only after the view has been given a newer one, and outside the
    // timing. The current and the previous one stay alive, as the view is handed a bare pointer.
    if (shown.size() > 2)
    {
      shown.erase(shown.begin());
    }
    auto data = PeerData(image);
    start = Clock::now();
    peer.Show(peerWidget->renderWindow(), data);
    const double theirs = Seconds(start);
    oursFirst.push_back(ours);
    peerFirst.push_back(theirs);
    // Ratios are formed within a round, from neighbouring timings, and their median is printed; it
    // may differ from the ratio of the two medians.
    firstRatio.push_back(ours / theirs);

    // Slices stepped through the whole volume.
    start = Clock::now();
    for (int s = 0; s < slices; ++s)
    {
      view->SetSlice(s, ImageTypeDefinitions::XY);
      view->Render();
    }
    // A rate, not a time: 180 slices in 0.9 s give 200 per second. So a higher step ratio favours
    // the view, while for the first picture a lower one does.
    const double oursRate = slices / Seconds(start);
    start = Clock::now();
    for (int s = 0; s < slices; ++s)
    {
      peer.SetSlice(peerWidget->renderWindow(), s);
    }
    const double peerRate = slices / Seconds(start);
    oursStep.push_back(oursRate);
    peerStep.push_back(peerRate);
    stepRatio.push_back(oursRate / peerRate);
  }
  std::cout << "first picture: ours " << 1000.0 * Median(oursFirst) << " ms, peer " << 1000.0 * Median(peerFirst)
            << " ms, ratio " << Median(firstRatio) << " (goal at most 1.5)" << std::endl;
  std::cout << "slices per second: ours " << Median(oursStep) << ", peer " << Median(peerStep) << ", ratio "
            << Median(stepRatio) << " (goal at least 1.0)" << std::endl;

  // Cursor mode on slice 90: a click that adds (or removes) the point under
  // the pointer, and a handled mouse move (the 3-D cursor and the status bar
  // follow), each beside a plain Render of the same view, taking turns.
  view->SetSlice(std::min(90, slices - 1), ImageTypeDefinitions::XY);
  view->SetCursor(true);
  // The view reads this variable through the captured reference, so time stands still for it until
  // the loop below advances it.
  long now = 0;
  view->SetClock([&now] { return now; });
  vtkRenderWindowInteractor * interactor = oursWidget->renderWindow()->GetInteractor();
  const int *                 size = oursWidget->renderWindow()->GetSize();
  // Clicks go to the middle of the window, in the render window's own pixels.
  const int                   x = size[0] / 2, y = size[1] / 2;
  std::vector<double>         render, click, move, clickRatio, moveRatio;
  std::ostringstream          printed; // the points' messages, kept off the figures
  // Everything sent to std::cout from here on lands in the string stream, until the old buffer is
  // put back.
  std::streambuf *            console = std::cout.rdbuf(printed.rdbuf());
  for (int round = 0; round < rounds; ++round)
  {
    // Twenty repetitions per round: the default 5 rounds give 100 samples of each timing.
    for (int k = 0; k < 20; ++k)
    {
      auto start = Clock::now();
      view->Render();
      const double plain = Seconds(start);

      interactor->SetEventInformation(x, y, 0, 0);
      start = Clock::now();
      // Press and release are timed together as one click. Invoking them directly on the
      // interactor runs its observers at once, without the window system's event queue.
      interactor->InvokeEvent(vtkCommand::LeftButtonPressEvent);
      interactor->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
      const double clicked = Seconds(start);

      // A period after the last: the move is handled.
      now += 100;
      // Alternates between x + 1 and x + 2, so each move ends at a position other than the click's
      // and the previous move's.
      interactor->SetEventInformation(x + 1 + k % 2, y, 0, 0);
      start = Clock::now();
      interactor->InvokeEvent(vtkCommand::MouseMoveEvent);
      const double moved = Seconds(start);

      render.push_back(plain);
      click.push_back(clicked);
      move.push_back(moved);
      clickRatio.push_back(clicked / plain);
      moveRatio.push_back(moved / plain);
    }
  }
  // Must come before the results are printed, and before the string stream goes out of scope while
  // std::cout still points at its buffer.
  std::cout.rdbuf(console);
  std::cout << "render (cursor mode, slice 90): " << 1000.0 * Median(render) << " ms" << std::endl;
  std::cout << "click to point: " << 1000.0 * Median(click) << " ms, ratio to a render " << Median(clickRatio)
            << " (goal under 25 ms)" << std::endl;
  std::cout << "handled mouse move: " << 1000.0 * Median(move) << " ms, ratio to a render " << Median(moveRatio)
            << " (goal under 25 ms)" << std::endl;
  // Lets go of the view while the scene images and the clock variable still exist; both are
  // declared after it and would otherwise be destroyed first.
  view = nullptr;
  return 0;
}
