#ifndef qelHugePages_h
#define qelHugePages_h

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace qel
{

/** Asks the system to back the whole 2 MiB pages inside a block of memory
 *  not yet touched by huge pages, so that its first use faults in a few
 *  hundred pages instead of one per 4 KiB. Blocks under 8 MiB are left alone;
 *  the advice changes no content and may be ignored by the system. */
void
AdviseHugePages(void * block, std::size_t bytes);

/** \brief A standard allocator whose large blocks get `AdviseHugePages`. */
template<class T>
struct HugePageAllocator
{
  using value_type = T;

  HugePageAllocator() = default;
  template<class U>
  HugePageAllocator(const HugePageAllocator<U> &)
  {
  }

  T *
  allocate(std::size_t n)
  {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
    {
      throw std::bad_alloc();
    }
    void * p = ::operator new(n * sizeof(T));
    AdviseHugePages(p, n * sizeof(T));
    return static_cast<T *>(p);
  }

  void
  deallocate(T * p, std::size_t)
  {
    ::operator delete(p);
  }

  template<class U>
  bool
  operator==(const HugePageAllocator<U> &) const
  {
    return true;
  }
  template<class U>
  bool
  operator!=(const HugePageAllocator<U> &) const
  {
    return false;
  }
};

/** \brief A `HugePageAllocator` that leaves elements made without arguments
 *  uninitialised (as `new T[n]` does), so that `resize` touches no page: the
 *  buffer's first writes fault its pages in, on whichever threads make them. */
template<class T>
struct UninitializedHugePageAllocator : HugePageAllocator<T>
{
  template<class U>
  struct rebind
  {
    using other = UninitializedHugePageAllocator<U>;
  };

  UninitializedHugePageAllocator() = default;
  template<class U>
  UninitializedHugePageAllocator(const UninitializedHugePageAllocator<U> &)
  {
  }

  template<class U>
  void
  construct(U * p) noexcept(std::is_nothrow_default_constructible<U>::value)
  {
    ::new (static_cast<void *>(p)) U;
  }
  template<class U, class... TArgs>
  void
  construct(U * p, TArgs &&... args)
  {
    ::new (static_cast<void *>(p)) U(std::forward<TArgs>(args)...);
  }
};

/** Allocates an image's buffer (uninitialised) with `AdviseHugePages`. */
template<class TImage>
void
AllocateWithHugePages(TImage * image)
{
  image->Allocate();
  AdviseHugePages(image->GetBufferPointer(),
                  image->GetPixelContainer()->Size() * sizeof(typename TImage::PixelContainer::Element));
}

} // namespace qel

#endif
