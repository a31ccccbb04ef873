#include "qelTractSelection.h"

#include "qelNumberText.h"

#include <itkMacro.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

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
    const char * start = position;
    int          value = 0;
    if (!qel::ReadInt(position, value) || (position != end && !isBlank(*position)))
    {
      const char * digits = start + (*start == '-' || *start == '+' ? 1 : 0);
      const bool   tooLarge = position == start && std::isdigit(static_cast<unsigned char>(*digits));
      throw itk::ExceptionObject(
        __FILE__, __LINE__,
        "The label list of option " + optionName + " (\"" + text + "\") holds " +
          (tooLarge ? "a label beyond the range of 32-bit integers." : "text that is no integer label."));
    }
    labels.push_back(value);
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
StreamlineSelector::FindVoxels(const StreamlineView & streamline)
{
  const auto n = static_cast<std::size_t>(streamline.NumberOfPoints);
  // Grown, never shrunk: no values are cleared for a streamline.
  if (m_Voxels.size() < n)
  {
    m_Voxels.resize(n);
  }
  m_NumberOfVoxels = n;
  auto find = [this, n](const auto * coordinates)
  {
    for (std::size_t j = 0; j < n; ++j)
    {
      const double p[3] = { static_cast<double>(coordinates[3 * j]), static_cast<double>(coordinates[3 * j + 1]),
                            static_cast<double>(coordinates[3 * j + 2]) };
      m_Voxels[j] = m_Grid.GetOffset(p);
    }
  };
  if (streamline.Float)
  {
    find(streamline.Float);
  }
  else if (streamline.Double)
  {
    find(streamline.Double);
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
  const auto      n = static_cast<vtkIdType>(m_NumberOfVoxels);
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
  for (std::size_t j = 0; j < m_NumberOfVoxels; ++j)
  {
    const itk::OffsetValueType offset = m_Voxels[j];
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
StreamlineSelector::IsSelected(const StreamlineView & streamline)
{
  if (!PassesLengthBounds(streamline.NumberOfPoints))
  {
    return false;
  }
  FindVoxels(streamline);
  return PassesLabelRules();
}

bool
StreamlineSelector::Consider(const StreamlineView & streamline, DensityImageType * all, DensityImageType * selected)
{
  const bool longEnough = PassesLengthBounds(streamline.NumberOfPoints);
  if (!longEnough && !all)
  {
    return false;
  }
  FindVoxels(streamline);
  const bool passes = longEnough && PassesLabelRules();
  if (all)
  {
    AddEntries(all);
  }
  if (passes && selected)
  {
    AddEntries(selected);
  }
  return passes;
}

void
StreamlineSelector::CheckGrid(const DensityImageType * image) const
{
  if (image->GetBufferedRegion().GetNumberOfPixels() != m_Grid.GetNumberOfVoxels())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "A density image is not on the ROI's grid.");
  }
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

/** \brief The points written by a cleaner, found by their coordinates: the
 *  merging of vtkCleanPolyData at tolerance 0 (points compare with ==, so -0
 *  and 0 are one point and a point with a coordinate that is no number is a
 *  point of its own), each new point numbered in order of first insertion.
 *
 *  An open-addressing table of 16-bit hash tags (0: an empty slot) and
 *  32-bit point numbers; a probe reads the tags alone, the number and the
 *  point's coordinates (from the writer) only where a tag agrees. From 2^20
 *  slots (6 MB) it grows to twice its size when four fifths are taken: the
 *  old table is dropped first and the points' hashes made again from the
 *  writer's points, so it never takes more than 15 bytes a point beyond its
 *  first 6 MB. */
template<class T>
class StreamlineCleaner::PointTable
{
public:
  explicit PointTable(TractFileWriter & writer)
    : m_Writer(writer)
  {
    Resize(kInitialSlots);
  }

  void
  Prefetch(const T p[3]) const
  {
    __builtin_prefetch(&m_Tags[SlotOf(Hash(p))]);
  }

  /** The number of the point with coordinates p, new or not. */
  vtkIdType
  Insert(const T p[3])
  {
    if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))
    {
      return Append(p);
    }
    if (m_NumberOfPoints + 1 > m_Limit)
    {
      Resize(2 * m_Tags.size());
    }
    const std::uint64_t hash = Hash(p);
    const std::uint16_t tag = TagOf(hash);
    for (std::size_t slot = SlotOf(hash);; slot = slot + 1 == m_Tags.size() ? 0 : slot + 1)
    {
      if (m_Tags[slot] == 0)
      {
        m_Tags[slot] = tag;
        m_Ids[slot] = static_cast<std::uint32_t>(m_NumberOfPoints);
        return Append(p);
      }
      if (m_Tags[slot] == tag)
      {
        T q[3];
        GetPoint(m_Ids[slot], q);
        if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2])
        {
          return m_Ids[slot];
        }
      }
    }
  }

  /** Hands the new points to the writer (before cells name them). */
  void
  Flush()
  {
    m_Writer.AddPoints(m_Pending.data(), m_Pending.size() / 3);
    m_Flushed += m_Pending.size() / 3;
    m_Pending.clear();
  }

private:
  // Six MB: most selections never grow it.
  static constexpr std::size_t kInitialSlots = std::size_t(1) << 20;

  vtkIdType
  Append(const T p[3])
  {
    if (m_NumberOfPoints >= std::numeric_limits<std::uint32_t>::max())
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "More than 2^32 - 1 points are selected.");
    }
    m_Pending.insert(m_Pending.end(), p, p + 3);
    return static_cast<vtkIdType>(m_NumberOfPoints++);
  }

  void
  GetPoint(std::size_t id, T q[3]) const
  {
    if (id >= m_Flushed)
    {
      std::copy_n(m_Pending.data() + 3 * (id - m_Flushed), 3, q);
    }
    else
    {
      m_Writer.GetPoint(static_cast<vtkIdType>(id), q);
    }
  }

  // Makes the table `slots` large and enters every point written so far.
  void
  Resize(std::size_t slots)
  {
    Flush();
    std::vector<std::uint16_t>().swap(m_Tags);
    m_Ids.reset();
    m_Tags.assign(slots, 0);
    // Read only where a tag is set: never cleared.
    m_Ids.reset(new std::uint32_t[slots]);
    m_Limit = slots / 5 * 4;
    constexpr std::size_t kChunk = 4096;
    std::vector<T>        points(3 * kChunk);
    for (std::size_t first = 0; first < m_NumberOfPoints; first += kChunk)
    {
      const std::size_t count = std::min(kChunk, m_NumberOfPoints - first);
      m_Writer.GetPoints(static_cast<vtkIdType>(first), count, points.data());
      for (std::size_t i = 0; i < count; ++i)
      {
        const T * p = points.data() + 3 * i;
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]))
        {
          continue;
        }
        const std::uint64_t hash = Hash(p);
        std::size_t         slot = SlotOf(hash);
        while (m_Tags[slot] != 0)
        {
          slot = slot + 1 == m_Tags.size() ? 0 : slot + 1;
        }
        m_Tags[slot] = TagOf(hash);
        m_Ids[slot] = static_cast<std::uint32_t>(first + i);
      }
    }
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

  // The low bits of the hash, never 0.
  static std::uint16_t
  TagOf(std::uint64_t hash)
  {
    const auto tag = static_cast<std::uint16_t>(hash);
    return tag == 0 ? 1 : tag;
  }

  // The high bits of the hash scaled to the table.
  std::size_t
  SlotOf(std::uint64_t hash) const
  {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * m_Tags.size()) >> 64);
  }

  TractFileWriter &                m_Writer;
  std::vector<std::uint16_t>       m_Tags;
  std::unique_ptr<std::uint32_t[]> m_Ids;
  std::size_t                      m_Limit{ 0 };
  std::size_t                      m_NumberOfPoints{ 0 };
  // New points not yet handed to the writer, and the number handed.
  std::vector<T> m_Pending;
  std::size_t    m_Flushed{ 0 };
};

StreamlineCleaner::StreamlineCleaner(TractFileWriter & writer)
  : m_Writer(writer)
{
}

StreamlineCleaner::~StreamlineCleaner() = default;

void
StreamlineCleaner::Add(const StreamlineView & streamline)
{
  auto clean = [this, &streamline](auto & table, const auto * coordinates)
  {
    // How many points ahead the table is fetched.
    constexpr vtkIdType kAhead = 16;
    using T = std::remove_const_t<std::remove_pointer_t<decltype(coordinates)>>;
    if (!table)
    {
      table = std::make_unique<PointTable<T>>(m_Writer);
    }
    const vtkIdType n = streamline.NumberOfPoints;
    for (vtkIdType j = 0; j < std::min(n, kAhead); ++j)
    {
      table->Prefetch(coordinates + 3 * j);
    }
    m_Ids.clear();
    for (vtkIdType j = 0; j < n; ++j)
    {
      if (j + kAhead < n)
      {
        table->Prefetch(coordinates + 3 * (j + kAhead));
      }
      const vtkIdType id = table->Insert(coordinates + 3 * j);
      if (m_Ids.empty() || m_Ids.back() != id)
      {
        m_Ids.push_back(id);
      }
    }
    table->Flush();
  };
  if (streamline.Float)
  {
    clean(m_FloatPoints, streamline.Float);
  }
  else if (streamline.Double)
  {
    clean(m_DoublePoints, streamline.Double);
  }
  else
  {
    m_Ids.clear();
  }
  if (m_Ids.size() > 1)
  {
    m_Writer.AddLine(m_Ids.data(), static_cast<vtkIdType>(m_Ids.size()));
  }
  else if (m_Ids.size() == 1)
  {
    m_Writer.AddVertex(m_Ids[0]);
  }
}

} // namespace tract
} // namespace qel
