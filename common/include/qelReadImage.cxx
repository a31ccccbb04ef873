/*
 * Refuses image files that do not fit the wanted image and converts scalar voxels from the file's
 * component type to another. The fit check needs only a header that has already been read: the
 * reason comes back as text, empty for a fit, and the checking variant throws that text. The
 * conversion picks both types at run time through two nested `ForComponentType` calls, and relies
 * on the caller having set the IO region.
 */
#include "qelReadImage.h"

#include <sstream>

namespace qel
{

namespace detail
{

bool
IsScalarComponentType(itk::IOComponentEnum c)
{
  return ForComponentType(c, [](auto) { return true; });
}

bool
ReadConvertedScalars(itk::ImageIOBase * io, itk::IOComponentEnum to, void * out, size_t count)
{
  return ForComponentType(io->GetComponentType(),
                          [&](auto fromTag)
                          {
                            using From = typename decltype(fromTag)::type;
                            // The read sits inside the inner call, so an unsupported `to` type
                            // leaves the file's voxels unread.
                            return ForComponentType(
                              to,
                              [&](auto toTag)
                              {
                                using To = typename decltype(toTag)::type;
                                HugePageAllocator<From> allocator;
                                // The allocator needs the element count again to free the buffer,
                                // so the deleter carries it; the buffer is released even if `Read`
                                // throws.
                                const auto release = [&allocator, count](From * p) { allocator.deallocate(p, count); };
                                std::unique_ptr<From[], decltype(release)> file(allocator.allocate(count), release);
                                io->Read(file.get());
                                const From * in = file.get();
                                To *         result = static_cast<To *>(out);
                                for (size_t i = 0; i < count; ++i)
                                {
                                  result[i] = static_cast<To>(in[i]);
                                }
                                return true;
                              });
                          });
}

} // namespace detail

std::string
ImageFileFitError(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                  unsigned int components, const std::string & role)
{
  std::ostringstream why;
  if (role.empty())
  {
    why << fileName;
  }
  else
  {
    why << "The " << role << " <" << fileName << ">";
  }
  const unsigned int fileDimension = io.GetNumberOfDimensions();
  if (io.GetNumberOfComponents() > components)
  {
    why << " holds " << io.GetNumberOfComponents() << " components per voxel; ";
    if (components == 1)
    {
      why << "a scalar image is expected.";
    }
    else
    {
      why << "at most " << components << " are expected.";
    }
    return why.str();
  }
  // Must precede the loop below, which starts at `dimension` and would accept a file of fewer
  // dimensions.
  if (fileDimension < dimension)
  {
    why << " is a " << fileDimension << "-D image; " << dimension << " dimensions are expected.";
    return why.str();
  }
  // Extra dimensions pass only at size 1: for 3 expected dimensions, 64x64x30x1 fits and
  // 64x64x30x2 is refused.
  for (unsigned int d = dimension; d < fileDimension; ++d)
  {
    if (io.GetDimensions(d) > 1)
    {
      why << " is a " << fileDimension << "-D image; at most " << dimension << " dimensions are expected.";
      return why.str();
    }
  }
  return std::string();
}

void
CheckImageFileFits(const itk::ImageIOBase & io, const std::string & fileName, unsigned int dimension,
                   unsigned int components, const std::string & role)
{
  const std::string why = ImageFileFitError(io, fileName, dimension, components, role);
  if (!why.empty())
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, why, ITK_LOCATION);
  }
}

} // namespace qel
