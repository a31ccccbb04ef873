#include "qelTractSelection.h"

#include <itkMacro.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <new>

#include <sys/mman.h>

namespace qel
{
namespace tract
{

namespace
{

constexpr long long   kSmallestLabel = std::numeric_limits<short>::min();
constexpr long long   kLargestLabel = std::numeric_limits<short>::max();
constexpr std::size_t kLabelSlots = 65536;

bool
isBlank(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The list with repeats dropped, first occurrences in their order.
std::vector<long long>
withoutRepeats(const std::vector<long long> & labels)
{
  std::vector<long long> result;
  for (const long long label : labels)
  {
    if (std::find(result.begin(), result.end(), label) == result.end())
    {
      result.push_back(label);
    }
  }
  return result;
}

// Points the slot of each 16-bit label of `labels` to its entry.
template<class F>
void
enterLabels(const std::vector<long long> & labels, F && slotOf)
{
  for (std::size_t k = 0; k < labels.size(); ++k)
  {
    if (labels[k] >= kSmallestLabel && labels[k] <= kLargestLabel)
    {
      slotOf(static_cast<std::size_t>(labels[k] - kSmallestLabel)) = static_cast<std::int32_t>(k);
    }
  }
}

} // namespace

std::vector<long long>
ParseLabelList(const std::string & text, const std::string & optionName)
{
  std::vector<long long> labels;
  const char *           position = text.c_str();
  const char * const     end = position + text.size();
  while (position != end && isBlank(*position))
  {
    ++position;
  }
  while (position != end)
  {
    char * numberEnd = nullptr;
    errno = 0;
    const long long value = std::strtoll(position, &numberEnd, 10);
    // A number must end at a blank or at the end of the text.
    if (numberEnd == position || (numberEnd != end && !isBlank(*numberEnd)))
    {
      throw itk::ExceptionObject(__FILE__, __LINE__,
                                 "The label list of option " + optionName + " (\"" + text +
                                   "\") holds text that is no integer label.");
    }
    labels.push_back(value);
    position = numberEnd;
    while (position != end && isBlank(*position))
    {
      ++position;
    }
  }
  return labels;
}

StreamlineSelector::StreamlineSelector(const LabelImageType * roi, const SelectionRules & rules)
  : m_Grid(roi)
  , m_ROI(roi)
  , m_Labels(roi->GetBufferPointer())
  , m_Rules(rules)
  , m_EntriesOfLabel(kLabelSlots)
{
  m_Rules.Touch = withoutRepeats(rules.Touch);
  m_Rules.DontTouch = withoutRepeats(rules.DontTouch);
  m_Rules.Endpoint = withoutRepeats(rules.Endpoint);
  m_Rules.Startpoint = withoutRepeats(rules.Startpoint);
  enterLabels(m_Rules.Touch, [this](std::size_t slot) -> std::int32_t & { return m_EntriesOfLabel[slot].Touch; });
  enterLabels(m_Rules.DontTouch,
              [this](std::size_t slot) -> std::int32_t & { return m_EntriesOfLabel[slot].DontTouch; });
  enterLabels(m_Rules.Endpoint, [this](std::size_t slot) -> std::int32_t & { return m_EntriesOfLabel[slot].Endpoint; });
  enterLabels(m_Rules.Startpoint,
              [this](std::size_t slot) -> std::int32_t & { return m_EntriesOfLabel[slot].Startpoint; });
  m_TouchMarks.resize(m_Rules.Touch.size());
  m_EndpointMarks.resize(m_Rules.Endpoint.size());
}

bool
StreamlineSelector::PassesLengthBounds(vtkIdType numberOfPoints) const
{
  return numberOfPoints >= static_cast<vtkIdType>(m_Rules.MinimumLength) &&
         (m_Rules.MaximumLength == 0 || numberOfPoints < static_cast<vtkIdType>(m_Rules.MaximumLength));
}

void
StreamlineSelector::FindVoxels(const Streamlines & streamlines, vtkIdType cell)
{
  const vtkIdType   n = streamlines.GetNumberOfPoints(cell);
  const vtkIdType * ids = streamlines.GetPointIds(cell);
  m_Voxels.resize(static_cast<std::size_t>(n));
  double p[3];
  for (vtkIdType j = 0; j < n; ++j)
  {
    streamlines.GetPoint(ids[j], p);
    m_Voxels[j] = m_Grid.GetOffset(p);
  }
}

bool
StreamlineSelector::PassesLabelRules()
{
  std::fill(m_TouchMarks.begin(), m_TouchMarks.end(), 0);
  std::fill(m_EndpointMarks.begin(), m_EndpointMarks.end(), 0);
  std::size_t     touched = 0;
  std::size_t     endpointsMet = 0;
  bool            startFlag = false;
  bool            endFlag = false;
  bool            startpointMet = false;
  const bool      ends = !m_Rules.Endpoint.empty() || !m_Rules.Startpoint.empty();
  const auto      n = static_cast<vtkIdType>(m_Voxels.size());
  const vtkIdType window = static_cast<vtkIdType>(m_Rules.EndDistance);
  const vtkIdType endWindowStart = n - 1 - window;
  for (vtkIdType j = 0; j < n; ++j)
  {
    const itk::OffsetValueType offset = m_Voxels[j];
    if (offset < 0)
    {
      continue;
    }
    const Entries & entries = m_EntriesOfLabel[static_cast<std::size_t>(m_Labels[offset] - kSmallestLabel)];
    if (entries.DontTouch >= 0)
    {
      return false;
    }
    if (entries.Touch >= 0 && !m_TouchMarks[entries.Touch])
    {
      m_TouchMarks[entries.Touch] = 1;
      ++touched;
    }
    if (!ends)
    {
      continue;
    }
    const bool inStartWindow = j <= window;
    const bool inEndWindow = j >= endWindowStart;
    if (!inStartWindow && !inEndWindow)
    {
      continue;
    }
    if (entries.Endpoint >= 0)
    {
      if (!m_EndpointMarks[entries.Endpoint])
      {
        m_EndpointMarks[entries.Endpoint] = 1;
        ++endpointsMet;
      }
      startFlag = startFlag || inStartWindow;
      endFlag = endFlag || inEndWindow;
    }
    startpointMet = startpointMet || entries.Startpoint >= 0;
  }
  return touched == m_Rules.Touch.size() &&
         (m_Rules.Endpoint.empty() || (startFlag && endFlag && endpointsMet == m_Rules.Endpoint.size())) &&
         (m_Rules.Startpoint.empty() || startpointMet);
}

void
StreamlineSelector::AddEntries(DensityImageType * counts) const
{
  float * const buffer = counts->GetBufferPointer();
  // Outside the grid is a place of its own: leaving and coming back is an
  // entry.
  itk::OffsetValueType previous = -1;
  for (const itk::OffsetValueType offset : m_Voxels)
  {
    if (offset != previous)
    {
      if (offset >= 0)
      {
        buffer[offset] += 1.0f;
      }
      previous = offset;
    }
  }
}

bool
StreamlineSelector::IsSelected(const Streamlines & streamlines, vtkIdType cell)
{
  if (!PassesLengthBounds(streamlines.GetNumberOfPoints(cell)))
  {
    return false;
  }
  FindVoxels(streamlines, cell);
  return PassesLabelRules();
}

std::vector<vtkIdType>
StreamlineSelector::Select(const Streamlines & streamlines, DensityImageType * all, DensityImageType * selected)
{
  for (DensityImageType * counts : { all, selected })
  {
    if (counts && counts->GetBufferedRegion().GetNumberOfPixels() != m_Grid.GetNumberOfVoxels())
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "A density image is not on the ROI's grid.");
    }
  }
  std::vector<vtkIdType> chosen;
  for (vtkIdType cell = 0; cell < streamlines.GetNumberOfStreamlines(); ++cell)
  {
    const bool longEnough = PassesLengthBounds(streamlines.GetNumberOfPoints(cell));
    if (!longEnough && !all)
    {
      continue;
    }
    FindVoxels(streamlines, cell);
    const bool passes = longEnough && PassesLabelRules();
    if (all)
    {
      AddEntries(all);
    }
    if (passes)
    {
      if (selected)
      {
        AddEntries(selected);
      }
      chosen.push_back(cell);
    }
  }
  return chosen;
}

DensityImageType::Pointer
MakeDensityImage(const itk::ImageBase<3> * roi)
{
  auto image = DensityImageType::New();
  image->CopyInformation(roi);
  image->SetRegions(roi->GetLargestPossibleRegion());
  image->Allocate(true);
  return image;
}

namespace
{

/** \brief Points of one coordinate type merged by exact coordinates, each new
 *  point numbered in order of first insertion: the merging of
 *  vtkCleanPolyData at tolerance 0 (points compare with ==, so -0 and 0 are
 *  one point and a NaN coordinate makes a point of its own).
 *
 *  An open-addressing table sized for every insertion to be new, so that it
 *  never grows. A slot holds a point's number and 32 bits of its hash: a probe
 *  reads the coordinates only when those agree, and a new point costs one
 *  visit of the table, which Prefetch can start ahead. */
template<class T, class TId>
class ExactPointMerger
{
public:
  /** The coordinates of the points go to `coordinates`, room for
   *  `maximumNumberOfPoints`. */
  ExactPointMerger(std::size_t maximumNumberOfPoints, T * coordinates)
    : m_Coordinates(coordinates)
    , m_NumberOfSlots(std::max<std::size_t>(16, maximumNumberOfPoints + maximumNumberOfPoints / 2))
  {
    m_Slots.reset(static_cast<Slot *>(AllocateLarge(m_NumberOfSlots * sizeof(Slot))));
    std::memset(m_Slots.get(), 0xff, m_NumberOfSlots * sizeof(Slot));
  }

  void
  Prefetch(const T p[3]) const
  {
    __builtin_prefetch(&m_Slots[SlotOf(Hash(p))]);
  }

  /** The number of the point with coordinates p, new or not. */
  vtkIdType
  Insert(const T p[3])
  {
    if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))
    {
      return Append(p);
    }
    const std::uint64_t hash = Hash(p);
    const auto          tag = static_cast<std::uint32_t>(hash);
    for (std::size_t slot = SlotOf(hash);; slot = (slot + 1 == m_NumberOfSlots) ? 0 : slot + 1)
    {
      Slot & s = m_Slots[slot];
      if (s.Id == kEmpty)
      {
        s.Id = static_cast<TId>(m_NumberOfPoints);
        s.Tag = tag;
        return Append(p);
      }
      if (s.Tag == tag)
      {
        const T * q = m_Coordinates + 3 * static_cast<std::size_t>(s.Id);
        if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2])
        {
          return static_cast<vtkIdType>(s.Id);
        }
      }
    }
  }

  std::size_t
  GetNumberOfPoints() const
  {
    return m_NumberOfPoints;
  }

private:
  // All bits set: the value of a slot filled with 0xff bytes.
  static constexpr TId kEmpty = std::numeric_limits<TId>::max();
  struct Slot
  {
    TId           Id;
    std::uint32_t Tag;
  };
  struct FreeMemory
  {
    void
    operator()(Slot * slots) const
    {
      std::free(slots);
    }
  };

  vtkIdType
  Append(const T p[3])
  {
    T * q = m_Coordinates + 3 * m_NumberOfPoints;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    return static_cast<vtkIdType>(m_NumberOfPoints++);
  }

  static std::uint64_t
  Hash(const T p[3])
  {
    std::uint64_t h = 0;
    for (int i = 0; i < 3; ++i)
    {
      // +0.0 turns -0.0 into +0.0, which compares equal to it.
      const T       value = p[i] + T(0);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof(T));
      h = (h ^ bits) * 0x9e3779b97f4a7c15ULL;
      h ^= h >> 29;
    }
    return h;
  }

  // The high bits of the hash scaled to the table: any table size.
  std::size_t
  SlotOf(std::uint64_t hash) const
  {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * m_NumberOfSlots) >> 64);
  }

  T *                                 m_Coordinates;
  std::size_t                         m_NumberOfPoints{ 0 };
  std::size_t                         m_NumberOfSlots;
  std::unique_ptr<Slot[], FreeMemory> m_Slots;
};

template<class T, class TId>
vtkSmartPointer<vtkPolyData>
CleanStreamlinesOf(const Streamlines & streamlines, const std::vector<vtkIdType> & cells, const T * coordinates,
                   std::size_t numberOfIds)
{
  // How many points ahead the table is fetched.
  constexpr vtkIdType kAhead = 16;

  // The points and the lines are written where the output keeps them, sized
  // for the most there can be and cut to size at the end.
  using CoordinateArray = std::conditional_t<std::is_same<T, float>::value, vtkFloatArray, vtkDoubleArray>;
  const int      inputType = streamlines.GetPoints()->GetDataType();
  const bool     inPlace = inputType == (std::is_same<T, float>::value ? VTK_FLOAT : VTK_DOUBLE);
  std::vector<T> otherType;
  auto           coordinateArray = MakeLargeArray<CoordinateArray>(inPlace ? numberOfIds : 0, 3);
  if (!inPlace)
  {
    otherType.resize(3 * numberOfIds);
  }
  ExactPointMerger<T, TId> merger(numberOfIds, inPlace ? coordinateArray->GetPointer(0) : otherType.data());

  auto offsetArray = vtkSmartPointer<vtkIdTypeArray>::New();
  offsetArray->SetNumberOfValues(static_cast<vtkIdType>(cells.size() + 1));
  auto                   idArray = MakeLargeArray<vtkIdTypeArray>(static_cast<vtkIdType>(numberOfIds));
  vtkIdType * const      offsets = offsetArray->GetPointer(0);
  vtkIdType * const      connectivity = idArray->GetPointer(0);
  vtkIdType              numberOfLines = 0;
  vtkIdType              size = 0;
  std::vector<vtkIdType> vertexOffsets{ 0 };
  std::vector<vtkIdType> vertexIds;
  offsets[0] = 0;

  for (const vtkIdType cell : cells)
  {
    const vtkIdType   n = streamlines.GetNumberOfPoints(cell);
    const vtkIdType * ids = streamlines.GetPointIds(cell);
    const vtkIdType   first = size;
    for (vtkIdType j = 0; j < std::min(n, kAhead); ++j)
    {
      streamlines.CheckPointId(ids[j]);
      merger.Prefetch(coordinates + 3 * ids[j]);
    }
    for (vtkIdType j = 0; j < n; ++j)
    {
      if (j + kAhead < n)
      {
        streamlines.CheckPointId(ids[j + kAhead]);
        merger.Prefetch(coordinates + 3 * ids[j + kAhead]);
      }
      const vtkIdType id = merger.Insert(coordinates + 3 * ids[j]);
      if (size == first || connectivity[size - 1] != id)
      {
        connectivity[size++] = id;
      }
    }
    if (size - first > 1)
    {
      offsets[++numberOfLines] = size;
    }
    else if (size - first == 1)
    {
      vertexIds.push_back(connectivity[--size]);
      vertexOffsets.push_back(static_cast<vtkIdType>(vertexIds.size()));
    }
  }

  const auto numberOfPoints = static_cast<vtkIdType>(merger.GetNumberOfPoints());
  auto       points = vtkSmartPointer<vtkPoints>::New();
  if (inPlace)
  {
    coordinateArray->SetNumberOfTuples(numberOfPoints);
    points->SetData(coordinateArray);
  }
  else
  {
    points->SetDataType(inputType);
    points->SetNumberOfPoints(numberOfPoints);
    for (vtkIdType i = 0; i < numberOfPoints; ++i)
    {
      points->SetPoint(i, otherType[3 * i], otherType[3 * i + 1], otherType[3 * i + 2]);
    }
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->SetPoints(points);
  if (numberOfLines > 0)
  {
    offsetArray->SetNumberOfValues(numberOfLines + 1);
    idArray->SetNumberOfValues(size);
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    lines->SetData(offsetArray.Get(), idArray.Get());
    output->SetLines(lines);
  }
  if (vertexOffsets.size() > 1)
  {
    output->SetVerts(MakeCellArray(vertexOffsets, vertexIds));
  }
  return output;
}

template<class T>
vtkSmartPointer<vtkPolyData>
CleanStreamlinesOf(const Streamlines & streamlines, const std::vector<vtkIdType> & cells, const T * coordinates)
{
  std::size_t numberOfIds = 0;
  for (const vtkIdType cell : cells)
  {
    numberOfIds += static_cast<std::size_t>(streamlines.GetNumberOfPoints(cell));
  }
  // Point numbers in 32 bits while they fit: a smaller table.
  if (numberOfIds < std::numeric_limits<std::uint32_t>::max())
  {
    return CleanStreamlinesOf<T, std::uint32_t>(streamlines, cells, coordinates, numberOfIds);
  }
  return CleanStreamlinesOf<T, std::uint64_t>(streamlines, cells, coordinates, numberOfIds);
}

} // namespace

vtkSmartPointer<vtkPolyData>
CleanStreamlines(const Streamlines & streamlines, const std::vector<vtkIdType> & cells)
{
  if (const float * coordinates = streamlines.GetFloatCoordinates())
  {
    return CleanStreamlinesOf(streamlines, cells, coordinates);
  }
  return CleanStreamlinesOf(streamlines, cells, streamlines.GetDoubleCoordinates());
}

} // namespace tract
} // namespace qel
