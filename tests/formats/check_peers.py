"""The sensor's values as raw2bmp-convert writes them, against the raw tools people use: every
site of our PGM equals dcraw -D -4's of the same raster (wrapped in a DNG, whose 16-bit words
dcraw writes as they are: our value is the word >> 6), dcraw -K takes our PGM as a dark frame,
and our four planes equal LibRaw's 4channels -B (its G is our G1); two runs give the same bytes
in every format.

    check_peers.py RAW2BMP_CONVERT ORF_SAMPLE ORF_TO_DNG
"""

import subprocess
import sys
import tempfile
from pathlib import Path

import numpy
import tifffile

import sample_images


def pgm_values(path):
    data = path.read_bytes()
    header = b"P5\n2256 1684\n65535\n"
    assert data.startswith(header), f"{path.name}: header {data[:20]!r}"
    return numpy.frombuffer(data, dtype=">u2", offset=len(header)).reshape(1684, 2256)


def run(*command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=60)
    assert result.returncode == 0, f"{command}: {result.returncode} {result.stderr!r}"
    return result


def main():
    convert, sample, to_dng = sys.argv[1:4]
    failures = sample_images.Failures()
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        run(sample, "s.orf", cwd=work)
        run(to_dng, "s.orf", "s.dng", cwd=work)
        run(convert, "-t", "pgm", "s.orf", cwd=work)
        ours = pgm_values(work / "s.pgm")

        words = numpy.frombuffer(
            run("dcraw", "-D", "-4", "-c", "s.dng", cwd=work).stdout, dtype=">u2",
            offset=len(b"P5\n2256 1684\n65535\n")).reshape(1684, 2256)
        if not numpy.array_equal(ours, words >> 6):
            failures.check(False, "our PGM is not dcraw -D -4's values >> 6")
        if words.max() == 0 or (words & 0x3F).any():
            failures.check(False, "dcraw's words are not the samples this test expects")

        # dcraw takes a dark frame of its own size and maxval only; it then subtracts it.
        dark = run("dcraw", "-D", "-4", "-c", "-K", "s.pgm", "s.dng", cwd=work)
        if dark.stderr:
            failures.check(False, f"dcraw -K refused our PGM: {dark.stderr!r}")
        subtracted = numpy.frombuffer(dark.stdout, dtype=">u2",
                                      offset=len(b"P5\n2256 1684\n65535\n")).reshape(1684, 2256)
        if not numpy.array_equal(subtracted, words - ours):
            failures.check(False, "dcraw -K did not subtract our PGM's values")

        run(convert, "--planes", "-t", "tiff", "s.orf", cwd=work)
        run("4channels", "-B", "s.dng", cwd=work)
        for ours_name, theirs_name in (("R", "R"), ("G1", "G"), ("G2", "G2"), ("B", "B")):
            plane = tifffile.imread(work / f"s.{ours_name}.tiff")
            theirs = tifffile.imread(work / f"s.dng.{theirs_name}.tiff")
            if plane.shape != (842, 1128) or not numpy.array_equal(plane, theirs >> 6):
                failures.check(False, f"our plane {ours_name} is not 4channels' {theirs_name} >> 6")

        for form in (["-t", "pgm"], ["-t", "tiff"], ["-t", "fits"], ["-t", "png"],
                     ["--planes", "-t", "fits"]):
            first = run(convert, *form, "-o", "-", "s.orf", cwd=work).stdout \
                if "--planes" not in form else None
            if first is None:
                run(convert, *form, "s.orf", cwd=work)
                first = (work / "s.R.fits").read_bytes()
                run(convert, *form, "s.orf", cwd=work)
                second = (work / "s.R.fits").read_bytes()
            else:
                second = run(convert, *form, "-o", "-", "s.orf", cwd=work).stdout
            if first != second:
                failures.check(False, f"two runs of {' '.join(form)} differ")
    failures.done(checked=len(("pgm", "dark frame", "planes", "runs")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
