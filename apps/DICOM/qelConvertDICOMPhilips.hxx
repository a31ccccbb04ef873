/*
 * Converts each selected series by splitting its files into volumes and writing one output per
 * volume. Execute settles on a file name generator, lets the inherited SeriesToConvert pick the
 * series, then reads, names, describes and writes one volume after another. The shared
 * m_CurrentDWIData is refilled for each volume and copied into m_DWIDataList. The first failed
 * read or write ends the run with 1, leaving the remaining volumes unvisited.
 */
#ifndef qelConvertDICOMPhilips_hxx
#define qelConvertDICOMPhilips_hxx

#include "qelConvertDICOMPhilips.h"

#include "qelConvertedVolumeOutput.h"
#include "qelDICOMSeriesRead.h"
#include "qelNHDRFileUtils.h"
#include "qelVendorTagSeries.h"
#include "qelWriteImage.h"

#include <itkGDCMImageIO.h>

#include <iostream>

template<class TPixel, unsigned int VDimension>
int
qelConvertDICOMPhilips<TPixel, VDimension>::Execute()
{
  auto fileReader = itk::ImageFileReader<ImageType>::New();
  auto io = itk::GDCMImageIO::New();
  auto seriesReader = qel::NewSeriesReader<ImageType>(io);
  // GDCMImageIO leaves private elements out of its dictionary unless this is on, so it must come
  // before the first read.
  io->LoadPrivateTagsOn();
  fileReader->SetImageIO(io);

  // The driver's generator, configured as this worker's own would be (same
  // directory, recursion, series details and restrictions), spares a second
  // scan of the directory; the files come in the order a fresh scan gives.
  qel::DICOMSeriesFileNames::Pointer generator = m_NameGenerator;
  if (!generator)
  {
    generator = qel::DICOMSeriesFileNames::New();
    generator->SetUseSeriesDetails(true);
    generator->SetRecursive(m_RecursiveConversion);
    if (!m_SeriesRestriction.empty())
    {
      generator->AddSeriesRestriction(m_SeriesRestriction);
    }
    for (const auto & restriction : m_SeriesRestrictions)
    {
      generator->AddSeriesRestriction(restriction);
    }
    // Set last, so that recursion, series details and restrictions are already in place.
    generator->SetInputDirectory(m_DicomDirectory);
  }
  std::vector<std::string> toConvert;
  if (!this->SeriesToConvert(generator, toConvert))
  {
    return 1;
  }
  m_CurrentDWIData.sampleType = qel::NHDR_SampleTypeName<TPixel>();

  for (const std::string & identifier : toConvert)
  {
    PrintSeriesBanner(identifier);
    const auto volumes =
      qel::VendorTagSeries::SplitIntoVolumes(generator->GetFirstOrderFileNames(identifier), *generator);
    for (const auto & volume : volumes)
    {
      typename ImageType::Pointer image;
      try
      {
        image = qel::ReadSeriesFiles<ImageType>(fileReader, seriesReader, volume.second, false);
        // The readers are reused for the next volume; detaching the image keeps that read from
        // refilling it.
        image->DisconnectPipeline();
      }
      catch (const itk::ExceptionObject & e)
      {
        std::cout << e << std::endl;
        return 1;
      }
      // The dictionary is filled by the read above, so this cannot move before it. The table needs
      // at least five entries, as index 4 is used below.
      const std::vector<std::string> values = qel::VendorTagSeries::ReadTagTable(io->GetMetaDataDictionary());
      // The volume number keeps the outputs of one series apart: volume 3 with the suffix .nrrd
      // ends in _3.nrrd.
      const std::string              outputName =
        m_OutputPrefix + values[0] + values[1] + identifier + "_" + std::to_string(volume.first) + m_OutputSuffix;
      std::cout << "   Writing the image as " << std::endl << std::endl;
      std::cout << "   " << outputName << std::endl << std::endl;
      m_IsDWI = true;
      m_CurrentDWIData.seriesKey = values[4] + values[3];
      const bool listed = qel::VendorTagSeries::ReadDiffusion(volume.second.front(), *generator, m_CurrentDWIData);
      m_CurrentDWIData.fileName = basename(outputName);
      // The origin of the volume as read: its lowest slice.
      std::string origin = qel::OriginText(image->GetOrigin());
      m_CurrentDWIData.spaceOrigin = origin;
      // Drops the parentheses: "(1,2,3)" has 7 characters, and the 5 from index 1 are "1,2,3".
      std::cout << "   Origin: " << origin.substr(1, origin.size() - 2) << std::endl;
      m_CurrentDWIData.spaceDirections = qel::SpaceDirectionsText(image->GetDirection(), image->GetSpacing());
      m_CurrentDWIData.sizes = qel::SizesText(image->GetLargestPossibleRegion().GetSize());
      if (!qel::WriteConvertedVolume<ImageType>(*this, image, outputName, "second"))
      {
        return 1;
      }
      // Appended only after a successful write; a volume that is not listed still has its image
      // written.
      if (listed)
      {
        m_DWIDataList.push_back(m_CurrentDWIData);
      }
    }
  }
  return 0;
}

#endif
