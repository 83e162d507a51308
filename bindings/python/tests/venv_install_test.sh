#!/usr/bin/env bash
# pip installs the package into a venv, offline, and the installed module
# finds the library each way it looks: TAMSELORVANE_LIBRARY, the system's
# search path, a copy packaged beside it. The source is copied first, since
# setuptools writes build/ and *.egg-info next to what it builds.
# Usage: venv_install_test.sh PYTHON PACKAGE_DIR SCRATCH_DIR LIBRARY
set -euo pipefail
python=$1 package=$2 scratch=$3 library=$4
fail() { echo "FAIL: $*"; exit 1; }
quiet() {  # a step's output only when it fails
  "$@" >"$scratch/step.log" 2>&1 || { cat "$scratch/step.log"; fail "$*"; }
}

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
unset TAMSELORVANE_LIBRARY PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
# Debian's setuptools and wheel build the package: the venv sees the system's.
quiet "$python" -m venv --system-site-packages venv
cp -r "$package" src
rm -rf src/tests
quiet venv/bin/python -m pip install --no-build-isolation ./src

# A scaled copy, its file checked; prints where the library came from.
cat >use.py <<'PY'
import array, os, sys, wave, importlib.metadata, tamselorvane
with wave.open("in.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(array.array("h", [1000, -1000, 32767]).tobytes())
tamselorvane.scale("in.wav", "out.wav", 50)
with wave.open("out.wav", "rb") as w:
    assert list(array.array("h", w.readframes(3))) == [500, -500, 16383]
assert importlib.metadata.version("tamselorvane") == tamselorvane.__version__
here = os.path.dirname(tamselorvane.__file__)
assert os.path.isfile(os.path.join(here, "py.typed"))
assert here.startswith(sys.prefix), here
print(tamselorvane._library_path())
PY
got=$(TAMSELORVANE_LIBRARY=$library venv/bin/python use.py) || fail "with TAMSELORVANE_LIBRARY"
[ "$got" = "$library" ] || fail "TAMSELORVANE_LIBRARY not used: $got"
got=$(LD_LIBRARY_PATH=$(dirname "$library") venv/bin/python use.py) || fail "from the search path"
[ "$got" = libTamselOrvane.so.1 ] || fail "not the system's search: $got"
if venv/bin/python use.py >/dev/null 2>&1; then fail "a library was found where none is"; fi

# A copy packaged beside the module needs nothing set.
cp "$library" src/tamselorvane/libTamselOrvane.so.1
quiet venv/bin/python -m pip install --no-build-isolation --force-reinstall ./src
got=$(venv/bin/python use.py) || fail "with the packaged copy"
site=$(venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
[ "$got" = "$site/tamselorvane/libTamselOrvane.so.1" ] || fail "not the packaged copy: $got"

quiet venv/bin/python -m pip uninstall -y tamselorvane
[ ! -e "$site/tamselorvane" ] || fail "uninstall left $site/tamselorvane"
echo "venv install: ok"
