"""Writes a text transform file for a program test.

  write_transforms.py <file> <class>:<parameters>:<fixed parameters> ...

one transform per argument, in order."""

import sys


def main():
    lines = ["#Insight Transform File V1.0"]
    for k, transform in enumerate(sys.argv[2:]):
        kind, parameters, fixed = transform.split(":")
        lines += ["#Transform %d" % k, "Transform: " + kind, "Parameters: " + parameters,
                  "FixedParameters: " + fixed]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
