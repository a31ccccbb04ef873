"""qelDICOMPrintPatientInfo on real DICOM files against dcmtk's dcmdump, one
file per run:

  test_patient_info.py <file>

Every patient and study value, every line of the fixed list and a tag asked
for on the command line must hold dcmdump's value, padding trimmed; an
attribute the file lacks gives the program's not-found line. (Rows and
columns are binary: the image IO turns them into text.) Private text
attributes asked for under the numbers dcmdump lists them with hold
dcmdump's values too."""

import gzip
import shutil
import sys

import qeltest
from dicomtest import dcmdump_texts, trimmed

PATIENT = [("Patient Name : ", "0010|0010"), ("Patient ID   : ", "0010|0020"), ("Patient Sex  : ", "0010|0040"),
           ("Patient Age  : ", "0010|1010"), ("Study Description : ", "0008|1030"),
           ("Study Date   : ", "0008|0020"), ("Modality     : ", "0008|0060"), ("Manufacturer : ", "0008|0070"),
           ("Institution  : ", "0008|0080"), ("Model        : ", "0008|1090")]
FIXED = [("Series Description ", "0008|103e"), ("Series Number ", "0020|0011"), ("Sequence Name ", "0018|0024"),
         ("Slice Thickness ", "0018|0050"), ("Number of Rows ", "0028|0010"), ("Number of Columns ", "0028|0011"),
         ("Image Position (Patient)", "0020|0032"), ("Image Orientation (Patient)", "0020|0037"),
         ("Pixel Spacing", "0028|0030")]


def main():
    source = sys.argv[1]
    qeltest.workdir()
    if source.endswith(".gz"):
        with gzip.open(source) as f, open("file.dcm", "wb") as out:
            out.write(f.read())
    else:
        shutil.copy(source, "file.dcm")
    reference = dcmdump_texts("file.dcm", integers=True)
    private = sorted(key for key in reference if int(key[:4], 16) % 2 == 1)
    p = qeltest.run(["qelDICOMPrintPatientInfo", "file.dcm", "0008|0060", "0028|0011", "0008|0060x", "0008|103E"]
                    + private)
    lines = p.stdout.splitlines()
    for (label, key), line in zip(PATIENT, lines):
        assert line.startswith(label), (label, line)
        assert trimmed(line[len(label):]) == trimmed(reference.get(key, "")), (key, line, reference.get(key))
    for label, key in FIXED:
        if key in reference:
            prefix = "%s (%s)  : " % (label, key)
            found = [line for line in lines if line.startswith(prefix)]
            assert len(found) == 1, (prefix, p.stdout)
            assert trimmed(found[0][len(prefix):]) == trimmed(reference[key]), (key, found[0], reference[key])
        else:
            missing = "Value for tag %s %s not found in the DICOM header\n" % (label, key)
            assert missing in p.stderr, (missing, p.stderr)
    for key, line in zip(private, lines[len(lines) - len(private):]):
        prefix = "tag (%s)  : " % key
        assert line.startswith(prefix), (key, line)
        assert trimmed(line[len(prefix):]) == trimmed(reference[key]), (key, line, reference[key])
    extra = lines[len(lines) - len(private) - 4:len(lines) - len(private)]
    assert extra[0] == "tag (0008|0060)  : " + reference["0008|0060"], extra
    assert extra[1] == "tag (0028|0011)  : " + reference["0028|0011"], extra
    assert extra[2:] == ["tag 0008|0060x not found.", "tag 0008|103E not found."], extra
    return 0


if __name__ == "__main__":
    sys.exit(main())
