#ifndef qelImageIORegistration_h
#define qelImageIORegistration_h

#include <itkImageIOBase.h>
#include <itkObjectFactoryBase.h>

#include <list>
#include <string>

namespace qel
{

/** Registers the image file format factories in the system's fixed order,
 *  NIfTI first: NIfTI, NRRD, GIPL, HDF5, JPEG, GDCM, BMP, LSM, PNG, TIFF, VTK,
 *  Stimulate, BioRad, MetaImage, MRC, GE4, GE5. The toolkit's automatic
 *  registration is off in this project, so a reader or writer chooses among
 *  exactly these, in this order. Calling it again does nothing.
 *
 *  A format's library is loaded when the format is first asked for: programs
 *  do not pay at start-up for libraries (the DICOM dictionary, HDF5 and its
 *  network stack) that a run does not touch. The toolkit's own way of finding
 *  a format (every registered format's IO created, then asked in order) still
 *  works, but loads every format; CreateImageIO below finds the same IO and
 *  loads formats only up to it. */
void
RegisterImageIOFactories();

/** The image IO that the toolkit's readers and writers would choose for a
 *  file: the first IO, in the order of the registered factories, that can
 *  read it (ReadMode) or write it (WriteMode); null when none can. Formats
 *  after the one chosen are not loaded. */
itk::ImageIOBase::Pointer
CreateImageIO(const std::string & fileName, itk::IOFileModeEnum mode);

/** Registers the toolkit's transform file formats: MATLAB, HDF5 and text.
 *  Calling it again does nothing. (Its own unit: only programs that call it
 *  link the transform formats.) The HDF5 library, with the network and
 *  encryption libraries it needs, is loaded only when a file is HDF5: when
 *  a file to read carries the HDF5 signature, or a file to write has one of
 *  the format's extensions. */
void
RegisterTransformIOFactories();

/** Loads a toolkit library that holds a factory (its path as configured,
 *  else the dynamic loader's search by file name), lets it register the
 *  factory named `factoryName` and takes that factory out of the list of
 *  registered ones again, so that the order of the list stays the system's.
 *  The factory lives as long as the process. Raises the toolkit's exception
 *  when the library or its factory cannot be found. Callers serialise. */
itk::ObjectFactoryBase *
LoadFactoryLibrary(const char * libraryPath, const char * factoryName);

/** The objects that a factory creates for a class name, whether or not the
 *  factory is in the list of registered ones. */
std::list<itk::LightObject::Pointer>
CreateAllFromFactory(itk::ObjectFactoryBase * factory, const char * className);

/** Gives a reader the IO that CreateImageIO chooses for its file name (set
 *  the name first). Where none can read the file, the reader is left to the
 *  toolkit's own search, which reports the failure in its usual words. */
template<class TReader>
void
SelectImageIOForReading(TReader * reader)
{
  if (itk::ImageIOBase::Pointer io = CreateImageIO(reader->GetFileName(), itk::IOFileModeEnum::ReadMode))
  {
    reader->SetImageIO(io);
  }
}

/** The same for a writer and writing. */
template<class TWriter>
void
SelectImageIOForWriting(TWriter * writer)
{
  if (itk::ImageIOBase::Pointer io = CreateImageIO(writer->GetFileName(), itk::IOFileModeEnum::WriteMode))
  {
    writer->SetImageIO(io);
  }
}

} // namespace qel

#endif
