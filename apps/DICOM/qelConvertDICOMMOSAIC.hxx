/*
 * Reads DICOM series and writes them as volumes, cutting mosaics back into slices. Execute loads a
 * series as one image and asks the tags of its first file how to treat it. Mosaics with several
 * frames, and fMRI mosaics, are written frame by frame inside the loop; a single-frame mosaic is
 * untiled and passed to the common tail, and other series reach the tail as read. m_CurrentDWIData
 * is one working record, filled along the way and copied into m_DWIDataList after its volume is
 * written, so filling, writing and copying must keep that order.
 */
#ifndef qelConvertDICOMMOSAIC_hxx
#define qelConvertDICOMMOSAIC_hxx

#include "qelConvertDICOMMOSAIC.h"

#include "qelConvertedVolumeOutput.h"
#include "qelDICOMSeriesRead.h"
#include "qelMosaicSeriesTags.h"
#include "qelNHDRFileUtils.h"
#include "qelWriteImage.h"

#include <itkGDCMImageIO.h>
#include <itkMetaDataObject.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qel
{

/** The volume of mosaic frame `frame`: N tiles of w x h pixels, taken row by
 *  row from a grid of t x t, stacked along the third axis, with the mosaic's
 *  spacing and direction. */
template<class TImage>
typename TImage::Pointer
UntileMosaicFrame(const TImage * mosaic, unsigned int frame, unsigned int w, unsigned int h, unsigned int t,
                  unsigned int n)
{
  const auto                  mosaicSize = mosaic->GetLargestPossibleRegion().GetSize();
  typename TImage::Pointer    volume = TImage::New();
  typename TImage::RegionType region;
  // The caller must ensure that t tiles of w by h fit in the mosaic each way and that n is at most
  // t * t, because the copy below checks no bounds.
  typename TImage::SizeType   size = { { w, h, n } };
  region.SetSize(size);
  volume->SetRegions(region);
  // The origin is not set here, since the mosaic's own origin belongs to the tiled image; the
  // caller computes the right one.
  volume->SetSpacing(mosaic->GetSpacing());
  volume->SetDirection(mosaic->GetDirection());
  volume->Allocate();
  const size_t s0 = mosaicSize[0];
  const size_t s1 = mosaicSize[1];
  const auto * in = mosaic->GetBufferPointer() + frame * s0 * s1;
  auto *       out = volume->GetBufferPointer();
  for (unsigned int k = 0; k < n; ++k)
  {
    // With t = 6, slice k = 8 is at row 1, column 2. For 64 x 64 tiles in a mosaic 384 wide, its
    // first pixel is at 64 * 384 + 2 * 64 = 24704.
    const size_t row = k / t;
    const size_t column = k % t;
    for (unsigned int y = 0; y < h; ++y)
    {
      const auto * from = in + (row * h + y) * s0 + column * w;
      std::copy(from, from + w, out + (static_cast<size_t>(k) * h + y) * w);
    }
  }
  return volume;
}

} // namespace qel

template<class TPixel, unsigned int VDimension>
int
qelConvertDICOMMOSAIC<TPixel, VDimension>::Execute()
{
  using FileReaderType = itk::ImageFileReader<ImageType>;

  auto fileReader = FileReaderType::New();
  auto io = itk::GDCMImageIO::New();
  auto seriesReader = qel::NewSeriesReader<ImageType>(io);
  // Private tags have to be switched on before the first read, or they would be absent from the
  // dictionary this IO fills.
  io->LoadPrivateTagsOn();
  fileReader->SetImageIO(io);

  std::vector<std::string> toConvert;
  if (!this->SeriesToConvert(m_NameGenerator, toConvert))
  {
    return 1;
  }
  // The sample type follows from TPixel, so it is set once and holds for every record of this
  // worker.
  m_CurrentDWIData.sampleType = qel::NHDR_SampleTypeName<TPixel>();

  for (const std::string & identifier : toConvert)
  {
    PrintSeriesBanner(identifier);
    const std::vector<std::string> names = m_NameGenerator->GetFileNames(identifier);
    // Three things decide whether the tail writes: this option as the starting value, frames
    // written in the loop, which clear it, and plain diffusion data, which sets it.
    bool                           writeSeries = m_ProcessOtherData;
    bool                           framesWritten = false;
    if (names.empty())
    {
      std::cerr << "Didn't find enough file names." << std::endl;
      // A series without files is passed over and does not make the result a failure.
      continue;
    }

    typename ImageType::Pointer image;
    try
    {
      image = qel::ReadSeriesFiles<ImageType>(fileReader, seriesReader, names, false);
      // Detaching the image lets the next series be read without touching this one, and keeps a
      // pipeline update from undoing the spacing set below.
      image->DisconnectPipeline();
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cout << e << std::endl;
      return 1;
    }

    qel::MosaicSeriesTags tags;
    tags.ReadFirstFile(names.front(), m_NameGenerator);
    const std::string outputName = tags.OutputName(m_OutputPrefix, identifier, m_OutputSuffix);
    std::cout << "   Writing the image as " << std::endl << std::endl;
    std::cout << "   " << outputName << std::endl << std::endl;

    const auto   size = image->GetLargestPossibleRegion().GetSize();
    bool         mosaic = tags.IsMosaic();
    unsigned int count = 0;
    unsigned int tiles = 0;
    unsigned int w = 0;
    unsigned int h = 0;
    if (mosaic)
    {
      count = tags.GetMosaicCount();
      // The grid is the smallest square that holds all images: 48 images give ceil(6.93) = 7 tiles
      // a side, so a 448 x 448 mosaic has tiles of 64 x 64 and one empty place.
      tiles = static_cast<unsigned int>(std::ceil(std::sqrt(static_cast<double>(count))));
      w = static_cast<unsigned int>(size[0] / tiles);
      h = static_cast<unsigned int>(size[1] / tiles);
      // A tile size of zero means the image has fewer pixels along a side than the grid has tiles;
      // the series then takes the plain path.
      if (w == 0 || h == 0)
      {
        std::cout << "   !! WARNING: a mosaic of " << count << " images does not fit in an image of " << size[0]
                  << " x " << size[1] << " pixels; the series is converted as it is." << std::endl;
        mosaic = false;
      }
    }

    // What the series tail writes, and whether its record is listed.
    typename ImageType::Pointer output = image;
    bool                        listed = true;
    try
    {
      if (mosaic)
      {
        std::cout << "   We are converting a MOSAIC image." << std::endl;
        m_IsDWI = true;
        const unsigned int frames = static_cast<unsigned int>(size[2]);
        bool               fMRI = false;
        // The image type counts only with two or more frames, whereas -f forces fMRI even for a
        // single one. Both clear m_IsDWI, so the caller lists no diffusion records.
        if (frames >= 2 && tags.GetImageType().find("FMRI") != std::string::npos)
        {
          std::cout << "   4D fMRI volume detected" << std::endl;
          fMRI = true;
          m_IsDWI = false;
        }
        else if (m_FMRI)
        {
          std::cout << "   fMRI is forced." << std::endl;
          fMRI = true;
          m_IsDWI = false;
        }
        else
        {
          std::cout << "   fMRI is off." << std::endl;
        }
        std::cout << qel::OrientationMessage(qel::ClassifyOrientation(image->GetDirection())) << std::endl;
        // The slice spacing of a mosaic's volume comes from the series'
        // attributes (its acquisitions all lie at one position), whether it
        // was read from one file or several.
        double sliceSpacing = 0.0;
        // The spacing is corrected before the space directions are formatted and the frames
        // untiled, as both take it from this image.
        if (qel::SliceSpacingOfDictionary(io->GetMetaDataDictionary(), sliceSpacing))
        {
          auto spacing = image->GetSpacing();
          spacing[2] = sliceSpacing;
          image->SetSpacing(spacing);
        }
        const itk::Size<3> volumeSize = { { w, h, count } };
        m_CurrentDWIData.sizes = qel::SizesText(volumeSize);
        m_CurrentDWIData.fileName = basename(outputName);
        tags.FirstFileDiffusion(m_CurrentDWIData);
        // A record that fails this check is left out of the list, but its volume can still be
        // written by the tail.
        listed = qel::CheckGradient(m_CurrentDWIData);
        m_CurrentDWIData.spaceDirections = qel::SpaceDirectionsText(image->GetDirection(), image->GetSpacing());

        // The mosaic's position is that of the whole tiled image, centred on
        // the volume: the first tile starts half the difference further.
        const auto &                  spacing = image->GetSpacing();
        const auto &                  direction = image->GetDirection();
        // For a 384 pixel mosaic side and 64 pixel tiles the shift is (384 - 64) / 2 = 160 pixels,
        // which the loop scales by the spacing and turns along the in-plane axes.
        const double                  dx = (static_cast<double>(size[0]) - w) / 2.0;
        const double                  dy = (static_cast<double>(size[1]) - h) / 2.0;
        typename ImageType::PointType origin = image->GetOrigin();
        for (unsigned int i = 0; i < 3; ++i)
        {
          origin[i] += dx * spacing[0] * direction[i][0] + dy * spacing[1] * direction[i][1];
        }
        // Sizes, directions and origin are shared by all frames, so they are filled in once before
        // the loop; the file name and diffusion values change per frame.
        m_CurrentDWIData.spaceOrigin = qel::OriginText(origin);

        for (unsigned int v = 0; v < frames; ++v)
        {
          typename ImageType::Pointer volume = qel::UntileMosaicFrame<ImageType>(image, v, w, h, tiles, count);
          volume->SetOrigin(origin);
          if (fMRI)
          {
            const std::string directory = qel::RemoveLastExtension(outputName);
            ::mkdir(directory.c_str(), 0777);
            char number[16];
            // Numbering starts at 1 with at least three digits, so the first frame is
            // fmri_001.nii.
            std::snprintf(number, sizeof(number), "%03u", v + 1);
            const std::string name = directory + "/fmri_" + number + ".nii";
            m_IsDWI = false;
            // Claiming before writing means a repeated name raises an exception while the earlier
            // file is still intact; the handler below then ends the conversion.
            this->ClaimOutput(name);
            qel::WriteImage<ImageType>(volume, name, false);
            writeSeries = false;
            framesWritten = true;
          }
          else if (frames > 1)
          {
            m_IsDWI = true;
            std::string outputText;
            // Frame v takes its diffusion values from file v, so names must keep the order in
            // which they were read. The call also fills outputText, which the file name needs
            // next.
            const bool  frameListed = tags.FrameDiffusion(names[v], m_CurrentDWIData, outputText, m_NameGenerator);
            const std::string frameName =
              qel::RemoveLastExtension(m_OutputPrefix + outputText + identifier + m_OutputSuffix) + std::to_string(v) +
              ".nrrd";
            std::cout << "Re-setting the file name to be : " << frameName << std::endl;
            m_CurrentDWIData.fileName = basename(frameName);
            this->ClaimOutput(frameName);
            qel::WriteImage<ImageType>(volume, frameName, false);
            if (frameListed)
            {
              // The list receives a copy, so the next frame can reuse m_CurrentDWIData.
              m_DWIDataList.push_back(m_CurrentDWIData);
            }
            writeSeries = false;
            framesWritten = true;
          }
          else
          {
            // A lone frame that is not fMRI is left to the tail, which writes it only if
            // m_ProcessOtherData was set.
            output = volume;
          }
        }
      }
      else
      {
        std::cout << "   It is not a MOSAIC image, but it could still be DTI." << std::endl;
        if (tags.PlainDiffusion(m_CurrentDWIData))
        {
          m_IsDWI = true;
          listed = qel::CheckGradient(m_CurrentDWIData);
          m_CurrentDWIData.fileName = basename(outputName);
          m_CurrentDWIData.spaceDirections = qel::SpaceDirectionsText(image->GetDirection(), image->GetSpacing());
          std::cout << qel::OrientationMessage(qel::ClassifyOrientation(image->GetDirection())) << std::endl;
          m_CurrentDWIData.sizes = qel::SizesText(size);
          m_CurrentDWIData.spaceOrigin = qel::OriginText(image->GetOrigin());
          // Plain series with diffusion data are written even when the option for other data is
          // off.
          writeSeries = true;
        }
      }
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cout << e << std::endl << "Exception in second exception handler : writing the file failed." << std::endl;
      return 1;
    }

    // The series tail: every volume is written uncompressed.
    if (!writeSeries)
    {
      if (framesWritten)
      {
        std::cout << "   Each frame is written as a volume of its own (above); the series is not written as one "
                     "file."
                  << std::endl;
      }
      else
      {
        std::cout << "   Not writing this file." << std::endl;
      }
      // Skipping the tail also skips its record; frames written in the loop have added their own.
      continue;
    }
    if (!qel::WriteConvertedVolume<ImageType>(*this, output, outputName, "first"))
    {
      return 1;
    }
    // listed is still true for a plain series without diffusion data, so that gets a record as
    // well; m_IsDWI is what tells the caller whether the records count.
    if (listed)
    {
      m_DWIDataList.push_back(m_CurrentDWIData);
    }
  }
  return 0;
}

#endif
