/*
 * Turns ITK images, meshes and tensor images into VTK objects that can be drawn in one frame,
 * where voxel axes run along the coordinate axes. An image item wraps its voxels through a bridge,
 * moves the origin to Dᵀ·o and hands the result to a SceneImageView, which holds window, level and
 * colour tables. A model stays in physical coordinates and takes the view's rotation when it makes
 * an actor. A tensor item fixes one glyph scale in its constructor, then refills a single mesh on
 * each SetSlice.
 */
#include "SceneData.h"

#include "qelVtkImageBridge.h"

#include <itkExtractImageFilter.h>
#include <itkSymmetricEigenAnalysis.h>
#include <vtkActor.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkSphereSource.h>
#include <vtkTensorGlyph.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>

namespace
{

// The voxel extent and the origin Dᵀ·o of an image in the views' frame.
template<class TImage>
void
PlaceInViewFrame(vtkImageData * data, const TImage * image)
{
  const auto & d = image->GetDirection();
  const auto & o = image->GetOrigin();
  double       origin[3];
  for (unsigned int c = 0; c < 3; ++c)
  {
    // Column c of D is row c of Dᵀ. With D = diag(-1, -1, 1) and o = (10, 20, 30) the origin
    // becomes (-10, -20, 30).
    origin[c] = d[0][c] * o[0] + d[1][c] * o[1] + d[2][c] * o[2];
  }
  data->SetOrigin(origin);
}

constexpr int labelTableSize = 256;

} // namespace

void
LabelColour(unsigned int label, double rgb[3])
{
  // Hues step by 30 degrees, so twelve labels differ and then the colours repeat: label 13 gives
  // 390 mod 360 = 30, the same as label 1.
  const unsigned int hue = (label * 30u) % 360u;
  vtkMath::HSVToRGB(hue / 360.0, 1.0, 1.0, &rgb[0], &rgb[1], &rgb[2]);
}

SceneImageView::SceneImageView(SceneData * owner, vtkImageData * image, int dataType,
                               const itk::Matrix<double, 3, 3> & direction)
  : m_Owner(owner)
  , m_Image(image)
  , m_DataType(dataType)
  , m_LUTType(dataType == ImageTypeDefinitions::LabelData ? ImageTypeDefinitions::LabelLUT
                                                          : ImageTypeDefinitions::GreyLUT)
  , m_Rotation(vtkSmartPointer<vtkMatrix4x4>::New())
{
  // The value range sets the first window and level.
  double range[2] = { 0.0, 1.0 };
  // Without an image the range stays 0 to 1, giving window 1 and level 0.5. Only component 0 is
  // measured, which for a colour image is red.
  if (image)
  {
    image->GetPointData()->GetScalars()->GetRange(range, 0);
  }
  m_InitialWindow = range[1] - range[0];
  m_InitialLevel = (range[1] + range[0]) / 2.0;
  m_Window = m_InitialWindow;
  m_Level = m_InitialLevel;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
    {
      // The swapped indices store Dᵀ. The matrix starts as the identity, so its fourth row and
      // column need no setting.
      m_Rotation->SetElement(r, c, direction[c][r]);
    }
  }
}

SceneImageView::~SceneImageView() = default;

vtkImageData *
SceneImageView::GetVTKImageData() const
{
  return m_Image;
}

vtkMatrix4x4 *
SceneImageView::GetRotation() const
{
  return m_Rotation;
}

void
SceneImageView::SetDataType(int type)
{
  m_DataType = type;
}

void
SceneImageView::SetLUTType(int type)
{
  m_LUTType = type;
}

void
SceneImageView::SetWindow(double window)
{
  m_Window = window;
  UpdateGreyTable();
}

void
SceneImageView::SetLevel(double level)
{
  m_Level = level;
  UpdateGreyTable();
}

void
SceneImageView::UpdateGreyTable()
{
  // The table exists only after the first grey GetLookupTable call, which comes back here; until
  // then the values are just stored. The absolute value keeps the range ascending: window -100 at
  // level 50 gives 0 to 100, as window 100 does.
  if (m_GreyTable)
  {
    const double half = std::fabs(m_Window) / 2.0;
    m_GreyTable->SetTableRange(m_Level - half, m_Level + half);
  }
}

// Each table is made on first use and then kept, so callers share it: the latest zeroOpacity holds
// for everyone who has the pointer. The view keeps ownership.
vtkScalarsToColors *
SceneImageView::GetLookupTable(double zeroOpacity)
{
  if (m_LUTType == ImageTypeDefinitions::LabelLUT)
  {
    if (!m_LabelTable)
    {
      m_LabelTable = vtkSmartPointer<vtkLookupTable>::New();
      m_LabelTable->SetNumberOfTableValues(labelTableSize);
      // Entry k covers [k - 0.5, k + 0.5): label k takes entry k.
      m_LabelTable->SetTableRange(-0.5, labelTableSize - 0.5);
      for (int k = 0; k < labelTableSize; ++k)
      {
        double rgb[3];
        LabelColour(static_cast<unsigned int>(k), rgb);
        m_LabelTable->SetTableValue(k, rgb[0], rgb[1], rgb[2], 1.0);
      }
    }
    double rgba[4];
    m_LabelTable->GetTableValue(0, rgba);
    m_LabelTable->SetTableValue(0, rgba[0], rgba[1], rgba[2], zeroOpacity);
    return m_LabelTable;
  }
  if (!m_GreyTable)
  {
    m_GreyTable = vtkSmartPointer<vtkLookupTable>::New();
    m_GreyTable->SetNumberOfTableValues(256);
    m_GreyTable->SetHueRange(0.0, 0.0);
    m_GreyTable->SetSaturationRange(0.0, 0.0);
    m_GreyTable->SetValueRange(0.0, 1.0);
    m_GreyTable->SetRampToLinear();
    m_GreyTable->Build();
    UpdateGreyTable();
  }
  double rgba[4];
  m_GreyTable->GetTableValue(0, rgba);
  m_GreyTable->SetTableValue(0, rgba[0], rgba[1], rgba[2], zeroOpacity);
  return m_GreyTable;
}

SceneImageView::FloatImageType::Pointer
SceneImageView::ExtractROI(int region[6]) const
{
  if (!m_FloatImage)
  {
    return nullptr;
  }
  const auto                 whole = m_FloatImage->GetLargestPossibleRegion();
  FloatImageType::RegionType roi;
  for (unsigned int a = 0; a < 3; ++a)
  {
    // Clamps the half-open range to the image. With 100 voxels from index 0, {90, 120} becomes 90
    // to 100, ten voxels, while {100, 120} leaves first = last = 100 and returns null.
    const long first = std::max<long>(region[2 * a], whole.GetIndex(a));
    const long last = std::min<long>(region[2 * a + 1], whole.GetIndex(a) + static_cast<long>(whole.GetSize(a)));
    if (last <= first)
    {
      return nullptr;
    }
    roi.SetIndex(a, first);
    roi.SetSize(a, static_cast<itk::SizeValueType>(last - first));
  }
  auto extract = itk::ExtractImageFilter<FloatImageType, FloatImageType>::New();
  extract->SetInput(m_FloatImage);
  extract->SetExtractionRegion(roi);
  extract->SetDirectionCollapseToIdentity();
  extract->Update();
  FloatImageType::Pointer out = extract->GetOutput();
  // Cuts the result loose from the filter, which goes away on return.
  out->DisconnectPipeline();
  return out;
}

template<class TImage>
struct SceneImageItem<TImage>::Bridge
{
  explicit Bridge(const TImage * image)
    : bridge(image)
  {
  }
  qel::VtkImageBridge<TImage> bridge;
};

template<class TImage>
SceneImageItem<TImage>::SceneImageItem(const QString & name, ImageType * image, int dataType)
  : SceneData(name)
  , m_Bridge(std::make_unique<Bridge>(image))
{
  PlaceInViewFrame(m_Bridge->bridge.GetOutput(), image);
  m_View = std::make_unique<SceneImageView>(this, m_Bridge->bridge.GetOutput(), dataType, image->GetDirection());
}

// Defaulted here, where Bridge is complete, as unique_ptr needs that to delete it. m_View is
// declared after m_Bridge and so is destroyed first, before the bridge whose output it shows.
template<class TImage>
SceneImageItem<TImage>::~SceneImageItem() = default;

template class SceneImageItem<itk::Image<float, 3>>;
template class SceneImageItem<itk::Image<itk::RGBPixel<unsigned char>, 3>>;

SceneImage::SceneImage(const QString & name, ImageType * image, int dataType)
  : SceneImageItem(name, image, dataType)
{
  GetSceneImageView(true)->SetFloatImage(image);
}

SceneRGBImage::SceneRGBImage(const QString & name, ImageType * image)
  : SceneImageItem(name, image, ImageTypeDefinitions::ColourData)
{
}

SceneModel::SceneModel(const QString & name, vtkPolyData * mesh)
  : SceneData(name)
  , m_Mesh(mesh)
{
}

SceneModel::~SceneModel() = default;

vtkPolyData *
SceneModel::GetPolyData() const
{
  return m_Mesh;
}

vtkActor *
SceneModel::CreateNewActor(SceneImageView * view)
{
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(m_Mesh);
  vtkActor * actor = vtkActor::New();
  actor->SetMapper(mapper);
  if (view)
  {
    // R (p - T) + T as one matrix.
    auto         pose = vtkSmartPointer<vtkMatrix4x4>::New();
    const auto * t = view->GetTranslation();
    // A copy, since the translation column is written below and the view's own matrix must stay a
    // pure rotation.
    pose->DeepCopy(view->GetRotation());
    for (int r = 0; r < 3; ++r)
    {
      // R (p - T) + T equals R p + (T - R T), so the last column is T - R T. For a quarter turn
      // about z taking x to y and T = (1, 0, 0), R T is (0, 1, 0) and the column is (1, -1, 0).
      double shift = t[r];
      for (int c = 0; c < 3; ++c)
      {
        shift -= pose->GetElement(r, c) * t[c];
      }
      pose->SetElement(r, 3, shift);
    }
    actor->SetUserMatrix(pose);
  }
  return actor;
}

SceneTensors::SceneTensors(const QString & name, ImageType * image)
  : SceneData(name)
  , m_Image(image)
  , m_Glyphs(vtkSmartPointer<vtkPolyData>::New())
{
  // The largest eigenvalue of the image sets the glyph scale.
  double                                     largest = 0.0;
  const ImageType::PixelType *               p = image->GetBufferPointer();
  const size_t                               n = image->GetBufferedRegion().GetNumberOfPixels();
  ImageType::PixelType::EigenValuesArrayType eigen;
  for (size_t i = 0; i < n; ++i)
  {
    p[i].ComputeEigenValues(eigen);
    largest =
      std::max({ largest, std::fabs(double(eigen[0])), std::fabs(double(eigen[1])), std::fabs(double(eigen[2])) });
  }
  const auto & s = image->GetSpacing();
  const double smallest = std::min({ s[0], s[1], s[2] });
  // Spacing (2, 2, 3) and a largest eigenvalue of 0.003 give 0.9 * 2 / 0.003 = 600, so the longest
  // glyph axis is 0.003 * 600 = 1.8. An all-zero image would divide by zero and takes 1.0 instead.
  m_Scale = largest > 0.0 ? 0.9 * smallest / largest : 1.0;
  BuildGlyphs();
}

SceneTensors::~SceneTensors() = default;

int
SceneTensors::GetMaxSlice() const
{
  // The axis the slices are stacked along: z for XY, x for YZ, y for XZ. BuildGlyphs repeats this
  // rule, and the two must change together.
  const int axis = m_Orientation == ImageTypeDefinitions::XY ? 2 : (m_Orientation == ImageTypeDefinitions::YZ ? 0 : 1);
  return static_cast<int>(m_Image->GetLargestPossibleRegion().GetSize(axis)) - 1;
}

vtkPolyData *
SceneTensors::GetVTKTensorGlyphs(SceneImageView *)
{
  return m_Glyphs;
}

void
SceneTensors::SetSlice(int slice, int orientation)
{
  // CurrentOrientation and values outside the enum keep the orientation in use. The slice is
  // stored unclamped; BuildGlyphs empties the mesh when it is out of range.
  if (orientation >= ImageTypeDefinitions::XY && orientation <= ImageTypeDefinitions::XZ)
  {
    m_Orientation = orientation;
  }
  m_Slice = slice;
  BuildGlyphs();
}

void
SceneTensors::BuildGlyphs()
{
  const auto   size = m_Image->GetLargestPossibleRegion().GetSize();
  const auto   start = m_Image->GetLargestPossibleRegion().GetIndex();
  const auto & s = m_Image->GetSpacing();
  const auto & d = m_Image->GetDirection();
  const int axis = m_Orientation == ImageTypeDefinitions::XY ? 2 : (m_Orientation == ImageTypeDefinitions::YZ ? 0 : 1);

  auto points = vtkSmartPointer<vtkPoints>::New();
  auto tensors = vtkSmartPointer<vtkDoubleArray>::New();
  tensors->SetNumberOfComponents(9);
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetNumberOfComponents(3);
  colours->SetName("colours");

  if (m_Slice >= 0 && m_Slice < static_cast<int>(size[axis]))
  {
    ImageType::IndexType index;
    index[axis] = start[axis] + m_Slice;
    const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    for (itk::SizeValueType u = 0; u < size[a1]; ++u)
    {
      for (itk::SizeValueType v = 0; v < size[a2]; ++v)
      {
        index[a1] = start[a1] + static_cast<long>(u);
        index[a2] = start[a2] + static_cast<long>(v);
        const auto & t = m_Image->GetPixel(index);
        double       m[3][3];
        for (int r = 0; r < 3; ++r)
        {
          for (int c = 0; c < 3; ++c)
          {
            m[r][c] = t(r, c);
          }
        }
        // A zero tensor has no axes to draw. It is skipped before any of the three arrays grows,
        // so point, tensor and colour g belong to the same voxel.
        if (m[0][0] == 0.0 && m[1][1] == 0.0 && m[2][2] == 0.0 && m[0][1] == 0.0 && m[0][2] == 0.0 && m[1][2] == 0.0)
        {
          continue;
        }
        // Dᵀ T D: the tensor in the views' frame.
        double v9[9];
        for (int r = 0; r < 3; ++r)
        {
          for (int c = 0; c < 3; ++c)
          {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
            {
              for (int l = 0; l < 3; ++l)
              {
                sum += d[k][r] * m[k][l] * d[l][c];
              }
            }
            v9[3 * r + c] = sum;
          }
        }
        double position[3];
        for (int k = 0; k < 3; ++k)
        {
          position[k] = k == axis ? 0.0 : static_cast<double>(index[k] - start[k]) * s[k];
        }
        points->InsertNextPoint(position);
        tensors->InsertNextTuple(v9);
        // The long axis as colour.
        double   rows[3][3] = { { v9[0], v9[1], v9[2] }, { v9[3], v9[4], v9[5] }, { v9[6], v9[7], v9[8] } };
        double   values[3], vectors[3][3];
        double * rp[3] = { rows[0], rows[1], rows[2] };
        double * vp[3] = { vectors[0], vectors[1], vectors[2] };
        // Jacobi overwrites its input, hence the copy in rows, and returns unit eigenvectors as
        // columns, largest eigenvalue first; column 0 is thus the long axis.
        vtkMath::Jacobi(rp, values, vp);
        unsigned char rgb[3];
        for (int k = 0; k < 3; ++k)
        {
          // An eigenvector's sign is arbitrary, so magnitudes are used: (0.6, -0.8, 0) gives (153,
          // 204, 0). The minimum guards the cast against a component rounded above 1.
          rgb[k] = static_cast<unsigned char>(std::min(255.0, 255.0 * std::fabs(vectors[k][0])));
        }
        colours->InsertNextTypedTuple(rgb);
      }
    }
  }
  if (points->GetNumberOfPoints() == 0)
  {
    // A slice outside the image or without tensors: no glyphs.
    m_Glyphs->Initialize();
    m_Glyphs->Modified();
    return;
  }
  auto input = vtkSmartPointer<vtkPolyData>::New();
  input->SetPoints(points);
  input->GetPointData()->SetTensors(tensors);

  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetThetaResolution(12);
  sphere->SetPhiResolution(8);
  sphere->SetRadius(0.5);
  auto glyph = vtkSmartPointer<vtkTensorGlyph>::New();
  glyph->SetInputData(input);
  glyph->SetSourceConnection(sphere->GetOutputPort());
  // The filter computes eigenvectors for the glyph axes and eigenvalues for their lengths; the
  // sphere's diameter of 1 makes an axis eigenvalue times m_Scale long. Clamping is off because
  // m_Scale already bounds the largest glyph.
  glyph->ExtractEigenvaluesOn();
  glyph->ColorGlyphsOff();
  glyph->ClampScalingOff();
  glyph->SetScaleFactor(m_Scale);
  glyph->Update();

  vtkPolyData * out = glyph->GetOutput();
  // Every glyph has the sphere's points: glyph g holds points
  // [g * n, (g + 1) * n).
  const vtkIdType glyphs = points->GetNumberOfPoints();
  auto            pointColours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  pointColours->SetNumberOfComponents(3);
  pointColours->SetName("colours");
  if (glyphs > 0)
  {
    // This sphere has 2 poles and 6 rings of 12, so 74 points. Three glyphs make 222, and point
    // 150 takes colour 150 / 74 = 2.
    const vtkIdType perGlyph = out->GetNumberOfPoints() / glyphs;
    pointColours->SetNumberOfTuples(out->GetNumberOfPoints());
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
    {
      pointColours->SetTuple(i, colours->GetTuple(std::min(glyphs - 1, i / perGlyph)));
    }
  }
  // Refills the object that callers already hold from GetVTKTensorGlyphs. The colours go in after
  // the copy, which replaces the point data.
  m_Glyphs->ShallowCopy(out);
  m_Glyphs->GetPointData()->SetScalars(pointColours);
  m_Glyphs->Modified();
}
