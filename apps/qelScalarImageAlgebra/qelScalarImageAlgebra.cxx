// Evaluates a script at every voxel of a 3-D grid: the values of any number
// of scalar images are the script's variables v1, v2, ..., the voxel's index
// vi, vj, vk. Writes the results on the first image's grid, prints their sum,
// or both.

#include "qelDocumentedToolOutput.h"
#include "qelInstantiator.h"
#include "qelScalarImageAlgebra.h"
#include "qelVersion.h"

#include <QCoreApplication>
#include <tclap/CmdLine.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using WorkerPointer = qel::qelScalarImageAlgebra_Base::Pointer;

const char * const kDescription = "Perform algebra with scalar images.\n"
                                  "\n"
                                  "Remark: this is a pretty powerful tool. It can compute any algebraic \n"
                                  "expression from any number of input scalar images. It uses the javascript \n"
                                  "interpreter of QT to compute the value at each voxel. Any valid javascript\n"
                                  "mathematic operator can be used (Math.log(), Math.floor(), Math.random(), \n"
                                  "Math.sin(), Math.sqrt(), Math.min(), Math.abs(), etc...)\n"
                                  "\n"
                                  "Type 'qelScalarImageAlgebra --help' for examples.";

// Used in two places: as the examples of the help output, and printed by main when Execute reports
// an invalid script.
const char * const kExamples = "USAGE EXAMPLES\n"
                               "* qelScalarImageAlgebra -i <i1> -o <file> -s \"(v1>0.05 && v1<0.95)?v1:0\"\n"
                               "Treshold the image i1 by selecting only values between 0.05 and 0.95\n"
                               "\n"
                               "* qelScalarImageAlgebra -i <i1> -o <file> -s \"Math.log(1+v1)\"\n"
                               "Compute the map of log(1+i1)\n"
                               "\n"
                               "* qelScalarImageAlgebra -i <i1> -i <i2> -o <file> -s \"(v1!=0)?(v2-v1)/v1:0\"\n"
                               "Compute the map of relative difference between i1 and i2\n"
                               "\n"
                               "* qelScalarImageAlgebra -i <i1> -s \"(v1!=0)?1:0\" --sum\n"
                               "Compute the number of non-null voxels\n"
                               "\n"
                               "* qelScalarImageAlgebra -i <i1> -i <i2> -s \"v1!=v2?1:0\" --sum\n"
                               "Calculates the number of voxels that are different between i1 and i2\n"
                               "\n"
                               "* qelScalarImageAlgebra -i <i1> -o <file> -s \"vi==50||vj==50||vk==50?1:0\"\n"
                               "Draw the three planes x=50, y=50, z=50 in the data space of <i1>.\n"
                               "\n";

// The output type named by --otype, in the order of the option's values.
WorkerPointer
createByName(const std::string & name, const qel::Instantiator::ImageTypeInfos & infos)
{
  // The tag carries a type as an ordinary argument, so one lambda serves every branch below; T is
  // read back from the tag's type. The result is converted to a smart pointer before the local
  // creator is destroyed, which keeps the worker alive for the caller.
  const auto create = [&infos](auto tag) -> WorkerPointer
  {
    using T = typename decltype(tag)::type;
    qel::Instantiator::InstantiateScalar<qel::qelScalarImageAlgebra, T, 3> creator;
    creator.InstantiateForDimension(infos);
    return creator.GetWorker().GetPointer();
  };
  if (name == "char")
    return create(qel::TypeTag<signed char>{});
  if (name == "uchar")
    return create(qel::TypeTag<unsigned char>{});
  if (name == "short")
    return create(qel::TypeTag<short>{});
  if (name == "ushort")
    return create(qel::TypeTag<unsigned short>{});
  if (name == "int")
    return create(qel::TypeTag<int>{});
  if (name == "uint")
    return create(qel::TypeTag<unsigned int>{});
  if (name == "long")
    return create(qel::TypeTag<long>{});
  if (name == "ulong")
    return create(qel::TypeTag<unsigned long>{});
  if (name == "float")
    return create(qel::TypeTag<float>{});
  // Reached by "double" and by any name without a branch above. The option's constraint in main
  // admits only the ten listed names, so a name added there needs a branch here too, or it would
  // produce double output.
  return create(qel::TypeTag<double>{});
}

// The tool for the first input: scalar pixels only; the output type named by
// --otype or else the input's component type; 3-D images only.
WorkerPointer
createWorker(const qel::Instantiator::ImageTypeInfos & infos, const std::string & outputType)
{
  // Null is the way to say "not supported": main turns it into the exception about an unrecognized
  // input file type.
  if (infos.PixelType != itk::IOPixelEnum::SCALAR)
  {
    return nullptr;
  }
  // A type named by the option wins over the input's own. With --otype float, an image of shorts
  // gets a float worker; without the option it gets a worker for short.
  if (!outputType.empty())
  {
    return createByName(outputType, infos);
  }
  return qel::ForComponentType(infos.ComponentType,
                               [&infos](auto tag) -> WorkerPointer
                               {
                                 using T = qel::ScalarPixelType<typename decltype(tag)::type>;
                                 qel::Instantiator::InstantiateScalar<qel::qelScalarImageAlgebra, T, 3> creator;
                                 creator.InstantiateForDimension(infos);
                                 return creator.GetWorker().GetPointer();
                               });
}

} // namespace

int
main(int argc, char * argv[])
{
  // Declared before cmd, which keeps only a pointer to it through setOutput, so that it is
  // destroyed after cmd.
  qel::DocumentedToolOutput output(kDescription, "Talvex developers", "2014");
  output.SetExamplesText(kExamples);
  output.SetKeepsDataType(true);
  TCLAP::CmdLine cmd("", ' ', qel::VersionText);
  cmd.setOutput(&output);
  // With its own handling off, parse throws its exceptions to the catch blocks below instead of
  // ending the program itself, and main decides the exit status.
  cmd.setExceptionHandling(false);

  // Each argument object adds itself to cmd in its constructor, so all of them have to be declared
  // before parse is called.
  TCLAP::SwitchArg noCompression("", "noz", "If set, do not compress output files.", cmd, false);
  TCLAP::SwitchArg silent("", "silent", "If set, do not output anything (except the sum if --sum is used).", cmd,
                          false);
  TCLAP::SwitchArg sum("", "sum",
                       "If set, also output on std::cout the sum of all the calculated voxels over the entire images.",
                       cmd, false);
  std::vector<std::string>             typeNames{ "char", "uchar", "short", "ushort", "int",
                                      "uint", "long",  "ulong", "float",  "double" };
  // The constraint is passed by address to the --otype argument and so has to be declared before
  // it and live as long.
  TCLAP::ValuesConstraint<std::string> types(typeNames);
  // The empty default is not one of the permitted names; it stands for "not given", which
  // createWorker tests with empty().
  TCLAP::ValueArg<std::string>         outputType(
            "", "otype",
            "If used, force the output type. If not, the output type will be the type of the first image (first -i <image>) ",
            false, "", &types, cmd);
  TCLAP::ValueArg<std::string> outputFile("o", "output", "Output file. Required unless --sum is used.", false, "",
                                          "Output filename", cmd);
  TCLAP::ValueArg<std::string> script(
    "s", "script",
    "Set the script to be computed at each voxel. Voxel value of image 1 is v1, voxel value of image 2 is v2, etc. "
    "Can also use vi,vj,vk to refer to the voxel coordinates in the data space. A script that is one expression of "
    "these, numbers and the Math functions (but Math.random) is computed on the default number of threads "
    "(ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS sets it); any other script runs voxel by voxel in order. A script that "
    "never ends (such as while(true){}) runs until it is interrupted: Ctrl-C ends the program at once, and nothing is "
    "written.",
    true, "", "script", cmd);
  // The values keep their order on the command line, which fixes the numbering in the script: with
  // -i a -i b, a is v1 and b is v2. The first also decides the default output type and the grid.
  TCLAP::MultiArg<std::string> inputs("i", "input", "Input image", true, "input image file name", cmd);
  try
  {
    cmd.parse(argc, argv);
  }
  catch (const TCLAP::ArgException & e)
  {
    // Covers arguments that are missing, unknown or outside the permitted values.
    std::cerr << "Error: " << e.error() << " for argument " << e.argId() << std::endl;
    return 1;
  }
  catch (const TCLAP::ExitException & e)
  {
    // --help and --version.
    return e.getExitStatus();
  }

  // The script engine needs an application object; made once the command line
  // is known, so that --help and refused command lines do without it.
  QCoreApplication application(argc, argv);

  try
  {
    // Neither option can be marked as required, since either one is enough, so the rule is checked
    // by hand after parsing. An output name given as an empty string counts as not given.
    if (!sum.getValue() && outputFile.getValue().empty())
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "At least one of the options {-o, --sum} is required.",
                                 ITK_LOCATION);
    }
    qel::Instantiator   instantiator;
    // front() needs at least one element, which holds because parse refuses a command line without
    // -i. Only the first image's type is looked up here; the worker receives the full list of
    // names below.
    const WorkerPointer worker =
      createWorker(instantiator.GetImageType(inputs.getValue().front()), outputType.getValue());
    if (!worker)
    {
      throw itk::ExceptionObject(__FILE__, __LINE__, "The input file type was not recognized.", ITK_LOCATION);
    }
    // The worker gets its settings through these fields, so they have to be filled in before
    // Execute is called.
    worker->m_InputFileNames = inputs.getValue();
    worker->m_OutputFileName = outputFile.getValue();
    worker->m_Script = script.getValue();
    worker->m_Sum = sum.getValue();
    worker->m_NoCompression = noCompression.getValue();
    worker->m_Silent = silent.getValue();
    // Zero is success. Any other value ends the program with status 1; the value itself only
    // decides whether the examples are printed.
    const int outcome = worker->Execute();
    if (outcome != 0)
    {
      // A script that is not valid is followed by the examples; one that
      // throws or gives no number by its message alone.
      if (outcome == 1)
      {
        std::cout << std::endl << kExamples << std::endl;
      }
      return 1;
    }
    // Reached only after a successful run, so " Done" does not follow an error message.
    if (!silent.getValue())
    {
      std::cout << " Done" << std::endl << std::endl;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    // Also receives the two exceptions thrown above in this block, for missing output options and
    // for an unsupported input, so they end with the same closing line and status 1 as an ITK
    // failure.
    std::cout << "ITK EXCEPTION ERROR CAUGHT" << std::endl
              << e.GetDescription() << std::endl
              << "Cannot continue." << std::endl;
    return 1;
  }
  catch (...)
  {
    // Takes whatever is not an ITK exception, standard library exceptions such as std::bad_alloc
    // included, so that the program still ends with status 1 and a message.
    std::cout << "UNKNOWN EXCEPTION ERROR." << std::endl << "Cannot continue." << std::endl;
    return 1;
  }
  return 0;
}
