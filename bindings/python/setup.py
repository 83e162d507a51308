"""The package carries the library and the orvane program, so that it works
in a venv with nothing else installed. They come from TAMSELORVANE_BUILD (a
CMake build tree of this project that has them), else from copies already
beside the module, else they are built here from the project's sources.
setuptools' own scratch (build/, *.egg-info) goes to a temporary directory,
not into the source tree."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
if os.name == "nt":
    CARRIED = {"TamselOrvane.dll": "TamselOrvane.dll", "orvane.exe": "orvane.exe"}
else:
    CARRIED = {"libTamselOrvane.so.1": "libTamselOrvane.so.1", "orvane": "orvane"}
PROGRAMS = ("orvane", "orvane.exe")

SCRATCH = tempfile.mkdtemp(prefix="tamselorvane-setup-")
atexit.register(shutil.rmtree, SCRATCH, True)


def _cmake_build() -> str:
    """Builds the library and orvane from the project's sources; their folder."""
    if not os.path.isfile(os.path.join(PROJECT, "CMakeLists.txt")):
        sys.exit("tamselorvane: no built library to carry and no project sources at %s "
                 "(set TAMSELORVANE_BUILD to a build tree)" % PROJECT)
    tree = os.path.join(SCRATCH, "cmake")
    configure = ["cmake", "-S", PROJECT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                 "-DORVANE_BUILD_TESTS=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", tree, "--target", "TamselOrvane", "orvane",
                    "-j", str(os.cpu_count() or 1)], check=True)
    return tree


class BinaryDistribution(Distribution):
    """Machine code inside: the wheel is for this platform only."""

    def has_ext_modules(self) -> bool:
        return True


class CarryBinaries(build_py):
    def run(self) -> None:
        super().run()
        package = os.path.join(HERE, "tamselorvane")
        source = os.environ.get("TAMSELORVANE_BUILD")
        if not source and all(os.path.exists(os.path.join(package, n)) for n in CARRIED):
            source = package
        if not source:
            source = _cmake_build()
        target = os.path.join(self.build_lib, "tamselorvane")
        for name, packaged in CARRIED.items():
            found = os.path.join(source, name)
            if not os.path.exists(found):
                sys.exit("tamselorvane: %s has no %s" % (source, name))
            # The library is a link to its versioned file in a build tree.
            shutil.copyfile(os.path.realpath(found), os.path.join(target, packaged))
            if packaged in PROGRAMS:
                os.chmod(os.path.join(target, packaged), 0o755)


setup(
    distclass=BinaryDistribution,
    cmdclass={"build_py": CarryBinaries},
    options={"build": {"build_base": os.path.join(SCRATCH, "build")},
             "egg_info": {"egg_base": SCRATCH}},
)
