#ifndef SceneData_h
#define SceneData_h

#include "ImageTypeDefinitions.h"

#include <itkDiffusionTensor3D.h>
#include <itkImage.h>
#include <itkRGBPixel.h>
#include <vtkSmartPointer.h>

#include <QString>

#include <memory>

class vtkActor;
class vtkImageData;
class vtkLookupTable;
class vtkMatrix4x4;
class vtkPolyData;
class vtkScalarsToColors;
class vtkTensorGlyph;

/** \brief A scene item of the viewer application: an image, a colour image,
 *  a model or a tensor image. Items are told apart by their dynamic type. */
class SceneData
{
public:
  explicit SceneData(const QString & name)
    : m_Name(name)
  {
  }
  virtual ~SceneData() = default;
  SceneData(const SceneData &) = delete;
  SceneData &
  operator=(const SceneData &) = delete;

  /** The item's display name. */
  virtual QString
  GetName() const
  {
    return m_Name;
  }

private:
  QString m_Name;
};

/** \brief How an image item is shown: its voxels as a vtkImageData, its
 *  colouring (data type, colour table, window and level) and the pose of the
 *  models drawn over it.
 *
 *  The vtkImageData keeps the file's voxel indices: voxel i lies at
 *  origin + i * spacing there, with the origin Dᵀ·o of the image's direction
 *  D and origin o. A point p of physical space is therefore shown at Dᵀ·p:
 *  the pose's rotation is Dᵀ and its translation 0. */
class SceneImageView
{
public:
  using FloatImageType = itk::Image<float, 3>;

  /** A view of `image` (kept alive by the view) for the item `owner`. */
  SceneImageView(SceneData * owner, vtkImageData * image, int dataType, const itk::Matrix<double, 3, 3> & direction);
  ~SceneImageView();

  vtkImageData *
  GetVTKImageData() const;
  SceneData *
  GetData() const
  {
    return m_Owner;
  }

  int
  GetDataType() const
  {
    return m_DataType;
  }
  void
  SetDataType(int type);
  int
  GetLUTType() const
  {
    return m_LUTType;
  }
  void
  SetLUTType(int type);

  /** The colour table of the image: a grey ramp over the window, or label
   *  colours (label L: hue ((30 L) mod 360)/360, full saturation and value).
   *  `zeroOpacity` is the opacity of the value 0 (0.0: transparent). */
  vtkScalarsToColors *
  GetLookupTable(double zeroOpacity);

  double
  GetWindow() const
  {
    return m_Window;
  }
  double
  GetLevel() const
  {
    return m_Level;
  }
  double
  GetInitialWindow() const
  {
    return m_InitialWindow;
  }
  double
  GetInitialLevel() const
  {
    return m_InitialLevel;
  }
  void
  SetWindow(double window);
  void
  SetLevel(double level);

  /** The pose of models drawn over the image: translation T and rotation R,
   *  a model point p is shown at R (p - T) + T. */
  const double *
  GetTranslation() const
  {
    return m_Translation;
  }
  vtkMatrix4x4 *
  GetRotation() const;

  /** The voxels {x0, x1, y0, y1, z0, z1} (upper bounds exclusive) as a float
   *  image with the source's geometry; null when the region is empty or the
   *  view has no scalar voxels. */
  FloatImageType::Pointer
  ExtractROI(int region[6]) const;

  /** The scalar voxels ExtractROI reads. */
  void
  SetFloatImage(FloatImageType * image)
  {
    m_FloatImage = image;
  }

private:
  void
  UpdateGreyTable();

  SceneData *                     m_Owner;
  vtkSmartPointer<vtkImageData>   m_Image;
  int                             m_DataType;
  int                             m_LUTType;
  double                          m_Window{ 1.0 };
  double                          m_Level{ 0.5 };
  double                          m_InitialWindow{ 1.0 };
  double                          m_InitialLevel{ 0.5 };
  double                          m_Translation[3]{ 0.0, 0.0, 0.0 };
  vtkSmartPointer<vtkMatrix4x4>   m_Rotation;
  vtkSmartPointer<vtkLookupTable> m_GreyTable;
  vtkSmartPointer<vtkLookupTable> m_LabelTable;
  FloatImageType::Pointer         m_FloatImage;
};

/** \brief The colour of label `label`: hue ((30 label) mod 360)/360 with full
 *  saturation and value, the product taken as an unsigned 32-bit number. */
void
LabelColour(unsigned int label, double rgb[3]);

/** \brief An image item: the voxels of an ITK image seen by its view (no
 *  copy; the item keeps the image). */
template<class TImage>
class SceneImageItem : public SceneData
{
public:
  using ImageType = TImage;
  ~SceneImageItem() override;

  SceneImageView *
  GetSceneImageView(bool)
  {
    return m_View.get();
  }

protected:
  SceneImageItem(const QString & name, ImageType * image, int dataType);

private:
  struct Bridge;
  std::unique_ptr<Bridge>         m_Bridge;
  std::unique_ptr<SceneImageView> m_View;
};

/** \brief A scalar image item (grey values or labels), float voxels. */
class SceneImage : public SceneImageItem<itk::Image<float, 3>>
{
public:
  SceneImage(const QString & name, ImageType * image, int dataType);
};

/** \brief A colour image item (three unsigned char components). */
class SceneRGBImage : public SceneImageItem<itk::Image<itk::RGBPixel<unsigned char>, 3>>
{
public:
  SceneRGBImage(const QString & name, ImageType * image);
};

extern template class SceneImageItem<itk::Image<float, 3>>;
extern template class SceneImageItem<itk::Image<itk::RGBPixel<unsigned char>, 3>>;

/** \brief A surface or streamline model in physical coordinates. */
class SceneModel : public SceneData
{
public:
  SceneModel(const QString & name, vtkPolyData * mesh);
  ~SceneModel() override;

  vtkPolyData *
  GetPolyData() const;

  /** A new actor drawing the mesh (the caller owns the one reference), in the
   *  pose of `view` when one is given. */
  vtkActor *
  CreateNewActor(SceneImageView * view = nullptr);

private:
  vtkSmartPointer<vtkPolyData> m_Mesh;
};

/** \brief A tensor image shown as a slice of ellipsoid glyphs.
 *
 *  The glyphs of a slice lie relative to the slice's first voxel (index 0
 *  along the two in-plane axes, the slice along the third) in the frame of
 *  the image views: a glyph's centre is its voxel's offset times the spacing,
 *  its axes those of Dᵀ·T·D for the tensor T and the direction D, its size
 *  the eigenvalues scaled so that the largest tensor of the image spans 0.9 of
 *  the smallest spacing. Glyphs are coloured by their long axis (|x|, |y|,
 *  |z| as red, green, blue). */
class SceneTensors : public SceneData
{
public:
  using ImageType = itk::Image<itk::DiffusionTensor3D<float>, 3>;
  SceneTensors(const QString & name, ImageType * image);
  ~SceneTensors() override;

  /** The glyphs of the current slice; the same mesh, refilled by SetSlice. */
  vtkPolyData *
  GetVTKTensorGlyphs(SceneImageView * view = nullptr);
  void
  SetSlice(int slice, int orientation);
  int
  GetMinSlice() const
  {
    return 0;
  }
  int
  GetMaxSlice() const;
  int
  GetOrientation() const
  {
    return m_Orientation;
  }
  int
  GetSlice() const
  {
    return m_Slice;
  }

private:
  void
  BuildGlyphs();

  ImageType::Pointer           m_Image;
  int                          m_Orientation{ ImageTypeDefinitions::XY };
  int                          m_Slice{ 0 };
  double                       m_Scale{ 1.0 };
  vtkSmartPointer<vtkPolyData> m_Glyphs;
};

#endif
