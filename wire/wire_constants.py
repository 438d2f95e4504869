"""The wire constants for scripts, read from the headers the programs use.

    import wire_constants; c = wire_constants.load(); c["sampleBlockBytes"]

load() compiles wire/print_constants.cpp with $CXX (else c++, g++ or
clang++) into a temporary folder and runs it: every value is an int, but
hostPortName, a str. Raises RuntimeError, naming the compiler and its
output, when no compiler is there or the build fails.
"""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def _compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return name
    raise RuntimeError("wire_constants.py: no C++ compiler ($CXX, c++, g++ or clang++)")


def load():
    cxx = _compiler()
    with tempfile.TemporaryDirectory(prefix="tumbra-wire-") as folder:
        program = os.path.join(folder, "print_constants")
        built = subprocess.run([cxx, "-std=c++20", "-I", ROOT, os.path.join(HERE, "print_constants.cpp"),
                                "-o", program], capture_output=True, text=True)
        if built.returncode != 0:
            raise RuntimeError(f"wire_constants.py: {cxx} could not build print_constants.cpp:\n{built.stderr}")
        printed = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    constants = {}
    for line in printed.splitlines():
        name, value = line.split(" ", 1)
        constants[name] = value if name == "hostPortName" else int(value)
    return constants
