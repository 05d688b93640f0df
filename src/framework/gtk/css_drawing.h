// What the window layer needs to draw a small piece of a page in the page's place with cairo: CSS's
// timing functions, and the cover of a blurred disc (a round element's shadow or glow).
#pragma once

namespace velto::framework::gtk {

// The progress at time `t` (0 to 1) of CSS's cubic-bezier(x1, y1, x2, y2).
double cubic_bezier(double x1, double y1, double x2, double y2, double t);
inline double css_ease_out(double t) { return cubic_bezier(0, 0, 0.58, 1, t); }
inline double css_ease_in_out(double t) { return cubic_bezier(0.42, 0, 0.58, 1, t); }

// How strongly a disc of `radius`, blurred by a Gaussian of deviation `sigma`, covers a point `r`
// from its centre (0 to 1). A CSS blur radius B is a Gaussian of deviation B / 2.
double blurred_disc(double r, double radius, double sigma);

}  // namespace velto::framework::gtk
