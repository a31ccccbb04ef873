#ifndef qelInstantiator_h
#define qelInstantiator_h

#include "qelImageIORegistration.h"

#include <itkImageIOBase.h>
#include <itkSmartPointer.h>

#include <string>
#include <type_traits>
#include <utility>

namespace qel
{

/** \brief Probes the header of an image file and creates the typed worker of
 *  a program for the component type found.
 *
 *  `Instantiate` with a record is supplied by each program for its own tool
 *  base class (a specialisation of the member template); the dispatch over the
 *  ten scalar component types is `ForComponentType`. */
class Instantiator
{
public:
  /** What the probe found in a header. */
  struct ImageTypeInfos
  {
    std::string               ImageFileName;
    itk::IOPixelEnum          PixelType{ itk::IOPixelEnum::UNKNOWNPIXELTYPE };
    itk::IOComponentEnum      ComponentType{ itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE };
    unsigned int              NumberOfComponents{ 0 };
    itk::ImageIOBase::Pointer ImageIO;
    unsigned int              Dimension{ 0 };
  };

  /** Reads the header only. A header that cannot be read prints
   *  "ExceptionObject caught!" and the exception, then rethrows it. */
  ImageTypeInfos
  GetImageType(const std::string & fileName);

  /** Probes the file, then creates the worker of the program's tool base class
   *  TToolBase for the record; null when the program has no worker for it. */
  template<class TToolBase>
  itk::SmartPointer<TToolBase>
  Instantiate(const std::string & fileName)
  {
    return Instantiate<TToolBase>(GetImageType(fileName));
  }

  /** Supplied by each program (explicit specialisation in its own source). */
  template<class TToolBase>
  itk::SmartPointer<TToolBase>
  Instantiate(const ImageTypeInfos & infos);

  /** \brief Creates the worker TWorker<TComponent, VDimension> of a scalar
   *  image program for one component type; the pointer stays null when the
   *  probed image is no scalar image of that dimension. */
  template<template<class, unsigned int> class TWorker, class TComponent, unsigned int VDimension>
  class InstantiateScalar
  {
  public:
    using WorkerType = TWorker<TComponent, VDimension>;
    using Pointer = typename WorkerType::Pointer;

    void
    Instantiate(const ImageTypeInfos & infos)
    {
      m_Worker = nullptr;
      if (infos.PixelType == itk::IOPixelEnum::SCALAR && infos.Dimension == VDimension &&
          infos.ComponentType == itk::ImageIOBase::MapPixelType<TComponent>::CType)
      {
        m_Worker = WorkerType::New();
      }
    }

    /** Creates the worker when the probed image has VDimension dimensions,
     *  whatever its pixel kind and component type: for a program that
     *  chooses the component type itself (an output type named on the command
     *  line, say). */
    void
    InstantiateForDimension(const ImageTypeInfos & infos)
    {
      m_Worker = nullptr;
      if (infos.Dimension == VDimension)
      {
        m_Worker = WorkerType::New();
      }
    }

    Pointer
    GetWorker() const
    {
      return m_Worker;
    }

  private:
    Pointer m_Worker;
  };
};

/** Tag carrying a component type through `ForComponentType`. */
template<class T>
struct TypeTag
{
  using type = T;
};

/** Calls f(TypeTag<T>{}) with T the C++ type of the component type c: the ten
 *  types unsigned char up to double, 64-bit integers going to long and unsigned
 *  long. Returns a value-initialised result for any other component type. */
template<class F>
auto
ForComponentType(itk::IOComponentEnum c, F && f) -> decltype(f(TypeTag<unsigned char>{}))
{
  using C = itk::IOComponentEnum;
  switch (c)
  {
    case C::UCHAR:
      return f(TypeTag<unsigned char>{});
    case C::CHAR:
      return f(TypeTag<char>{});
    case C::USHORT:
      return f(TypeTag<unsigned short>{});
    case C::SHORT:
      return f(TypeTag<short>{});
    case C::UINT:
      return f(TypeTag<unsigned int>{});
    case C::INT:
      return f(TypeTag<int>{});
    case C::ULONG:
    case C::ULONGLONG:
      return f(TypeTag<unsigned long>{});
    case C::LONG:
    case C::LONGLONG:
      return f(TypeTag<long>{});
    case C::FLOAT:
      return f(TypeTag<float>{});
    case C::DOUBLE:
      return f(TypeTag<double>{});
    default:
      return decltype(f(TypeTag<unsigned char>{})){};
  }
}

/** Calls f(std::integral_constant<unsigned int, V>{}) for the value v when
 *  VMin <= v <= VMax (a dimension, a component count); returns a
 *  value-initialised result otherwise. */
template<unsigned int VMin, unsigned int VMax, class F>
auto
ForConstant(unsigned int v, F && f) -> decltype(f(std::integral_constant<unsigned int, VMin>{}))
{
  if constexpr (VMin > VMax)
  {
    return decltype(f(std::integral_constant<unsigned int, VMin>{})){};
  }
  else
  {
    if (v == VMin)
    {
      return f(std::integral_constant<unsigned int, VMin>{});
    }
    if constexpr (VMin < VMax)
    {
      return ForConstant<VMin + 1, VMax>(v, std::forward<F>(f));
    }
    else
    {
      return decltype(f(std::integral_constant<unsigned int, VMin>{})){};
    }
  }
}

/** The pixel type of the image files' component type that `ForComponentType`
 *  names T: the same, with char made signed, as the files' 8-bit signed type
 *  is on every platform. */
template<class T>
using ScalarPixelType = std::conditional_t<std::is_same<T, char>::value, signed char, T>;

/** Creates TWorker<D, T>, a tool of the program's base class TToolBase, for a
 *  scalar image of D dimensions (VMin <= D <= VMax) whose component type
 *  `ForComponentType` names (T its `ScalarPixelType`); null for any other
 *  image. */
template<class TToolBase, template<unsigned int, class> class TWorker, unsigned int VMin, unsigned int VMax>
itk::SmartPointer<TToolBase>
InstantiateScalarImage(itk::IOPixelEnum kind, itk::IOComponentEnum componentType, unsigned int dimension)
{
  using Pointer = itk::SmartPointer<TToolBase>;
  if (kind != itk::IOPixelEnum::SCALAR)
  {
    return nullptr;
  }
  return ForComponentType(componentType,
                          [dimension](auto tag) -> Pointer
                          {
                            using T = ScalarPixelType<typename decltype(tag)::type>;
                            return ForConstant<VMin, VMax>(
                              dimension,
                              [](auto d) -> Pointer { return TWorker<decltype(d)::value, T>::New().GetPointer(); });
                          });
}

/** The numeric code of a component type: 1 unsigned char,
 *  2 char, 3 unsigned short, 4 short, 5 unsigned int, 6 int, 7 unsigned long,
 *  8 long, 9 float, 10 double; 0 for anything else. */
int
ComponentTypeCode(itk::IOComponentEnum c);

/** Creates TWorker<T, 3> for a three-dimensional vector image of any of the
 *  ten component types; null for every other image type. */
template<class TToolBase, template<class, unsigned int> class TWorker>
itk::SmartPointer<TToolBase>
InstantiateVectorImage3D(const Instantiator::ImageTypeInfos & infos)
{
  if (infos.PixelType != itk::IOPixelEnum::VECTOR || infos.Dimension != 3)
  {
    return nullptr;
  }
  return ForComponentType(infos.ComponentType,
                          [](auto tag) -> itk::SmartPointer<TToolBase>
                          {
                            using T = typename decltype(tag)::type;
                            return TWorker<T, 3>::New().GetPointer();
                          });
}

} // namespace qel

/** Header probe of the programs without `qel::Instantiator`. Returns true on
 *  failure (after printing the exception), false on success. */
bool
GetImageType(std::string fileName, itk::IOPixelEnum & pixelType, itk::IOComponentEnum & componentType,
             unsigned int & numberOfComponents, itk::ImageIOBase::Pointer & imageIO, unsigned int & dimension);

bool
GetImageType(std::string fileName, itk::IOPixelEnum & pixelType, itk::IOComponentEnum & componentType,
             itk::ImageIOBase::Pointer & imageIO, unsigned int & dimension);

#endif
