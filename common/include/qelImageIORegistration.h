#ifndef qelImageIORegistration_h
#define qelImageIORegistration_h

#include <itkImageIOBase.h>
#include <itkObjectFactoryBase.h>

#include <string>

namespace qel
{

/** Registers the image file format factories in a fixed order,
 *  NIfTI first: NIfTI, NRRD, GIPL, HDF5, JPEG, GDCM, BMP, LSM, PNG, TIFF, VTK,
 *  Stimulate, BioRad, MetaImage, MRC, GE4, GE5. ITK's automatic
 *  registration is off in this project, so a reader or writer chooses among
 *  exactly these, in this order. Calling it again does nothing.
 *
 *  Each format is a module (qelImageFormatModule.h), loaded when the format
 *  is first asked for: programs do not pay at start-up for libraries (the
 *  DICOM dictionary, HDF5 and its network stack) that a run does not touch.
 *  The NIfTI and NRRD formats check a header's geometry before ITK
 *  reads it (qelImageHeaderCheck.h), whichever way a program reads.
 *  ITK's own way of finding a format (every registered format's IO
 *  created, then asked in order) still works, but loads every format;
 *  CreateImageIO below finds the same IO and loads formats only up to it. */
void
RegisterImageIOFactories();

/** The image IO that ITK's readers and writers would choose for a
 *  file: the first IO, in the order of the registered factories, that can
 *  read it (ReadMode) or write it (WriteMode); null when none can. Formats
 *  after the one chosen are not loaded. */
itk::ImageIOBase::Pointer
CreateImageIO(const std::string & fileName, itk::IOFileModeEnum mode);

/** Registers ITK's transform file formats: MATLAB, HDF5 and text.
 *  Calling it again does nothing. (Its own unit: only programs that call it
 *  link the transform formats.) The HDF5 format is a module, with the HDF5
 *  library and the network and encryption libraries it needs, loaded only
 *  when a file is HDF5: when a file to read carries the HDF5 signature, or a
 *  file to write has one of the format's extensions. */
void
RegisterTransformIOFactories();

/** Gives a reader the IO that CreateImageIO chooses for its file name (set
 *  the name first). Where none can read the file, the reader is left to
 *  ITK's own search, which reports the failure in its usual words. */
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
