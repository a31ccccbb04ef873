"""Writes an image list file for a program test.

  make_list.py <list file> [--crlf] [--no-final-newline] <line>...

An empty argument is an empty line."""

import argparse
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--crlf", action="store_true")
    p.add_argument("--no-final-newline", action="store_true")
    p.add_argument("lines", nargs="*")
    a = p.parse_intermixed_args()
    end = "\r\n" if a.crlf else "\n"
    text = end.join(a.lines) + ("" if a.no_final_newline else end)
    with open(a.file, "w", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
