#ifndef qelConvertDICOMMOSAICBase_h
#define qelConvertDICOMMOSAICBase_h

#include "qelDICOMSeriesFileNames.h"

#include <itkLightObject.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

/** \brief One converted diffusion volume, as its diffusion header lists it. */
struct DWIData
{
  std::string  fileName; // written volume file, without its directory
  unsigned int bValue{ 0 };
  std::string  gradient; // three numbers separated by single blanks
  std::string  seriesKey;
  std::string  sizes; // the three sizes in axis order
  std::string  spaceDirections;
  std::string  spaceOrigin; // empty when unknown
  std::string  sampleType;  // the volume file's NRRD sample type, empty when none
};

/** The last component of a slash-separated path; trailing slashes ignored. */
std::string
basename(const std::string & path);

/** \brief The parameters of the DICOM series converters, shared by their
 *  typed workers, and what a worker hands back: one record per written
 *  diffusion volume. */
class qelConvertDICOMMOSAICBase : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(qelConvertDICOMMOSAICBase);

  using Self = qelConvertDICOMMOSAICBase;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "qelConvertDICOMMOSAICBase";
  }

  /** Converts the series; 0 on success. */
  virtual int
  Execute() = 0;

  std::string                        m_SeriesIdentifier;
  std::string                        m_OutputSuffix;
  std::string                        m_OutputPrefix;
  std::string                        m_DicomDirectory;
  std::string                        m_SeriesRestriction;
  std::vector<std::string>           m_SeriesRestrictions;
  bool                               m_ProcessOtherData{ false };
  bool                               m_RecursiveConversion{ false };
  bool                               m_FMRI{ false };
  std::string                        m_MosaicOrientation;
  qel::DICOMSeriesFileNames::Pointer m_NameGenerator;
  DWIData                            m_CurrentDWIData;
  bool                               m_IsDWI{ false };
  std::vector<DWIData>               m_DWIDataList;

  /** The files this run has written, shared by the run's workers and its
   *  header stage, so that no output replaces an earlier one of the same run. */
  std::shared_ptr<std::set<std::string>> m_WrittenFiles{ std::make_shared<std::set<std::string>>() };

  /** Reserves `fileName` for writing. Raises itk::ExceptionObject when this
   *  run has written it already (names built from tag values can coincide). */
  void
  ClaimOutput(const std::string & fileName);

  /** The identifiers of the series to convert: `m_SeriesIdentifier` alone
   *  when set, else every series of the generator. False (with the message)
   *  when the generator holds no series. */
  bool
  SeriesToConvert(const qel::DICOMSeriesFileNames * generator, std::vector<std::string> & identifiers) const;

  /** The lines that open the conversion of a series. */
  static void
  PrintSeriesBanner(const std::string & identifier);

protected:
  qelConvertDICOMMOSAICBase() = default;
  ~qelConvertDICOMMOSAICBase() override = default;
};

#endif
