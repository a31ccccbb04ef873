#ifndef qelSampleSet_h
#define qelSampleSet_h

#include <roaring/roaring.hh>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel
{

/** \brief A set of sample numbers, stored as a compressed bitmap: a set of a
 *  few members costs little memory and a union is a block-wise OR. */
class SampleSet
{
public:
  void
  Add(uint32_t sample)
  {
    m_Set.add(sample);
  }

  /** Adds the members of `other`. */
  void
  Unite(const SampleSet & other)
  {
    m_Set |= other.m_Set;
  }

  uint64_t
  Count() const
  {
    return m_Set.cardinality();
  }

  bool
  IsEmpty() const
  {
    return m_Set.isEmpty();
  }

  /** Calls f(sample) for every member in increasing order. */
  template<class F>
  void
  ForEach(F && f) const
  {
    using Function = std::remove_reference_t<F>;
    m_Set.iterate(
      [](uint32_t value, void * param)
      {
        (*static_cast<Function *>(param))(value);
        return true;
      },
      &f);
  }

  /** Appends the members to `out` in increasing order. */
  void
  AppendTo(std::vector<uint32_t> & out) const
  {
    const size_t n = out.size();
    out.resize(n + static_cast<size_t>(m_Set.cardinality()));
    m_Set.toUint32Array(out.data() + n);
  }

  /** Replaces the members by `count` sample numbers in increasing order.
   *  The set is built in one piece from the bitmaps' portable serialised
   *  form, so that its storage is allocated once at its final size (adding
   *  members one by one regrows it from nothing). */
  void
  Assign(const uint32_t * members, size_t count);

  /** Turns the set from `members` (its members now, in increasing order)
   *  into `next` (in increasing order). A set that does not grow is changed
   *  in place, removals first, in the storage it has; one that grows is
   *  built anew (`Assign`). */
  void
  Update(const std::vector<uint32_t> & members, const std::vector<uint32_t> & next);

  bool
  operator==(const SampleSet & other) const
  {
    return m_Set == other.m_Set;
  }

private:
  Roaring m_Set;
};

inline void
SampleSet::Assign(const uint32_t * members, size_t count)
{
  // Members group by their upper 16 bits, one container each; a group of
  // more than 4096 members is stored as a bit map, which is left to the
  // library.
  auto   lastOfGroup = [&](size_t i) { return i + 1 == count || (members[i + 1] >> 16) != (members[i] >> 16); };
  size_t groups = 0;
  for (size_t i = 0, start = 0; i < count; ++i)
  {
    if (lastOfGroup(i))
    {
      if (i + 1 - start > 4096)
      {
        Roaring set;
        set.addMany(count, members);
        m_Set = std::move(set);
        return;
      }
      ++groups;
      start = i + 1;
    }
  }
  // Little-endian: the cookie of a bitmap without run containers and the
  // number of containers; per container its key and cardinality - 1; per
  // container the byte offset of its values; then the values, 16 bits each.
  static thread_local std::vector<unsigned char> bytes;
  bytes.clear();
  auto put = [](uint32_t value, int size)
  {
    for (int b = 0; b < size; ++b)
    {
      bytes.push_back(static_cast<unsigned char>(value >> (8 * b)));
    }
  };
  put(12346, 4);
  put(static_cast<uint32_t>(groups), 4);
  for (size_t i = 0, start = 0; i < count; ++i)
  {
    if (lastOfGroup(i))
    {
      put(members[i] >> 16, 2);
      put(static_cast<uint32_t>(i - start), 2);
      start = i + 1;
    }
  }
  uint32_t offset = static_cast<uint32_t>(8 + 8 * groups);
  for (size_t i = 0, start = 0; i < count; ++i)
  {
    if (lastOfGroup(i))
    {
      put(offset, 4);
      offset += static_cast<uint32_t>(2 * (i + 1 - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i < count; ++i)
  {
    put(members[i] & 0xFFFFu, 2);
  }
  m_Set = Roaring::read(reinterpret_cast<const char *>(bytes.data()), true);
}

namespace detail
{
/** Calls f(x) for every x of the sorted `a` that the sorted `b` lacks. */
template<class F>
void
ForEachMissing(const std::vector<uint32_t> & a, const std::vector<uint32_t> & b, F f)
{
  size_t j = 0;
  for (uint32_t x : a)
  {
    while (j < b.size() && b[j] < x)
    {
      ++j;
    }
    if (j == b.size() || b[j] != x)
    {
      f(x);
    }
  }
}
} // namespace detail

inline void
SampleSet::Update(const std::vector<uint32_t> & members, const std::vector<uint32_t> & next)
{
  if (next.size() > members.size())
  {
    Assign(next.data(), next.size());
    return;
  }
  detail::ForEachMissing(members, next, [this](uint32_t m) { m_Set.remove(m); });
  detail::ForEachMissing(next, members, [this](uint32_t n) { m_Set.add(n); });
}

} // namespace qel

#endif
