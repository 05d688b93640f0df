// What the window layer needs to draw a small piece of a page in the page's place with cairo: CSS's
// timing functions, and the cover of a blurred disc (a round element's shadow or glow).
#pragma once

#include <functional>
#include <vector>

typedef struct _cairo cairo_t;

namespace velto::framework::gtk {

// The progress at time `t` (0 to 1) of CSS's cubic-bezier(x1, y1, x2, y2).
double cubic_bezier(double x1, double y1, double x2, double y2, double t);
inline double css_ease_out(double t) { return cubic_bezier(0, 0, 0.58, 1, t); }
inline double css_ease_in_out(double t) { return cubic_bezier(0.42, 0, 0.58, 1, t); }

// How strongly a disc of `radius`, blurred by a Gaussian of deviation `sigma`, covers a point `r`
// from its centre (0 to 1). A CSS blur radius B is a Gaussian of deviation B / 2.
double blurred_disc(double r, double radius, double sigma);

// A round element's blurred shadow or glow outside it: how strongly it covers a point at evenly
// spaced distances from the element's edge (`inner`) out to where nothing shows (`reach`, cover 0).
struct GlowProfile {
  double inner = 0;
  double reach = 0;
  std::vector<double> cover;
};
GlowProfile glow_profile(double inner, double reach, int stops, const std::function<double(double r)>& cover);

// Fills the ring from the profile's inner edge to its reach, centred at the origin of `cr`, in the
// colour with the profile's cover times `alpha`.
void fill_glow(cairo_t* cr, const GlowProfile& profile, double red, double green, double blue, double alpha);

}  // namespace velto::framework::gtk
