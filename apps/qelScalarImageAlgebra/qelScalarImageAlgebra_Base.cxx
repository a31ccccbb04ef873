#include "qelHugePages.h"
#include "qelImageIORegistration.h"
#include "qelMaskedSlabSplit.h"
#include "qelScalarImageAlgebra.h"
#include "qelScalarImageIO.h"
#include "qelStoredVoxels.h"
#include "qelTaskProgress2.h"

#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptString>
#include <QScriptValue>

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <type_traits>
#include <unistd.h>

namespace qel
{

namespace
{

// The engine holds a double as its bits plus 2^48, and takes the bits from
// 0xfffe000000000000 on for its own integers and objects: a NaN whose
// payload has its two highest bits set (such as the float NaN 0xffffffff),
// or reaches them when the engine quiets or negates it, would be read as
// another value. Such NaNs are passed as the NaN of their sign without
// payload.
double
AsEngineNumber(double value)
{
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr std::uint64_t exponent = 0x7ff0000000000000ull;
  constexpr std::uint64_t mantissa = 0x000fffffffffffffull;
  constexpr std::uint64_t highPayload = 0x0006000000000000ull;
  if ((bits & exponent) == exponent && (bits & mantissa) != 0 && (bits & highPayload) == highPayload)
  {
    bits = (bits & 0x8000000000000000ull) | 0x7ff8000000000000ull;
    std::memcpy(&value, &bits, sizeof bits);
  }
  return value;
}

// Voxels of an input of component type T as the engine receives them.
template<class T>
void
LoadVoxels(const void * buffer, std::size_t first, std::size_t count, double * out)
{
  const T * in = static_cast<const T *>(buffer) + first;
  for (std::size_t i = 0; i < count; ++i)
  {
    if constexpr (std::is_floating_point<T>::value)
    {
      out[i] = AsEngineNumber(static_cast<double>(in[i]));
    }
    else
    {
      out[i] = static_cast<double>(in[i]);
    }
  }
}

// What the header of an input file says: the IO that read it, its component
// type, and whether its format's reader may run beside another (the NIfTI,
// NRRD and MetaImage readers keep no shared state); no IO and
// UNKNOWNCOMPONENTTYPE when the header cannot be read (the reader itself
// reports that). Probing also loads the format.
struct InputHeader
{
  itk::ImageIOBase::Pointer IO;
  itk::IOComponentEnum      ComponentType = itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
  bool                      ReadsBesideOthers = false;
};

InputHeader
ReadInputHeader(const std::string & fileName)
{
  RegisterImageIOFactories();
  InputHeader               header;
  itk::ImageIOBase::Pointer io = CreateImageIO(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io)
  {
    return header;
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return header;
  }
  const std::string format = io->GetNameOfClass();
  header.IO = io;
  header.ComponentType = io->GetComponentType();
  header.ReadsBesideOthers = format == "NiftiImageIO" || format == "NrrdImageIO" || format == "MetaImageIO";
  return header;
}

// The text of the input names for a message: "v1", "v1 and v2", "v1 to v5".
std::string
InputNames(std::size_t inputs)
{
  if (inputs == 1)
  {
    return "the voxel value is v1";
  }
  std::ostringstream names;
  names << "the voxel values are v1 " << (inputs == 2 ? "and" : "to") << " v" << inputs;
  return names.str();
}

// Why the result of the test evaluation refuses the script: Outcome 0 (a
// Number passes, NaN and infinities included), 1 for a script that is not
// valid (its examples follow), 2 for a valid one that throws or gives no
// number; the message says what is wrong.
struct Refusal
{
  int         Outcome = 0;
  std::string Message;
};

Refusal
JudgeTestResult(const QScriptValue & result, bool thrown, const std::string & script, std::size_t inputs)
{
  std::ostringstream message;
  if (thrown)
  {
    const QString name = result.property(QStringLiteral("name")).toString();
    if (result.isError() && name == QLatin1String("SyntaxError"))
    {
      message << "Syntax error in the script:" << std::endl << " " << script;
      return { 1, message.str() };
    }
    const QString       text = result.property(QStringLiteral("message")).toString();
    const QLatin1String unknown("Can't find variable: ");
    if (result.isError() && name == QLatin1String("ReferenceError") && text.startsWith(unknown))
    {
      message << "The script names " << text.mid(unknown.size()).toStdString()
              << ", which is not defined: " << InputNames(inputs) << ", the voxel index vi, vj, vk.";
    }
    else
    {
      message << "The script throws an exception: " << result.toString().toStdString();
    }
    return { 2, message.str() };
  }
  if (result.isNumber())
  {
    return {};
  }
  message << "The value of the script is ";
  if (result.isString())
  {
    message << "the string '" << result.toString().toStdString() << "'";
  }
  else if (result.isBool())
  {
    message << "the Boolean " << (result.toBool() ? "true" : "false");
  }
  else if (result.isUndefined())
  {
    message << "undefined";
  }
  else if (result.isNull())
  {
    message << "null";
  }
  else if (result.isFunction())
  {
    message << "a function";
  }
  else
  {
    message << "an object";
  }
  message << ", not a number";
  if (result.isBool())
  {
    message << ": a condition gives numbers as in (v1>0)?1:0";
  }
  message << ".";
  return { 2, message.str() };
}

// An arithmetic fault inside the engine (its 32-bit remainder of
// -2147483648 by -1) ends the program with a message instead of a signal.
// Nothing has been written then: the output is written after the last voxel.
extern "C" void
ReportEngineFault(int)
{
  static const char message[] = "\nThe script engine stopped on an arithmetic fault (such as the remainder "
                                "-2147483648 % -1 of two integers); nothing was written.\n";
  const ssize_t     written = ::write(STDOUT_FILENO, message, sizeof message - 1);
  static_cast<void>(written);
  ::_exit(1);
}

/** Turns an arithmetic fault of the engine into `ReportEngineFault` while it
 *  lives. */
class EngineFaultGuard
{
public:
  EngineFaultGuard()
  {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = ReportEngineFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &m_Previous);
  }
  ~EngineFaultGuard()
  {
    sigaction(SIGFPE, &m_Previous, nullptr);
  }
  EngineFaultGuard(const EngineFaultGuard &) = delete;
  EngineFaultGuard &
  operator=(const EngineFaultGuard &) = delete;

private:
  struct sigaction m_Previous;
};

} // namespace

/** The script engine of a run, its compiled program and the handles of the
 *  global variables: v1 ... vN, vi, vj, vk. */
struct qelScalarImageAlgebra_Base::Engine
{
  QScriptEngine              Scripts;
  QScriptValue               Global;
  QString                    Text;
  QScriptProgram             Program;
  std::vector<QScriptString> Values;
  QScriptString              I;
  QScriptString              J;
  QScriptString              K;
};

/** One input image in its own component type: its voxels for the engine
 *  and the expression. */
struct qelScalarImageAlgebra_Base::InputVoxels
{
  GridType::Pointer      Image;
  VoxelExpression::Input Voxels;
};

qelScalarImageAlgebra_Base::qelScalarImageAlgebra_Base() = default;

qelScalarImageAlgebra_Base::~qelScalarImageAlgebra_Base() = default;

int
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

  e.Global = e.Scripts.globalObject();
  for (const QScriptString & v : e.Values)
  {
    e.Global.setProperty(v, QScriptValue(1));
  }
  e.Global.setProperty(e.I, QScriptValue(0));
  e.Global.setProperty(e.J, QScriptValue(0));
  e.Global.setProperty(e.K, QScriptValue(0));
  QScriptValue result;
  {
    const EngineFaultGuard guard;
    result = e.Scripts.evaluate(e.Text, QString(), 1);
  }
  const Refusal refusal = JudgeTestResult(result, e.Scripts.hasUncaughtException(), m_Script, m_InputFileNames.size());
  if (refusal.Outcome != 0)
  {
    std::cout << refusal.Message << std::endl;
    return refusal.Outcome;
  }
  e.Program = QScriptProgram(e.Text, QString(), 1);
  // The same text as the engine's, which reads it as Latin-1.
  m_Expression = VoxelExpression::Compile(m_Script.c_str(), static_cast<unsigned int>(m_InputFileNames.size()));
  return 0;
}

void
qelScalarImageAlgebra_Base::ReadInputs()
{
  const std::size_t inputs = m_InputFileNames.size();
  // Each input in the component type it is stored in, its voxels mapped
  // from the file where they can be, converted voxel by voxel as the image
  // reader converts to double; another type is read as double. The headers
  // are read here, one after the other, which also loads the formats the
  // files need.
  std::vector<InputHeader> headers;
  for (const std::string & name : m_InputFileNames)
  {
    headers.push_back(ReadInputHeader(name));
  }
  const auto read = [this, &headers](std::size_t k)
  {
    const std::string & name = m_InputFileNames[k];
    const InputHeader & header = headers[k];
    if (!header.IO || header.ComponentType == itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE)
    {
      // The reader reports what is wrong with the file, or converts its
      // components to double.
      using ImageType = itk::Image<double, 3>;
      ImageType::Pointer image = ReadImageWithoutLoss<ImageType>(name);
      return InputVoxels{ image.GetPointer(), { image->GetBufferPointer(), &LoadVoxels<double> } };
    }
    const std::string error = ImageFileFitError(*header.IO, name, 3, 1);
    if (!error.empty())
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, error, ITK_LOCATION);
    }
    // The voxels as the file stores them, mapped from it where they can be:
    // they are converted to double block by block as they are computed.
    const StoredScalarImage<3> stored = ReadStoredScalarImage<3, double>(name, *header.IO);
    const VoxelExpression::LoadFunction load = ForComponentType(
      stored.ComponentType,
      [](auto tag) -> VoxelExpression::LoadFunction
      { return &LoadVoxels<ScalarPixelType<typename decltype(tag)::type>>; });
    return InputVoxels{ stored.Image, { stored.Buffer, load } };
  };
  // Voxels are paired by their place in the grid: another size would pair
  // voxels of different places.
  const auto check = [this](std::size_t k, const InputVoxels & input)
  {
    if (k == 0)
    {
      return;
    }
    const auto first = m_Inputs.front().Image->GetLargestPossibleRegion().GetSize();
    const auto size = input.Image->GetLargestPossibleRegion().GetSize();
    if (size != first)
    {
      std::ostringstream why;
      why << m_InputFileNames[k] << " has " << size << " voxels, " << m_InputFileNames.front() << " " << first
          << ": the inputs must have one size.";
      throw itk::ExceptionObject(__FILE__, __LINE__, why.str(), ITK_LOCATION);
    }
  };

  m_Inputs.clear();
  const unsigned int threads =
    static_cast<unsigned int>(std::min<std::size_t>(inputs, itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()));
  const bool side =
    std::all_of(headers.begin(), headers.end(),
                [](const InputHeader & h)
                { return h.ReadsBesideOthers && h.ComponentType != itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE; });
  if (threads <= 1 || !side)
  {
    for (std::size_t k = 0; k < inputs; ++k)
    {
      if (!m_Silent)
      {
        std::cout << "- Read <" << m_InputFileNames[k] << ">... " << std::endl;
      }
      InputVoxels input = read(k);
      check(k, input);
      m_Inputs.push_back(input);
    }
    return;
  }
  // Files whose headers were read are read side by side; failures are
  // reported in the order of the inputs.
  if (!m_Silent)
  {
    for (const std::string & name : m_InputFileNames)
    {
      std::cout << "- Read <" << name << ">... " << std::endl;
    }
  }
  std::vector<InputVoxels>        readInputs(inputs);
  std::vector<std::exception_ptr> errors(inputs);
  RunTasksInTurn(threads, static_cast<unsigned int>(inputs),
                 [&](unsigned int k, unsigned int)
                 {
                   try
                   {
                     readInputs[k] = read(k);
                   }
                   catch (...)
                   {
                     errors[k] = std::current_exception();
                   }
                 });
  for (std::size_t k = 0; k < inputs; ++k)
  {
    if (errors[k])
    {
      std::rethrow_exception(errors[k]);
    }
    check(k, readInputs[k]);
    m_Inputs.push_back(readInputs[k]);
  }
}

const qelScalarImageAlgebra_Base::GridType *
qelScalarImageAlgebra_Base::GetFirstInput() const
{
  return m_Inputs.front().Image;
}

double
qelScalarImageAlgebra_Base::ComputeVoxels(const StoreFunction & store)
{
  if (!m_Silent)
  {
    std::cout << "- Compute " << m_Script << std::endl;
  }
  const std::size_t count = m_Inputs.front().Image->GetBufferedRegion().GetNumberOfPixels();
  TaskProgress2     progress(count, true);
  progress.SetSilent(m_Silent);
  progress.SetLinePrefix("  ");
  progress.SetShowEstimatedRemainingTime(true);
  progress.StartProgress();
  return m_Expression ? ComputeWithoutEngine(store, progress) : ComputeWithEngine(store, progress);
}

double
qelScalarImageAlgebra_Base::RunEngineAt(std::size_t n, const GridType::IndexType & index)
{
  Engine & e = *m_Engine;
  // Every variable is set at every voxel: a script that changes one sees it
  // reset at the next.
  for (std::size_t k = 0; k < m_Inputs.size(); ++k)
  {
    double value;
    m_Inputs[k].Voxels.Load(m_Inputs[k].Voxels.Buffer, n, 1, &value);
    e.Global.setProperty(e.Values[k], QScriptValue(value));
  }
  e.Global.setProperty(e.I, QScriptValue(static_cast<int>(index[0])));
  e.Global.setProperty(e.J, QScriptValue(static_cast<int>(index[1])));
  e.Global.setProperty(e.K, QScriptValue(static_cast<int>(index[2])));
  // An exception thrown by the script is its result: an error object
  // converts to NaN.
  return e.Scripts.evaluate(e.Program).toNumber();
}

double
qelScalarImageAlgebra_Base::ComputeWithEngine(const StoreFunction & store, TaskProgress2 & progress)
{
  // The inputs are whole files of one size: their buffers hold the voxels in
  // index order.
  const GridType::RegionType region = m_Inputs.front().Image->GetBufferedRegion();
  const auto                 start = region.GetIndex();
  const auto                 size = region.GetSize();

  const EngineFaultGuard guard;
  double                 sum = 0.0;
  std::size_t            n = 0;
  for (std::size_t z = 0; z < size[2]; ++z)
  {
    for (std::size_t y = 0; y < size[1]; ++y)
    {
      for (std::size_t x = 0; x < size[0]; ++x, ++n)
      {
        const double result = RunEngineAt(
          n, { { start[0] + static_cast<long>(x), start[1] + static_cast<long>(y), start[2] + static_cast<long>(z) } });
        store(n, &result, 1);
        progress.IncrementProgress();
        sum += result;
      }
    }
  }
  return sum;
}

double
qelScalarImageAlgebra_Base::ComputeWithoutEngine(const StoreFunction & store, TaskProgress2 & progress)
{
  const GridType::RegionType region = m_Inputs.front().Image->GetBufferedRegion();
  const auto                 size = region.GetSize();
  const auto                 start = region.GetIndex();
  const std::size_t          count = region.GetNumberOfPixels();

  VoxelExpression &                   expression = *m_Expression;
  std::vector<VoxelExpression::Input> inputs;
  for (const InputVoxels & input : m_Inputs)
  {
    inputs.push_back(input.Voxels);
  }
  expression.SetInputs(inputs);
  expression.SetGrid({ { size[0], size[1], size[2] } }, { { start[0], start[1], start[2] } });

  // Voxels go in tasks of whole blocks, handed out in turn to the threads.
  // The sum adds the results in scan order as the engine's loop does, so
  // with --sum the voxels go in waves whose results are kept and then added.
  constexpr std::size_t                                       taskVoxels = 128 * VoxelExpression::BlockSize;
  constexpr std::size_t                                       waveVoxels = 32 * taskVoxels;
  const std::size_t                                           wave = m_Sum ? std::min(waveVoxels, count) : count;
  std::vector<double, UninitializedHugePageAllocator<double>> results(m_Sum ? wave : 0);

  const unsigned int threads = std::max(1u, itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
  std::vector<VoxelExpression::Workspace> workspaces;
  for (unsigned int t = 0; t < threads; ++t)
  {
    workspaces.push_back(expression.NewWorkspace());
  }

  double sum = 0.0;
  for (std::size_t waveStart = 0; waveStart < count; waveStart += wave)
  {
    const std::size_t waveEnd = std::min(count, waveStart + wave);
    const auto        tasks = static_cast<unsigned int>((waveEnd - waveStart + taskVoxels - 1) / taskVoxels);
    std::vector<std::vector<std::size_t>> forEngine(tasks);
    RunTasksInTurn(threads, tasks,
                   [&](unsigned int task, unsigned int unit)
                   {
                     const std::size_t first = waveStart + task * taskVoxels;
                     const std::size_t last = std::min(waveEnd, first + taskVoxels);
                     double            block[VoxelExpression::BlockSize];
                     std::uint8_t      verdicts[VoxelExpression::BlockSize];
                     for (std::size_t b = first; b < last; b += VoxelExpression::BlockSize)
                     {
                       const std::size_t n = std::min(VoxelExpression::BlockSize, last - b);
                       expression.Evaluate(workspaces[unit], b, n, block, verdicts);
                       for (std::size_t i = 0; i < n; ++i)
                       {
                         if (verdicts[i] == VoxelExpression::EngineDecides)
                         {
                           forEngine[task].push_back(b + i);
                         }
                       }
                       store(b, block, n);
                       if (m_Sum)
                       {
                         std::copy_n(block, n, results.begin() + (b - waveStart));
                       }
                     }
                     progress.IncrementProgress(last - first);
                   });

    // The voxels whose result is the engine's: computed in it, in order.
    if (std::any_of(forEngine.begin(), forEngine.end(), [](const auto & v) { return !v.empty(); }))
    {
      const EngineFaultGuard guard;
      for (const auto & voxels : forEngine)
      {
        for (const std::size_t n : voxels)
        {
          const auto   x = static_cast<long>(n % size[0]);
          const auto   y = static_cast<long>((n / size[0]) % size[1]);
          const auto   z = static_cast<long>(n / (size[0] * size[1]));
          const double result = RunEngineAt(n, { { start[0] + x, start[1] + y, start[2] + z } });
          store(n, &result, 1);
          if (m_Sum)
          {
            results[n - waveStart] = result;
          }
        }
      }
    }
    if (m_Sum)
    {
      for (std::size_t i = 0; i < waveEnd - waveStart; ++i)
      {
        sum += results[i];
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
