"""qelRelabelTrainingData on a small hand-written map: the label replaced
where it matches, every sample written again with six significant digits,
no header lines and no comments."""

import os
import sys

import qeltest

IN = "%s/apps/qelRelabelTrainingData/test/data/in.map"

# The input holds a header, a comment between samples and a tab-separated
# values line: labels 3, -1 and 3.
REWRITTEN = ("{a}\n0.123457 12:row-2-col-1-sliceindex-0\n"
             "{b}\n1 2:row-0-col-0-sliceindex-0\n"
             "{a}\n5 6:row-1-col-1-sliceindex-1\n")


def main():
    source = os.environ["QEL_SOURCE_DIR"]
    qeltest.workdir()
    cases = [
        # inlabel, outlabel, label written for 3, for -1
        ("3", "7", 7, -1),
        ("-1", "+4", 3, 4),
        ("3", "3", 3, -1),     # unchanged
        ("9", "1", 3, -1),     # no sample carries it: unchanged
        (" 3", "-20", -20, -1),
    ]
    for inlabel, outlabel, a, b in cases:
        p = qeltest.run(["qelRelabelTrainingData", IN % source, "out.map", inlabel, outlabel])
        assert p.stdout == "Replacing %d by %d\n" % (int(inlabel), int(outlabel)), p.stdout
        with open("out.map") as f:
            got = f.read()
        assert got == REWRITTEN.format(a=a, b=b), (inlabel, outlabel, got)
    return 0


if __name__ == "__main__":
    sys.exit(main())
