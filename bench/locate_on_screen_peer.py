#!/usr/bin/python3
"""PyAutoGUI's locateOnScreen(image, confidence=0.9) with its default settings, timed on the X screen.

PyAutoGUI is not packaged for Debian; its default locate (pyscreeze with OpenCV, grey) is a screenshot
of the X screen through Pillow's ImageGrab, both pictures converted to grey, one cv2.matchTemplate
with TM_CCOEFF_NORMED and the first place scoring above the confidence. This is that code, so that
runtime_bench can time it on the screen it shows, in the same run. Needs Debian's python3-pil and
python3-opencv (apt-get install python3-pil python3-opencv); run it with /usr/bin/python3.

Usage: locate_on_screen_peer.py TEMPLATE_PNG ROUNDS
Prints one line per round: "<milliseconds> <found 0|1> <x> <y>".
"""
import sys
import time

import cv2
import numpy
from PIL import ImageGrab


def load_grey(image):
    # pyscreeze's _load_cv2: a path is read grey, a Pillow picture goes RGB -> BGR -> grey.
    if isinstance(image, str):
        return cv2.imread(image, cv2.IMREAD_GRAYSCALE)
    bgr = numpy.array(image.convert("RGB"))[:, :, ::-1].copy()
    return cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)


def locate_on_screen(template, confidence=0.9):
    screenshot = ImageGrab.grab()
    needle = load_grey(template)
    haystack = load_grey(screenshot)
    result = cv2.matchTemplate(haystack, needle, cv2.TM_CCOEFF_NORMED)
    match_indices = numpy.arange(result.size)[(result > confidence).flatten()]
    matches = numpy.unravel_index(match_indices[:1], result.shape)
    if len(matches[0]) == 0:
        return None
    return int(matches[1][0]), int(matches[0][0]), needle.shape[1], needle.shape[0]


def main():
    template, rounds = sys.argv[1], int(sys.argv[2])
    for _ in range(rounds):
        start = time.perf_counter()
        box = locate_on_screen(template)
        elapsed = (time.perf_counter() - start) * 1000.0
        if box is None:
            print(f"{elapsed:.3f} 0 -1 -1", flush=True)
        else:
            print(f"{elapsed:.3f} 1 {box[0]} {box[1]}", flush=True)


if __name__ == "__main__":
    main()
