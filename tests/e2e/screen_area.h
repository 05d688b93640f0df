// What the screen shows in a rectangle, read from the X server's root window as an OpenCV BGR
// picture (the window's own pixels, or what a compositor drew there).
#pragma once

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/core.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velto::testing {

inline cv::Mat screen_area(::Display* display, int x, int y, int width, int height) {
  cv::Mat picture(height, width, CV_8UC3, cv::Scalar::all(0));
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  for (int row = 0; row < picture.rows; ++row) {
    for (int column = 0; column < picture.cols; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      picture.at<cv::Vec3b>(row, column) = {static_cast<unsigned char>(pixel & 0xff),
                                            static_cast<unsigned char>((pixel >> 8) & 0xff),
                                            static_cast<unsigned char>((pixel >> 16) & 0xff)};
    }
  }
  XDestroyImage(image);
  return picture;
}

}  // namespace velto::testing
