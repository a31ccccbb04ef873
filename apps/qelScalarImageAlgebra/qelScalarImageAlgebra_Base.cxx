#include "qelScalarImageAlgebra.h"
#include "qelScalarImageIO.h"
#include "qelTaskProgress2.h"

#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptString>
#include <QScriptValue>

#include <iomanip>
#include <iostream>
#include <sstream>

namespace qel
{

/** The script engine of a run, its compiled program and the handles of the
 *  global variables: v1 ... vN, vi, vj, vk. */
struct qelScalarImageAlgebra_Base::Engine
{
  QScriptEngine              Scripts;
  QString                    Text;
  QScriptProgram             Program;
  std::vector<QScriptString> Values;
  QScriptString              I;
  QScriptString              J;
  QScriptString              K;
};

qelScalarImageAlgebra_Base::qelScalarImageAlgebra_Base() = default;

qelScalarImageAlgebra_Base::~qelScalarImageAlgebra_Base() = default;

bool
qelScalarImageAlgebra_Base::TestScript()
{
  m_Engine = std::make_unique<Engine>();
  Engine & e = *m_Engine;
  e.Text = QString::fromLatin1(m_Script.c_str());
  for (std::size_t k = 1; k <= m_InputFileNames.size(); ++k)
  {
    e.Values.push_back(e.Scripts.toStringHandle(QString("v%1").arg(k)));
  }
  e.I = e.Scripts.toStringHandle(QStringLiteral("vi"));
  e.J = e.Scripts.toStringHandle(QStringLiteral("vj"));
  e.K = e.Scripts.toStringHandle(QStringLiteral("vk"));

  QScriptValue global = e.Scripts.globalObject();
  for (const QScriptString & v : e.Values)
  {
    global.setProperty(v, QScriptValue(1));
  }
  global.setProperty(e.I, QScriptValue(0));
  global.setProperty(e.J, QScriptValue(0));
  global.setProperty(e.K, QScriptValue(0));
  // Only a Number passes, NaN and infinities included: a Boolean, a string,
  // undefined or an error (an unknown variable, a syntax error) fails.
  const QScriptValue result = e.Scripts.evaluate(e.Text, QString(), 1);
  if (!result.isNumber())
  {
    std::cout << "Syntax error in the script:" << std::endl << " " << m_Script << std::endl;
    return false;
  }
  e.Program = QScriptProgram(e.Text, QString(), 1);
  return true;
}

void
qelScalarImageAlgebra_Base::ReadInputs()
{
  m_Inputs.clear();
  for (const std::string & name : m_InputFileNames)
  {
    if (!m_Silent)
    {
      std::cout << "- Read <" << name << ">... " << std::endl;
    }
    InputImageType::Pointer image = ReadImageWithoutLoss<InputImageType>(name);
    // Voxels are paired by their place in the grid: another size would pair
    // voxels of different places.
    if (!m_Inputs.empty())
    {
      const auto first = m_Inputs.front()->GetLargestPossibleRegion().GetSize();
      const auto size = image->GetLargestPossibleRegion().GetSize();
      if (size != first)
      {
        std::ostringstream why;
        why << name << " has " << size << " voxels, " << m_InputFileNames.front() << " " << first
            << ": the inputs must have one size.";
        throw itk::ExceptionObject(__FILE__, __LINE__, why.str(), ITK_LOCATION);
      }
    }
    m_Inputs.push_back(image);
  }
}

const qelScalarImageAlgebra_Base::InputImageType *
qelScalarImageAlgebra_Base::GetFirstInput() const
{
  return m_Inputs.front();
}

double
qelScalarImageAlgebra_Base::ComputeVoxels(const std::function<void(std::size_t, double)> & store)
{
  Engine &     e = *m_Engine;
  QScriptValue global = e.Scripts.globalObject();

  // The inputs are whole files of one size: their buffers hold the voxels in
  // index order.
  const InputImageType::RegionType region = m_Inputs.front()->GetBufferedRegion();
  const auto                       start = region.GetIndex();
  const auto                       size = region.GetSize();
  std::vector<const double *>      values;
  for (const auto & image : m_Inputs)
  {
    values.push_back(image->GetBufferPointer());
  }

  if (!m_Silent)
  {
    std::cout << "- Compute " << m_Script << std::endl;
  }
  const std::size_t count = region.GetNumberOfPixels();
  TaskProgress2     progress(count, true);
  progress.SetSilent(m_Silent);
  progress.SetLinePrefix("  ");
  progress.SetShowEstimatedRemainingTime(true);
  progress.StartProgress();

  double      sum = 0.0;
  std::size_t n = 0;
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        // Every variable is set at every voxel: a script that changes one
        // sees it reset at the next.
        for (std::size_t k = 0; k < values.size(); ++k)
        {
          global.setProperty(e.Values[k], QScriptValue(values[k][n]));
        }
        global.setProperty(e.I, QScriptValue(static_cast<int>(start[0] + x)));
        global.setProperty(e.J, QScriptValue(static_cast<int>(start[1] + y)));
        global.setProperty(e.K, QScriptValue(static_cast<int>(start[2] + z)));
        // An exception thrown by the script is its result: an error object
        // converts to NaN.
        const double result = e.Scripts.evaluate(e.Program).toNumber();
        store(n, result);
        progress.IncrementProgress();
        sum += result;
      }
    }
  }
  return sum;
}

void
qelScalarImageAlgebra_Base::ReportWrite() const
{
  if (!m_Silent)
  {
    std::cout << "- Write the result in <" << m_OutputFileName << ">... " << std::endl;
  }
}

void
qelScalarImageAlgebra_Base::ReportSum(double sum) const
{
  if (!m_Sum)
  {
    return;
  }
  std::ostringstream text;
  text << std::setprecision(8) << sum;
  if (m_Silent)
  {
    std::cout << text.str() << std::endl;
  }
  else
  {
    std::cout << "- Sum over all voxels: " << text.str() << std::endl;
  }
}

} // namespace qel
