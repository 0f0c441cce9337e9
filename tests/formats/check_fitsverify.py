"""fitsverify, of the FITS standard's keepers, finds no error and no warning in our FITS files."""

import subprocess

import sample_images


def check(image, failures):
    result = subprocess.run(["fitsverify", str(image.path)], capture_output=True, text=True)
    clean = "Verification found 0 warning(s) and 0 error(s)" in result.stdout
    failures.check(result.returncode == 0 and clean,
                   f"{image.path.name}: fitsverify says (exit {result.returncode}):\n"
                   f"{result.stdout}{result.stderr}")


sample_images.run(check, {"fits"})
