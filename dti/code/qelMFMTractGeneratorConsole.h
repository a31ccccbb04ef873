#ifndef qelMFMTractGeneratorConsole_h
#define qelMFMTractGeneratorConsole_h

#include "qelMFMTractGeneratorBase.h"
#include "qelTaskProgress2.h"

#include <itkCommand.h>

namespace qel
{

/** \brief Prints the report of a tract generator on the console while it
 *  lives: its lines on standard output or standard error and, when the
 *  generator shows its progress, the shared progress line over the seed
 *  voxels (prefix of two blanks, time left shown), which the lines never
 *  cut into. A generator without it runs quiet. */
class MFMTractGeneratorConsole
{
public:
  explicit MFMTractGeneratorConsole(MFMTractGeneratorBase * generator);
  ~MFMTractGeneratorConsole();
  MFMTractGeneratorConsole(const MFMTractGeneratorConsole &) = delete;
  MFMTractGeneratorConsole &
  operator=(const MFMTractGeneratorConsole &) = delete;

private:
  void
  OnEvent(const itk::Object * caller, const itk::EventObject & event);

  MFMTractGeneratorBase::Pointer                        m_Generator;
  itk::MemberCommand<MFMTractGeneratorConsole>::Pointer m_Command;
  unsigned long                                         m_Tag{ 0 };
  TaskProgress2                                         m_Progress{ 0, true };
};

} // namespace qel

#endif
