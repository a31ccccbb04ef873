#ifndef qelRelabelImages_hxx
#define qelRelabelImages_hxx

#include "qelClampCast.h"
#include "qelRelabelImages.h"
#include "qelScalarImageIO.h"

#include <iostream>
#include <limits>
#include <type_traits>
#include <unordered_map>

namespace qel
{
namespace detail
{

/** \brief The label table as one look-up per voxel: the output label of the
 *  last input label equal to a value (compared in double), found in a table
 *  indexed by the value for 8- and 16-bit integer pixels and in a hash map
 *  otherwise. Output labels are converted with `ClampCast`. */
template<class TPixel>
class LabelMap
{
public:
  LabelMap(const std::vector<double> & inputLabels, const std::vector<double> & outputLabels)
  {
    if constexpr (UseTable)
    {
      m_Table.resize(std::size_t(1) << (8 * sizeof(TPixel)));
    }
    for (std::size_t k = 0; k < inputLabels.size(); ++k)
    {
      const double label = inputLabels[k];
      const TPixel value = ClampCast<TPixel>(outputLabels[k]);
      if constexpr (UseTable)
      {
        // Only whole numbers within the type's range equal a voxel value.
        if (label >= Limits::lowest() && label <= Limits::max() && label == static_cast<double>(TPixel(label)))
        {
          m_Table[Slot(TPixel(label))] = Entry{ true, value };
        }
      }
      else
      {
        // NaN equals no voxel value; both zeros hash and compare alike.
        if (label == label)
        {
          m_Map[label] = value;
        }
      }
    }
  }

  /** The output label of `value`, if an input label equals it. */
  bool
  Find(TPixel value, TPixel & label) const
  {
    if constexpr (UseTable)
    {
      const Entry & entry = m_Table[Slot(value)];
      label = entry.Label;
      return entry.Matched;
    }
    else
    {
      const auto found = m_Map.find(static_cast<double>(value));
      if (found == m_Map.end())
      {
        return false;
      }
      label = found->second;
      return true;
    }
  }

private:
  using Limits = std::numeric_limits<TPixel>;
  static constexpr bool UseTable = std::is_integral<TPixel>::value && sizeof(TPixel) <= 2;

  struct Entry
  {
    bool   Matched{ false };
    TPixel Label{};
  };

  static std::size_t
  Slot(TPixel value)
  {
    return static_cast<std::size_t>(static_cast<long>(value) - static_cast<long>(Limits::lowest()));
  }

  std::vector<Entry>                 m_Table;
  std::unordered_map<double, TPixel> m_Map;
};

} // namespace detail

template<unsigned int VDimension, class TPixel>
RelabelImages<VDimension, TPixel>::RelabelImages() = default;

template<unsigned int VDimension, class TPixel>
RelabelImages<VDimension, TPixel>::~RelabelImages() = default;

template<unsigned int VDimension, class TPixel>
int
RelabelImages<VDimension, TPixel>::Execute()
{
  ReportEmptyFileNames();
  typename ImageType::Pointer image1;
  typename ImageType::Pointer output;
  try
  {
    image1 = qel::ReadImage<ImageType>(m_Input1FileName);
    // The second image is converted to the first's pixel type; it becomes the
    // output, changed in place.
    output = qel::ReadImageWithoutLoss<ImageType>(m_Input2FileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << e << std::endl;
    return 1;
  }
  if (!CheckLabelLists())
  {
    return 1;
  }
  const auto size1 = image1->GetBufferedRegion().GetSize();
  const auto size2 = output->GetBufferedRegion().GetSize();
  if (size1 != size2)
  {
    std::cerr << "The images have different sizes: " << size1 << " in " << m_Input1FileName << " and " << size2
              << " in " << m_Input2FileName << "." << std::endl;
    return 1;
  }

  // Both images are whole files of one size: their buffers hold the voxels
  // in index order, first axis fastest.
  const detail::LabelMap<TPixel> labels(m_InputLabels, m_OutputLabels);
  const TPixel                   noMatch = ClampCast<TPixel>(m_NoMatchValue);
  const TPixel *                 in = image1->GetBufferPointer();
  TPixel *                       out = output->GetBufferPointer();
  const std::size_t              count = image1->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t n = 0; n < count; ++n)
  {
    TPixel label;
    if (labels.Find(in[n], label))
    {
      out[n] = label;
    }
    else if (m_UseNoMatchValue)
    {
      out[n] = noMatch;
    }
  }

  try
  {
    qel::WriteImage(output.GetPointer(), m_OutputFileName, true);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cout << "ExceptionObject caught !" << std::endl << e << std::endl;
    return 1;
  }
  return 0;
}

} // namespace qel

#endif
