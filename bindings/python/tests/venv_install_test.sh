#!/usr/bin/env bash
# pip installs the package offline into the two kinds of venv, and the
# installed package works with nothing else on PATH or in the environment:
# its own library and orvane, whatever the system has installed (the
# project's .deb included). The source tree is left as it was.
#   --system-site-packages: pip builds ./bindings/python in place with
#     Debian's setuptools and wheel, carrying the build tree's binaries;
#   a bare venv (it sees no system package, so has no wheel module):
#     installs a wheel that Debian's python3 built from the sources.
# Usage: venv_install_test.sh PYTHON PACKAGE_DIR SCRATCH_DIR BUILD_DIR
set -euo pipefail
python=$1 package=$2 scratch=$3 build=$4
fail() { echo "FAIL: $*"; exit 1; }
quiet() {  # a step's output only when it fails
  "$@" >"$scratch/step.log" 2>&1 || { cat "$scratch/step.log"; fail "$*"; }
}
tree() { (cd "$package" && find . -path ./tests -prune -o -print | LC_ALL=C sort); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
unset TAMSELORVANE_LIBRARY TAMSELORVANE_ORVANE TAMSELORVANE_BUILD PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
before=$(tree)

quiet "$python" -m venv --system-site-packages site
TAMSELORVANE_BUILD=$build quiet site/bin/python -m pip install --no-build-isolation "$package"
[ "$(tree)" = "$before" ] || fail "pip left files in the source tree: $(diff <(echo "$before") <(tree))"

quiet "$python" -m venv bare
quiet "$python" -m pip wheel --no-build-isolation --no-deps -w wheels "$package"
[ "$(tree)" = "$before" ] || fail "pip wheel left files in the source tree"
quiet bare/bin/python -m pip install wheels/tamselorvane-*.whl

# A scaled copy and a measurement, from inside the venv; prints where the
# library and the program came from.
cat >use.py <<'PY'
import array, os, pathlib, sys, wave, importlib.metadata, tamselorvane
with wave.open("in.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(array.array("h", [1000, -1000, 32767] * 4000).tobytes())
tamselorvane.scale(pathlib.Path("in.wav"), "out.wav", 50)
with wave.open("out.wav", "rb") as w:
    assert list(array.array("h", w.readframes(3))) == [500, -500, 16383]
peak = tamselorvane.levels(pathlib.Path("out.wav"))["levels"]["channels"][0]["sample_peak_dbfs"]
assert abs(peak - -6.02) < 0.01, peak
done = tamselorvane.normalize([pathlib.Path("in.wav")], "many", peak=-1.0)
assert done[0].action == "scaled" and os.path.isfile("many/in.wav"), done
assert importlib.metadata.version("tamselorvane") == tamselorvane.__version__
here = os.path.dirname(tamselorvane.__file__)
assert here.startswith(sys.prefix), here
assert os.path.isfile(os.path.join(here, "py.typed"))
print(tamselorvane._library_path(), tamselorvane._orvane_path())
PY
for venv in site bare; do
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  want="$site/tamselorvane/libTamselOrvane.so.1 $site/tamselorvane/orvane"
  got=$(env -i PATH=/usr/bin:/bin "$venv/bin/python" use.py) || fail "$venv: the package does not work"
  [ "$got" = "$want" ] || fail "$venv: not the packaged library and program: $got"
  # TAMSELORVANE_LIBRARY still comes first.
  got=$(env -i PATH=/usr/bin:/bin TAMSELORVANE_LIBRARY="$build/libTamselOrvane.so.1" \
    "$venv/bin/python" use.py) || fail "$venv: with TAMSELORVANE_LIBRARY"
  [ "${got%% *}" = "$build/libTamselOrvane.so.1" ] || fail "$venv: TAMSELORVANE_LIBRARY not used: $got"
  quiet "$venv/bin/python" -m pip uninstall -y tamselorvane
  [ ! -e "$site/tamselorvane" ] || fail "$venv: uninstall left $site/tamselorvane"
done
echo "venv install: ok"
