"""astropy reads our FITS files: the sensor's values once BZERO is applied, and the cards that
say what they are."""

import warnings

import numpy as np
from astropy.io import fits

import sample_images


def check(image, failures):
    what = image.path.name
    with warnings.catch_warnings():
        # A card astropy finds wrong is a failure, not a warning.
        warnings.simplefilter("error")
        with fits.open(image.path, mode="readonly", memmap=False, do_not_scale_image_data=False) \
                as hdus:
            failures.equal(len(hdus), 1, f"{what}: HDUs")
            hdus.verify("exception")
            header = hdus[0].header
            data = hdus[0].data
            failures.equal(data.dtype, np.dtype("uint16"), f"{what}: data type after BZERO")
            failures.same_array(data, image.samples(), f"{what}: values")
            wanted = {
                "SIMPLE": True, "BITPIX": 16, "NAXIS": 2, "NAXIS1": image.width,
                "NAXIS2": image.height, "BZERO": 32768, "BSCALE": 1, "ROWORDER": "TOP-DOWN",
                "DATAMIN": 0, "DATAMAX": image.max_value, "CREATOR": "write-sample-images 1",
            }
            if image.pattern:
                wanted.update({"BAYERPAT": image.pattern, "XBAYROFF": 0, "YBAYROFF": 0})
                failures.check("FILTER" not in header, f"{what}: a mosaic with a FILTER")
            else:
                wanted["FILTER"] = image.channel
                for key in ["BAYERPAT", "XBAYROFF", "YBAYROFF"]:
                    failures.check(key not in header, f"{what}: a plane with {key}")
            for key, value in wanted.items():
                failures.equal(header.get(key), value, f"{what}: {key}")
            failures.check("DATE" not in header, f"{what}: has a DATE")
    samples = image.width * image.height * 2
    failures.equal(image.path.stat().st_size, 2880 + -(-samples // 2880) * 2880,
                   f"{what}: size, one header block and the data padded to whole blocks")


sample_images.run(check, {"fits"})
