// The exports of a view: the region box and the image inside it, a model's
// meshes, the scene as RenderMan and OBJ files, screenshots and movies.

#include "qelSliceVolumeView.h"

#include "SceneData.h"
#include "qelOutputFile.h"
#include "qelToolkitErrorWatch.h"
#include "qelVtkMeshIO.h"
#include "qelWriteImage.h"

#include <QVTKInteractor.h>
#include <itkMacro.h>
#include <itkMetaDataObject.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAppendPolyData.h>
#include <vtkBoxWidget.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkErrorCode.h>
#include <vtkExporter.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkOBJExporter.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRIBExporter.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace
{

// The lines an OBJ export of a renderer's shown actors holds: a vertex line
// per point of their meshes, and a face, line or point line per cell (per
// triangle of a strip). The exporter does not check its writes: a file cut
// short holds fewer.
struct ObjLines
{
  vtkIdType vertices{ 0 };
  // Face, line and point lines share one total, so the comparison does not tell which kind is
  // short.
  vtkIdType cells{ 0 };
};

// The count follows the meshes as the mappers hold them, so it has to be taken while the exported
// actors are still in the renderer. Hidden actors and actors without polygonal data add nothing.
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
      // A strip of n points makes n - 2 triangles, so 5 points add 3; the lower bound of 0 keeps a
      // degenerate strip from reducing the total.
      expected.cells += std::max<vtkIdType>(n - 2, 0);
    }
  }
  return expected;
}

// A file that cannot be opened gives zero for both counts, which differs from what any scene with
// geometry expects.
ObjLines
CountObjLines(const std::string & fileName)
{
  ObjLines      found;
  std::ifstream in(fileName, std::ios::binary);
  std::string   line;
  while (std::getline(in, line))
  {
    // The space belongs to the comparison: it keeps normals ("vn ") and texture coordinates ("vt
    // ") out of the vertex count.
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
  // The stream opens at its end, so the first position read is the file size and only the tail has
  // to be loaded.
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  const auto    size = static_cast<std::streamoff>(in.tellg());
  // A file shorter than the ending is refused here, before the subtraction below could give a
  // negative offset.
  if (!in || size < static_cast<std::streamoff>(end.size()))
  {
    return false;
  }
  in.seekg(size - static_cast<std::streamoff>(end.size()));
  std::string tail(end.size(), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  // A short read puts the stream in a failed state, so a partly filled tail does not count as a
  // match.
  return in && tail == end;
}

} // namespace

// Runs the caller's function on an output file and commits only after it returns. An ITK exception
// from any step skips the commit and becomes a message and false; other exception types pass
// through to the caller. The body is defined in this unit, so the calls have to be here too.
template<class F>
bool
qelSliceVolumeView::WriteView(const std::string & target, F && write)
{
  try
  {
    // Raised inside the try block, so a view without a renderer is reported the same way as a
    // failed write.
    if (!m_Renderer)
    {
      qel::RaiseWriteError(target, "the view has no rendering set up.");
    }
    qel::OutputFile file(target);
    write(file);
    // This has to stay the last step: it puts the finished copy in the target's place, so every
    // check of the content belongs before it.
    file.Commit();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return false;
  }
}

void
qelSliceVolumeView::EnableROIBox()
{
  if (!m_ImageData || !m_Interactor)
  {
    return;
  }
  // A second call replaces the widget, so the box starts again from its default place.
  m_ROIBox = vtkSmartPointer<vtkBoxWidget>::New();
  m_ROIBox->SetInteractor(m_Interactor);
  // The widget scales the bounds about their centre by its place factor, 0.5 by default: bounds of
  // 0 to 100 give a box from 25 to 75.
  m_ROIBox->PlaceWidget(m_ImageData->GetBounds());
  // SaveROI reads a single coordinate from each face centre, which describes the box only while
  // its faces stay parallel to the axes.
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
    // The widget is switched off while it still has its interactor, because disabling works
    // through it. Clearing the pointer afterwards makes SaveROI report that no box is shown.
    m_ROIBox->EnabledOff();
    m_ROIBox->SetInteractor(nullptr);
    m_ROIBox = nullptr;
  }
}

// Null until EnableROIBox has made a box, and again after DisableROIBox.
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
    // For axis a the two face centres are points 8 + 2a and 9 + 2a, so y uses 10 and 11. With
    // origin 0 and spacing 2, faces at 4.5 and 13.5 lie at 2.25 and 6.75 and select voxels 2 and
    // 7.
    const double low = std::floor((box->GetPoint(8 + 2 * a)[a] - origin[a]) / spacing[a] + 0.5);
    const double high = std::floor((box->GetPoint(9 + 2 * a)[a] - origin[a]) / spacing[a] + 0.5);
    // The condition is the negation of an overlap, so a NaN, for which each comparison is false,
    // is also rejected before the casts below.
    if (!(high >= extent[2 * a] && low <= extent[2 * a + 1]))
    {
      std::cerr << "Could not write " << fileName << ": the region box lies outside the image." << std::endl;
      return false;
    }
    region[2 * a] = static_cast<int>(std::max<double>(low, extent[2 * a]));
    // The upper bound is one past the last voxel: voxels 2 to 7 become the bounds 2 and 8, whose
    // difference is the size, 6.
    region[2 * a + 1] = static_cast<int>(std::min<double>(high, extent[2 * a + 1])) + 1;
  }
  std::ostringstream placement;
  placement << region[0] << " " << region[2] << " " << region[4] << " " << region[1] - region[0] << " "
            << region[3] - region[2] << " " << region[5] - region[4];
  // Printed before the voxels are extracted, so the line appears even when a later step fails.
  std::cout << placement.str() << std::endl;
  SceneImageView::FloatImageType::Pointer roi = m_ImageView->ExtractROI(region);
  if (!roi)
  {
    std::cerr << "Could not write " << fileName << ": the image has no scalar voxels there." << std::endl;
    return false;
  }
  try
  {
    // The key has to be in the dictionary before the image is written, as the writer takes its
    // metadata from there.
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

// Collects a coloured copy of each mesh of the model, appends them and undoes the view's rotation
// before writing. Data that is no SceneModel becomes a null key, normally finds no entry, and so
// follows the path of a model that is not shown.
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
      // The colour arrays are replaced below, and a shallow copy would still share the geometry
      // with the mesh on screen.
      mesh->DeepCopy(mapper->GetInput());
      vtkDataArray * scalars = mesh->GetPointData()->GetScalars();
      // The append filter keeps an attribute only when its inputs all have it, so one mesh without
      // colours would cost the others theirs. Scalars that are neither missing nor single point
      // ids go through unchanged.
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
          // Black stays in place for each point when the mapper has no lookup table of this type.
          double rgba[4] = { 0.0, 0.0, 0.0, 1.0 };
          if (table)
          {
            // The id is used directly as the table index, without the mapper's scalar range. The
            // fractions are then scaled and truncated: 0.5 becomes 127.
            table->GetTableValue(static_cast<vtkIdType>(scalars->GetTuple1(i)), rgba);
          }
          colours->SetTuple3(i, static_cast<int>(rgba[0] * 255), static_cast<int>(rgba[1] * 255),
                             static_cast<int>(rgba[2] * 255));
        }
        // Removing the array may free it, so the scalars pointer must not be used after this; the
        // colours have been filled from it by now.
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
  // With post-multiplication the steps apply in the order written, p to R^-1 (p - t) + t. For t =
  // (10, 0, 0) and a rotation of 90 degrees about z, the point (10, 5, 0) becomes (0, 5, 0), then
  // (5, 0, 0), then (15, 0, 0). Without an image view the transform stays the identity.
  transform->PostMultiply();
  if (m_ImageView)
  {
    const double * t = m_ImageView->GetTranslation();
    auto           inverse = vtkSmartPointer<vtkMatrix4x4>::New();
    // The inversion works in place, so it is done on a copy; the view's own rotation has to stay
    // as it is.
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

// Builds a temporary scene from the view's actors, lets the chosen exporter write it, and then
// checks the file's content. The checks run inside the function given to WriteView, so a file that
// fails them is not committed.
bool
qelSliceVolumeView::ExportScene(const std::string & prefix, bool rib)
{
  // Both extensions have four characters, and the function below relies on that when it cuts the
  // last four from the private path to get the prefix.
  return WriteView(prefix + (rib ? ".rib" : ".obj"),
                   [&](qel::OutputFile & file)
                   {
                     // The exporters name every file from the prefix: given the prefix of the
                     // target's private copy, they write beside it, and the other files (the
                     // materials, textures) move into place with it.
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
                     // Size, viewport, background and camera are taken over so that the exported
                     // scene is framed like the view.
                     sceneWindow->SetSize(m_Renderer->GetRenderWindow()->GetSize());
                     auto scene = vtkSmartPointer<vtkRenderer>::New();
                     sceneWindow->AddRenderer(scene);
                     scene->SetViewport(m_Renderer->GetViewport());
                     scene->SetBackground(m_Renderer->GetBackground());
                     // The camera, and the lights below, are shared with the view rather than
                     // copied; changing them here would change the view.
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
                         // The input is brought up to date first, since a pipeline that has not
                         // run yet could show no strips, or those of an older mesh.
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
                       // The qualified call bypasses virtual dispatch; a plain call would run the
                       // override of the mapper's concrete class.
                       copy->vtkPolyDataMapper::ShallowCopy(mapper);
                       copy->SetInputData(triangles->GetOutput());
                       auto proxy = vtkSmartPointer<vtkActor>::New();
                       // The shallow copy brings the original's mapper along with its properties
                       // and placement, so the new mapper has to be set after it.
                       proxy->ShallowCopy(actor);
                       proxy->SetMapper(copy);
                       scene->AddActor(proxy);
                     }
                     exporter->SetRenderWindow(sceneWindow);
                     exporter->SetActiveRenderer(scene);

                     // The result outlives the watch, so that the scene can be counted and emptied
                     // before a failure ends the function.
                     bool failed = false;
                     {
                       // The exporters report a file they cannot open only as a message.
                       qel::ToolkitErrorWatch watch(&file);
                       exporter->Write();
                       failed = watch.Failed();
                     }
                     // Counted from the temporary scene, since its cells can differ from the
                     // view's: a strip of 5 points is 3 triangles here. It has to come before the
                     // scene is emptied.
                     const ObjLines expected = rib ? ObjLines() : ExpectedObjLines(scene);
                     // The temporary scene lets go of the view's actors before any of the failures
                     // below is raised.
                     scene->RemoveAllViewProps();
                     if (failed)
                     {
                       file.Fail("the exporter reported an error.");
                     }
                     // The exporters do not check their writes: a file cut short (a full
                     // disk) is found by what it holds.
                     if (rib)
                     {
                       // These are the closing lines of a complete RIB file, so a file that stops
                       // earlier lacks them. The test comes before the rewrite below, which would
                       // otherwise pass on the shortened text.
                       if (!EndsWith(file.GetPath(), "WorldEnd\nFrameEnd\n"))
                       {
                         file.Fail("the file was cut short (is the disk full?)");
                       }
                       // The picture the scene asks the renderer for is named from the prefix:
                       // the target's, not that of the private copy.
                       std::ifstream      in(file.GetPath(), std::ios::binary);
                       std::ostringstream text;
                       text << in.rdbuf();
                       // Closed first because the next line writes to the same path.
                       in.close();
                       file.WriteText(file.Reported(text.str()));
                     }
                     else
                     {
                       const ObjLines found = CountObjLines(file.GetPath());
                       // Both totals must match exactly. A single visible cube with 8 points and 6
                       // quads needs 8 vertex lines and 6 face lines, and a surplus fails as well
                       // as a shortage.
                       if (found.vertices != expected.vertices || found.cells != expected.cells)
                       {
                         std::ostringstream reason;
                         reason << "the file holds " << found.vertices << " vertices and " << found.cells
                                << " cells of the scene's " << expected.vertices << " and " << expected.cells
                                << " (is the disk full?)";
                         file.Fail(reason.str());
                       }
                     }
                   });
}

bool
qelSliceVolumeView::SaveScreenshot(const std::string & fileName)
{
  return WriteView(fileName,
                   [&](qel::OutputFile & file)
                   {
                     auto capture = vtkSmartPointer<vtkWindowToImageFilter>::New();
                     capture->SetInputBufferTypeToRGBA();
                     // By default the filter renders the window again before it reads the pixels,
                     // so the picture shows the current state of the scene.
                     capture->SetInput(m_Renderer->GetRenderWindow());
                     capture->Modified();
                     auto writer = vtkSmartPointer<vtkPNGWriter>::New();
                     writer->SetFileName(file.GetPath().c_str());
                     writer->SetInputConnection(capture->GetOutputPort());
                     writer->Write();
                     // The writer records its errors instead of throwing, so without this question
                     // a failed write would go on to the commit.
                     if (writer->GetErrorCode() != vtkErrorCode::NoError)
                     {
                       file.Fail(vtkErrorCode::GetStringFromErrorCode(writer->GetErrorCode()));
                     }
                   });
}

// Both modes save through SaveScreenshot and stop at the first failure, leaving the frames already
// written. The camera or slice then stays where that frame put it.
bool
qelSliceVolumeView::SaveMovie(const std::string & base, bool rotate)
{
  const auto frameName = [&base](int number)
  {
    char digits[32];
    // Three digits are a minimum: 7 gives 007, while 1000 keeps its four digits.
    std::snprintf(digits, sizeof(digits), "%03d", number);
    return base + digits + ".png";
  };
  // The wait blocks the calling thread; over a full turn it adds about 3.6 seconds.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  if (rotate)
  {
    // Each frame is saved before the camera turns, so frame 1 shows the starting view and frame 36
    // the view at 350 degrees. The last turn completes 360 degrees and brings the camera back to
    // its start.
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
  // The range includes its last slice, so slices 0 to 4 give the files 001 to 005. The view is
  // left on the last slice, not on the one shown before.
  for (int s = first; s <= last; ++s)
  {
    SetSlice(s, ImageTypeDefinitions::CurrentOrientation);
    Render();
    pause();
    // Here the picture is taken after the move, unlike in the turn above, so that each file shows
    // the slice it is numbered for.
    if (!SaveScreenshot(frameName(s + 1)))
    {
      return false;
    }
  }
  return true;
}
