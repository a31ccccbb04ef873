"""qelDICOMSeriesTags on real DICOM files against dcmtk's dcmdump, one case
per run:

  test_series_tags.py <case>

Every "key = value" line of a public text attribute must hold dcmdump's value
of the file the listing comes from (the last file of the series read, known
by its SOP Instance UID), padding trimmed; the listing ends with the
patient's name."""

import os
import re
import shutil
import sys

import qeltest
from dicomtest import dcmdump_texts, trimmed

PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
NIBABEL = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data"

DIRECTORIES = {
    "mr_small": [os.path.join(PYDICOM, "MR_small.dcm")],
    "ct_series": [os.path.join(PYDICOM, "dicomdirtests/77654033/CT2", f) for f in ("17106", "17136", "17166",
                                                                                   "17196")],
    "nibabel_mosaic": [os.path.join(NIBABEL, "0.dcm")],
    "nibabel_rescaled": [os.path.join(NIBABEL, "decimal_rescale.dcm")],
}


def main():
    case = sys.argv[1]
    qeltest.workdir()
    os.makedirs("dicom")
    for f in DIRECTORIES[case]:
        shutil.copy(f, "dicom")
    p = qeltest.run(["qelDICOMSeriesTags", "dicom"])
    listing = dict(re.findall(r"^([0-9a-f]{4}\|[0-9a-f]{4}) = (.*)$", p.stdout, re.MULTILINE))
    files = os.listdir("dicom")
    source = files if len(files) == 1 else [
        f for f in files
        if trimmed(dcmdump_texts(os.path.join("dicom", f)).get("0008|0018", "")) == trimmed(listing["0008|0018"])]
    assert len(source) == 1, source
    reference = dcmdump_texts(os.path.join("dicom", source[0]))
    compared = 0
    for key, value in listing.items():
        if int(key[:4], 16) % 2 == 0 and key in reference:
            assert trimmed(value) == trimmed(reference[key]), (key, value, reference[key])
            compared += 1
    assert compared >= 20, "only %d attributes compared" % compared
    name = trimmed(reference.get("0010|0010", ""))
    assert re.search(r"^Patient's Name \(0010\|0010\)  is: (.*)$", p.stdout, re.MULTILINE), p.stdout[-300:]
    assert trimmed(re.findall(r"^Patient's Name \(0010\|0010\)  is: (.*)$", p.stdout, re.MULTILINE)[0]) == name
    return 0


if __name__ == "__main__":
    sys.exit(main())
