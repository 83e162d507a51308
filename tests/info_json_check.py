#!/usr/bin/env python3
"""Checks orvane info --json against the layout the manual gives (JSON
OUTPUT): every key, its type, null where the manual says null, and the
facts of the files cli_test.sh builds byte by byte.
Usage: info_json_check.py JSON_FILE levels|headers NAME=FACTS..."""
import json
import sys

NUM = (int, float)


def fail(msg):
    sys.exit("info --json: " + msg)


def keys(obj, where, want):
    if not isinstance(obj, dict):
        fail(f"{where} is {type(obj).__name__}, not an object")
    missing = [k for k in want if k not in obj]
    if missing:
        fail(f"{where} lacks {missing}")  # keys are only ever added, so more are fine


def typed(value, types, where, nullable=False):
    if value is None and nullable:
        return
    if isinstance(value, bool) and bool not in (types if isinstance(types, tuple) else (types,)):
        fail(f"{where} is a boolean")
    if not isinstance(value, types):
        fail(f"{where} is {value!r}, not {types}")


def check_file(f, levels, where):
    if "error" in f:
        keys(f, where, ["file", "error"])
        typed(f["error"], str, where + ".error")
        return
    keys(f, where, ["file", "container", "file_bytes", "riff_size", "chunks", "chunks_unlisted",
                    "format", "data", "peak", "levels", "claims", "problems", "consistent"])
    typed(f["file"], str, where + ".file")
    if f["container"] not in ("RIFF/WAVE", "RF64/WAVE"):
        fail(f"{where}.container is {f['container']!r}")
    typed(f["file_bytes"], int, where + ".file_bytes")
    typed(f["riff_size"], int, where + ".riff_size")
    typed(f["chunks"], list, where + ".chunks")
    for i, c in enumerate(f["chunks"]):
        keys(c, f"{where}.chunks[{i}]", ["id", "offset", "size"])
        typed(c["id"], str, f"{where}.chunks[{i}].id")
        typed(c["offset"], int, f"{where}.chunks[{i}].offset")
        typed(c["size"], int, f"{where}.chunks[{i}].size")
    typed(f["chunks_unlisted"], int, where + ".chunks_unlisted")
    if f["format"] is not None:
        fmt = f["format"]
        keys(fmt, where + ".format", ["name", "tag", "sub_format", "channels", "sample_rate",
                                      "bits", "valid_bits", "block_align", "byte_rate"])
        typed(fmt["name"], str, where + ".format.name")
        typed(fmt["sub_format"], str, where + ".format.sub_format", nullable=True)
        for k in ("tag", "channels", "sample_rate", "bits", "valid_bits", "block_align",
                  "byte_rate"):
            typed(fmt[k], int, f"{where}.format.{k}")
    if f["data"] is not None:
        d = f["data"]
        keys(d, where + ".data", ["declared_bytes", "declared_seconds", "bytes", "seconds"])
        typed(d["declared_bytes"], int, where + ".data.declared_bytes", nullable=True)
        typed(d["declared_seconds"], NUM, where + ".data.declared_seconds", nullable=True)
        typed(d["bytes"], int, where + ".data.bytes")
        typed(d["seconds"], NUM, where + ".data.seconds")
    if not levels and (f["peak"] is not None or f["levels"] is not None):
        fail(f"{where}: peak and levels are measured without --levels")
    if f["peak"] is not None:
        keys(f["peak"], where + ".peak", ["value", "dbfs"])
        typed(f["peak"]["value"], NUM, where + ".peak.value")
        typed(f["peak"]["dbfs"], NUM, where + ".peak.dbfs", nullable=True)
    if f["levels"] is not None:
        lv = f["levels"]
        keys(lv, where + ".levels", ["integrated_lufs", "range_lu", "true_peak_dbtp",
                                     "max_momentary_lufs", "max_short_term_lufs", "channels"])
        for k in ("integrated_lufs", "range_lu", "true_peak_dbtp", "max_momentary_lufs",
                  "max_short_term_lufs"):
            typed(lv[k], NUM, f"{where}.levels.{k}", nullable=True)
        typed(lv["channels"], list, where + ".levels.channels")
        for i, c in enumerate(lv["channels"]):
            keys(c, f"{where}.levels.channels[{i}]",
                 ["sample_peak", "sample_peak_dbfs", "true_peak_dbtp"])
            typed(c["sample_peak"], NUM, f"{where}.levels.channels[{i}].sample_peak")
            typed(c["sample_peak_dbfs"], NUM, f"{where}.levels.channels[{i}].sample_peak_dbfs",
                  nullable=True)
            typed(c["true_peak_dbtp"], NUM, f"{where}.levels.channels[{i}].true_peak_dbtp",
                  nullable=True)
    if f["claims"] is not None:
        cl = f["claims"]
        keys(cl, where + ".claims", ["peak_chunk", "bext", "levl"])
        claims = []
        if cl["peak_chunk"] is not None:
            for i, p in enumerate(cl["peak_chunk"]):
                keys(p, f"{where}.claims.peak_chunk[{i}]", ["value", "dbfs", "position", "matches"])
                typed(p["value"], NUM, f"{where}.claims.peak_chunk[{i}].value")
                typed(p["dbfs"], NUM, f"{where}.claims.peak_chunk[{i}].dbfs", nullable=True)
                typed(p["position"], int, f"{where}.claims.peak_chunk[{i}].position")
                claims.append((f"peak_chunk[{i}]", p["matches"]))
        if cl["bext"] is not None:
            b = cl["bext"]
            keys(b, where + ".claims.bext", ["integrated_lufs", "range_lu", "max_true_peak_dbtp",
                                             "max_momentary_lufs", "max_short_term_lufs",
                                             "matches"])
            for k in ("integrated_lufs", "range_lu", "max_true_peak_dbtp", "max_momentary_lufs",
                      "max_short_term_lufs"):
                typed(b[k], NUM, f"{where}.claims.bext.{k}", nullable=True)
            claims.append(("bext", b["matches"]))
        if cl["levl"] is not None:
            lv = cl["levl"]
            keys(lv, where + ".claims.levl", ["peak_of_peaks", "dbfs", "matches"])
            typed(lv["peak_of_peaks"], NUM, where + ".claims.levl.peak_of_peaks")
            typed(lv["dbfs"], NUM, where + ".claims.levl.dbfs", nullable=True)
            claims.append(("levl", lv["matches"]))
        for name, matches in claims:
            if levels:
                typed(matches, bool, f"{where}.claims.{name}.matches")
            elif matches is not None:
                fail(f"{where}.claims.{name}.matches is checked without --levels")
    typed(f["problems"], list, where + ".problems")
    for p in f["problems"]:
        typed(p, str, where + ".problems[]")
    typed(f["consistent"], bool, where + ".consistent")
    if f["consistent"] != (not f["problems"]):
        fail(f"{where}: consistent is {f['consistent']} with problems {f['problems']}")


def main():
    path, mode, facts = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    keys(doc, "the document", ["files"])
    typed(doc["files"], list, "files")
    if len(doc["files"]) != len(facts):
        fail(f"{len(doc['files'])} files, not {len(facts)}")
    for i, (f, fact) in enumerate(zip(doc["files"], facts)):
        name, _, want = fact.partition("=")
        where = f"files[{i}]"
        check_file(f, mode == "levels", where)
        if f["file"] != name:
            fail(f"{where}.file is {f['file']!r}, not {name!r}")
        # FACTS: comma-separated path=value, values as JSON (error=* for any error).
        for item in filter(None, want.split(",")):
            key, _, value = item.partition(":")
            got = f
            for part in key.split("."):
                got = got[int(part)] if isinstance(got, list) else got.get(part)
            if value == "*":
                if got is None:
                    fail(f"{where}.{key} is missing")
            elif got != json.loads(value):
                fail(f"{where}.{key} is {got!r}, not {value}")


main()
