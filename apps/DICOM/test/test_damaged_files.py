"""The DICOM programs on a file whose declared lengths run past its end (the
DICOM library would allocate and zero-fill up to 4 GB for it before finding
the file short: minutes). One case per run:

  test_damaged_files.py <program> <damage>     (damages: dicom_fixture.DAMAGES)

Programs that scan a directory leave the damaged file out with a one-line
warning and give exactly what they give for the directory without it (same
status, standard output and output files, byte for byte); the patient-info
printer, which is given the file itself, ends with a message and status 1."""

import os
import shutil
import sys
import time

import dicom_fixture as fx
import qeltest

# Far below the minutes the library takes, far above a run on a loaded machine.
TIMEOUT = 60

# What the warning or message says of each damage.
REASONS = {"cut-header": "the file ends inside the header of the element at byte ",
           "big-endian-length": "has no valid value representation"}

# program: (fixture writer, command run in the work directory)
PROGRAMS = {
    "qelConvertDICOM": ("plain", ["qelConvertDICOM", "-d", "dicom", "-p", "o_"]),
    "qelConvertDICOMMOSAIC": ("mosaic", ["qelConvertDICOMMOSAIC", "-d", "dicom", "-p", "o_"]),
    "qelMultiEchoDicomToITK": ("multiecho", ["qelMultiEchoDicomToITK", "dicom", "e1.nrrd", "e2.nrrd"]),
    "qelDICOMSeriesTags": ("plain", ["qelDICOMSeriesTags", "dicom"]),
}


def write_fixture(kind, directory):
    if kind == "multiecho":
        fx.write_multiecho_series(directory, 2)
    else:
        fx.write_series(directory, kind, shape=(4, 3, 2), bvals=(0, 1000))


def run(command, cwd):
    start = time.monotonic()
    p = qeltest.run(command, expect_status=None, cwd=cwd, timeout=TIMEOUT)
    return p, time.monotonic() - start


def outputs(directory):
    found = {}
    for name in sorted(os.listdir(directory)):
        if name != "dicom":
            with open(os.path.join(directory, name), "rb") as f:
                found[name] = f.read()
    return found


def main():
    program, how = sys.argv[1], sys.argv[2]
    qeltest.workdir()
    if program == "qelDICOMPrintPatientInfo":
        write_fixture("plain", "dicom")
        fx.damage_file("dicom/vol00_000.dcm", how)
        p, _ = run([program, "dicom/vol00_000.dcm"], ".")
        assert p.returncode == 1, (p.returncode, p.stdout, p.stderr)
        assert p.stderr.startswith("Could not read dicom/vol00_000.dcm: "), p.stderr
        assert REASONS.get(how, "past the end of the file") in p.stderr, p.stderr
        assert p.stdout == "", p.stdout
        # The intact file of the same series is still read.
        p, _ = run([program, "dicom/vol00_001.dcm"], ".")
        assert p.returncode == 0 and "Patient Name : Fixture^Patient" in p.stdout, (p.stdout, p.stderr)
        return 0

    kind, command = PROGRAMS[program]
    os.makedirs("clean")
    write_fixture(kind, "clean/dicom")
    shutil.copytree("clean/dicom", "damaged/dicom")
    first = sorted(os.listdir("clean/dicom"))[0]
    shutil.copy(os.path.join("clean/dicom", first), "damaged/dicom/zz_damaged.dcm")
    fx.damage_file("damaged/dicom/zz_damaged.dcm", how)

    expected, _ = run(command, "clean")
    assert expected.returncode == 0, (expected.stdout, expected.stderr)
    got, seconds = run(command, "damaged")
    warning = "!! WARNING: dicom/zz_damaged.dcm: "
    lines = [line for line in got.stderr.splitlines() if line.startswith(warning)]
    assert len(lines) == 1 and lines[0].endswith(" The file is left out."), got.stderr
    assert REASONS.get(how, "past the end of the file") in lines[0], lines[0]
    assert got.returncode == expected.returncode, (got.returncode, got.stdout, got.stderr)
    assert got.stdout == expected.stdout, (got.stdout, expected.stdout)
    ours, theirs = outputs("damaged"), outputs("clean")
    assert sorted(ours) == sorted(theirs), (sorted(ours), sorted(theirs))
    assert ours or program == "qelDICOMSeriesTags", "the converters write their volumes"
    for name in theirs:
        assert ours[name] == theirs[name], name
    print("%s on %s: %.2f s" % (program, how, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
