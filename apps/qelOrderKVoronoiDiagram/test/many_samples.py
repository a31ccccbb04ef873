"""Writes a map of n samples of three features (whole numbers below 17, 13
and 11) and three labels: many_samples.py <file> <n>."""

import sys


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    with open(path, "w") as f:
        for i in range(n):
            f.write("%d\n%d %d %d:row-0-col-0-sliceindex-0\n" % (i % 3, i % 17, i % 13, i % 11))
    return 0


if __name__ == "__main__":
    sys.exit(main())
