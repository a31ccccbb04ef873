#ifndef qelConvertedVolumeOutput_h
#define qelConvertedVolumeOutput_h

#include <itkMatrix.h>
#include <itkMetaDataDictionary.h>
#include <itkPoint.h>
#include <itkSize.h>
#include <itkVector.h>

#include <string>

/** \file
 *  How the DICOM series converters name and describe the volumes they write:
 *  tag values made safe for file names, output and base names, the
 *  orientation class and the geometry texts of a diffusion header. */

namespace qel
{

/** Replaces whitespace, "/", "\", ";", ":", "*", '"', "'" and NUL by "_"; a
 *  comma too when `commas` is set. A tag value changes a file name only
 *  through what is left. */
std::string
SanitizeForFileName(const std::string & value, bool commas);

/** The name without its last "." and what follows. */
std::string
RemoveLastExtension(const std::string & name);

/** Orientation class of a direction matrix (row: physical axis, column:
 *  image axis): the image axis closest to left-right and the one closest to
 *  posterior-anterior decide. */
enum class OrientationClass
{
  Axial,
  Coronal,
  Sagittal
};

OrientationClass
ClassifyOrientation(const itk::Matrix<double, 3, 3> & direction);

/** "   Orientation is Axial." and so on. */
const char *
OrientationMessage(OrientationClass orientation);

/** A double in the standard stream's default format (six significant
 *  digits). */
std::string
FormatNumber(double value);

/** The three sizes in axis order, separated by blanks. */
std::string
SizesText(const itk::Size<3> & size);

/** One group per image axis: the direction column scaled by the axis'
 *  spacing, "(a, b, c) (d, e, f) (g, h, i)". */
std::string
SpaceDirectionsText(const itk::Matrix<double, 3, 3> & direction, const itk::Vector<double, 3> & spacing);

/** "(x,y,z)". */
std::string
OriginText(const itk::Point<double, 3> & origin);

/** Reads three finite numbers separated by blanks, with nothing after them,
 *  of a finite length. */
bool
ParseGradient(const std::string & text, double gradient[3]);

/** The decimal reading of a text as strtol does it, taken as unsigned 32-bit
 *  (what the scanner's b-values and counts are read with). */
unsigned int
DecimalValue(const std::string & text);

/** The text entry `key` ("gggg|eeee") of an image IO's dictionary, up to its
 *  first NUL. False when there is none or it holds no text. */
bool
DictionaryText(const itk::MetaDataDictionary & dictionary, const std::string & key, std::string & value);

/** Spacing Between Slices ("0018|0088") of an image IO's dictionary, when it
 *  reads as a positive number. */
bool
SliceSpacingOfDictionary(const itk::MetaDataDictionary & dictionary, double & spacing);

} // namespace qel

#endif
